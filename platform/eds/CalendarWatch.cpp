/*
 * Ties one calendar client to its cache through GLib callbacks whose user data are heap-allocated
 * weak pointers, so callbacks that arrive after the cache or the watch is gone do nothing. The
 * constructor connects backend death and then asks for a view of every object. onViewReady stores
 * the view, connects its change signals to invalidation and starts it on a worker thread.
 * onViewStarted marks the cache watched only if the started view is still the stored one. The
 * destructor cancels a pending view request and disconnects the backend handler.
 */
#include "CalendarWatch_p.h"

#include "InstanceCache_p.h"

// Owned through a shared_ptr so that asynchronous callbacks can hold it weakly; the view is kept
// here so it stays referenced as long as the watch does.
struct CalendarWatch::Shared {
    std::weak_ptr<InstanceCache> cache;
    GObjectRef<ECalClientView> view;
};

namespace {

using Shared = CalendarWatch::Shared;

// Every object of the calendar: any change may move an instance into a kept window.
constexpr const char *everything = "#t";

// Each heap weak_ptr is freed exactly once: by takeBackHeld in a one-shot async callback, or by
// releaseHeld when its signal handler is disconnected. lockHeld only reads it.
template <typename T> gpointer holdWeakly(const std::shared_ptr<T> &target) {
    return std::make_unique<std::weak_ptr<T>>(target).release();
}
template <typename T> std::shared_ptr<T> lockHeld(gpointer data) {
    return static_cast<std::weak_ptr<T> *>(data)->lock();
}
template <typename T> std::shared_ptr<T> takeBackHeld(gpointer data) {
    const std::unique_ptr<std::weak_ptr<T>> owner(static_cast<std::weak_ptr<T> *>(data));
    return owner->lock();
}
template <typename T> void releaseHeld(gpointer data, GClosure *) {
    delete static_cast<std::weak_ptr<T> *>(data);
}

void onChange(GObject *, gpointer, gpointer data) {
    if (const auto cache = lockHeld<InstanceCache>(data))
        cache->invalidate();
}

void onBackendDied(GObject *, gpointer data) {
    if (const auto cache = lockHeld<InstanceCache>(data))
        cache->setWatched(false);
}

template <typename Handler>
gulong connectToCache(gpointer instance, const char *signal, Handler handler,
                      const std::shared_ptr<InstanceCache> &cache) {
    return g_signal_connect_data(instance, signal, G_CALLBACK(handler), holdWeakly(cache),
                                 releaseHeld<InstanceCache>, GConnectFlags(0));
}

void startView(GTask *task, gpointer view, gpointer, GCancellable *) {
    GError *error = nullptr;
    // Without the initial objects: the cache is filled by its own reads.
    e_cal_client_view_set_flags(E_CAL_CLIENT_VIEW(view), E_CAL_CLIENT_VIEW_FLAGS_NONE, &error);
    if (!error)
        e_cal_client_view_start(E_CAL_CLIENT_VIEW(view), &error);
    if (error)
        g_task_return_error(task, error);
    else
        g_task_return_boolean(task, TRUE);
}

void onViewStarted(GObject *view, GAsyncResult *result, gpointer data) {
    const auto shared = takeBackHeld<Shared>(data);
    GError *rawError = nullptr;
    const bool started = g_task_propagate_boolean(G_TASK(result), &rawError);
    const GErrorOwner error(rawError);
    // The cache is marked watched only when the start succeeded, the watch still exists and this
    // view is still the stored one.
    if (!started || !shared || shared->view.get() != E_CAL_CLIENT_VIEW(view))
        return;
    if (const auto cache = shared->cache.lock())
        cache->setWatched(true);
}

void onViewReady(GObject *client, GAsyncResult *result, gpointer data) {
    const auto shared = takeBackHeld<Shared>(data);
    ECalClientView *rawView = nullptr;
    GError *rawError = nullptr;
    e_cal_client_get_view_finish(E_CAL_CLIENT(client), result, &rawView, &rawError);
    const GErrorOwner error(rawError);
    const auto view = GObjectRef<ECalClientView>::adopt(rawView);
    const auto cache = shared ? shared->cache.lock() : nullptr;
    // A failed or cancelled request gives no view, and a destroyed cache has nothing to
    // invalidate.
    if (!view || !cache)
        return;
    shared->view = view;
    // Connected before the view starts, so no change between the two goes unseen.
    for (const char *signal : {"objects-added", "objects-modified", "objects-removed"})
        connectToCache(view.get(), signal, onChange, cache);
    GTask *task = g_task_new(view.get(), nullptr, onViewStarted, holdWeakly(shared));
    g_task_run_in_thread(task, startView);
    // While it runs, the task keeps its own reference, so this one can be dropped now.
    g_object_unref(task);
}

} // namespace

CalendarWatch::CalendarWatch(const GObjectRef<ECalClient> &client,
                             std::weak_ptr<InstanceCache> cache)
    : m_shared(std::make_shared<Shared>(Shared{cache, {}}))
    , m_cancellable(GObjectRef<GCancellable>::adopt(g_cancellable_new()))
    , m_client(client) {
    if (const auto held = cache.lock())
        m_backendDiedHandler = connectToCache(client.get(), "backend-died", onBackendDied, held);
    e_cal_client_get_view(client.get(), everything, m_cancellable.get(), onViewReady,
                          holdWeakly(m_shared));
}

CalendarWatch::~CalendarWatch() {
    // A view request still pending then ends without a view, so onViewReady returns before
    // connecting anything.
    g_cancellable_cancel(m_cancellable.get());
    if (m_backendDiedHandler)
        g_signal_handler_disconnect(m_client.get(), m_backendDiedHandler);
}
