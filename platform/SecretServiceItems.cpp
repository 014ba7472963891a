/*
 * Looks up and clears secret-service password items by attribute, turning libsecret's asynchronous
 * calls into waits bounded by a deadline. lookup and clear each build an attribute table; run then
 * gives libsecret a heap-allocated share of a Call and blocks in a DeadlineWait. The callback,
 * through finish, stores the secret or error in the Call and ends the wait. Because the callback
 * holds its own share, the Call stays alive past a timed-out caller until libsecret answers.
 */
#include "SecretServiceItems_p.h"

#include "DeadlineWait.h"
#include "GLibHandles_p.h"

#include <libsecret/secret.h>

namespace SecretServiceItems {
namespace {

// Matches on the attributes alone, so items of any schema are found.
const SecretSchema *anySchema() {
    // SECRET_SCHEMA_DONT_MATCH_NAME makes libsecret ignore the schema name. The entry with a null
    // name ends the attribute list.
    static const SecretSchema schema = {"org.qt.keychain",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributes(const QString &service, const QString &account, const QString &type) {
    // Keys and values are g_strdup copies, freed with g_free when the table is unreffed, because
    // each temporary UTF-8 QByteArray dies at the end of its statement.
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("server"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("user"), g_strdup(account.toUtf8().constData()));
    // With no type, the query has no type attribute and matches items of any type. With "base64",
    // only items carrying that type match.
    if (!type.isEmpty())
        g_hash_table_insert(table.get(), g_strdup("type"), g_strdup(type.toUtf8().constData()));
    return table;
}

// One asynchronous libsecret call. Its callback owns a share of it, so an answer that
// arrives after the waiter gave up lands safely and is dropped.
struct SecretDeleter {
    void operator()(gchar *secret) const { secret_password_free(secret); }
};

// run sets endWait before the call starts. Only the callback fills error and secret.
struct Call {
    std::function<void()> endWait;
    GErrorOwner error;
    std::unique_ptr<gchar, SecretDeleter> secret;
};
using SharedCall = std::shared_ptr<Call>;

// Takes ownership of the SharedCall that run allocated and releases this share on return. The Call
// itself is freed once the waiting side has also let go.
void finish(gpointer data, const std::function<void(Call &, GError **)> &collect) {
    const std::unique_ptr<SharedCall> call(static_cast<SharedCall *>(data));
    GError *error = nullptr;
    // The error is moved into the Call before endWait, so the waiter sees both the result and the
    // error once it wakes.
    collect(**call, &error);
    (*call)->error.reset(error);
    (*call)->endWait();
}

void onLookedUp(GObject *, GAsyncResult *result, gpointer data) {
    finish(data, [result](Call &call, GError **error) {
        // A missing item yields a null secret and no error, which lookup reports as no item.
        call.secret.reset(secret_password_lookup_finish(result, error));
    });
}

void onCleared(GObject *, GAsyncResult *result, gpointer data) {
    finish(data, [result](Call &, GError **error) { secret_password_clear_finish(result, error); });
}

// Starts the call through `start` and waits for it; false when it did not end in time.
bool run(const SharedCall &call, Clock &clock, std::chrono::milliseconds timeout,
         const std::function<void(gpointer)> &start) {
    DeadlineWait wait(clock, timeout);
    call->endWait = wait.finisher();
    // This new SharedCall is the callback's share. It travels through libsecret's user-data
    // pointer to finish.
    start(new SharedCall(call));
    return wait.wait();
}

} // namespace

QString timeoutMessage() {
    return QStringLiteral("The secret service did not answer in time");
}

Keychain::ReadResult lookup(const QString &service, const QString &account, Clock &clock,
                            std::chrono::milliseconds timeout) {
    const auto call = std::make_shared<Call>();
    const Attributes query = attributes(service, account, {});
    // query is captured by reference and stays alive in this frame for the whole wait.
    const bool finished = run(call, clock, timeout, [&query](gpointer data) {
        secret_password_lookupv(anySchema(), query.get(), nullptr, onLookedUp, data);
    });
    // Checked in order: timeout, then error, then absence, so a timed-out call never reports a
    // secret.
    if (!finished)
        return {std::nullopt, timeoutMessage()};
    if (call->error)
        return {std::nullopt, messageOf(call->error)};
    if (!call->secret)
        return {std::nullopt, {}};
    // The secret is copied up to its first NUL byte. libsecret's buffer is freed with the Call.
    return {QByteArray(call->secret.get()), {}};
}

Keychain::Outcome clear(const QString &service, const QString &account, const QString &type,
                        Clock &clock, std::chrono::milliseconds timeout) {
    const auto call = std::make_shared<Call>();
    const Attributes query = attributes(service, account, type);
    const bool finished = run(call, clock, timeout, [&query](gpointer data) {
        secret_password_clearv(anySchema(), query.get(), nullptr, onCleared, data);
    });
    if (!finished)
        return {false, timeoutMessage()};
    if (call->error)
        return {false, messageOf(call->error)};
    // Matching no items is not an error, so success does not mean anything was removed.
    return {true, {}};
}

} // namespace SecretServiceItems
