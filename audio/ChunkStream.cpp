/*
 * Carries byte chunks from producers on any thread to coroutine readers on the main thread.
 * Producers push into a lock-free single-consumer queue in State and bump a shared eventfd. The
 * main thread's socket notifier then lets WakeHub try each suspended NextAwaiter and resume those
 * that got a chunk or saw the end. A Continuation ends the stream once with a reason. ReaderLife
 * marks when every reader handle is gone, so later yields are dropped.
 */
#include "ChunkStream.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// Finishing sits between Open and Finished so that only the first finish() writes endReason, and
// readers see Finished only after it is written.
enum : int { Open = 0, Finishing = 1, Finished = 2 };

// Wakes the readers on the main thread. Producers only write to its eventfd; the
// waiting readers are known to the main thread alone, so no lock is needed.
class WakeHub final {
  public:
    static WakeHub &instance() {
        // Never destroyed: its notifier must not outlive the application object's thread
        // data in a destructor at exit.
        static WakeHub *const hub = new WakeHub;
        return *hub;
    }

    int fd() const { return m_fd; }

    void add(ChunkStream::NextAwaiter *waiter) { m_waiters.push_back(waiter); }
    void remove(ChunkStream::NextAwaiter *waiter) { std::erase(m_waiters, waiter); }

  private:
    WakeHub()
        : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
        , m_notifier(m_fd, QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [this] { wakeReadyWaiters(); });
    }

    void wakeReadyWaiters() {
        std::uint64_t count = 0;
        // Reading the eventfd resets its counter to zero, so any number of wakes since the last
        // activation costs a single pass.
        [[maybe_unused]] const auto ignored = ::read(m_fd, &count, sizeof count);
        // A resumed reader may add or remove waiters: search afresh after each resume.
        for (;;) {
            // tryComplete() has a side effect: when it returns true, it has already stored a chunk
            // or the end in the waiter.
            const auto ready = std::find_if(m_waiters.begin(), m_waiters.end(),
                                            [](auto *waiter) { return waiter->tryComplete(); });
            if (ready == m_waiters.end())
                return;
            auto *const waiter = *ready;
            // The waiter is erased before resuming, because the resumed coroutine may destroy it.
            m_waiters.erase(ready);
            waiter->resume();
        }
    }

    int m_fd;
    QSocketNotifier m_notifier;
    std::vector<ChunkStream::NextAwaiter *> m_waiters;
};

// Lock-free queue for many producers and one consumer (Vyukov's intrusive list).
struct Node {
    std::atomic<Node *> next{nullptr};
    QByteArray chunk;
};

} // namespace

struct ChunkStream::State {
    // The queue starts with head and tail on the embedded stub; it is empty whenever tail's next
    // is null.
    State()
        : head(&stub)
        , tail(&stub)
        , wakeFd(WakeHub::instance().fd()) {}

    ~State() {
        // Pops free every consumed node. The last node, which tail points to, is then freed unless
        // it is the stub.
        while (pop()) {
        }
        if (tail != &stub)
            delete tail;
    }

    void push(QByteArray chunk) {
        auto *const node = new Node;
        node->chunk = std::move(chunk);
        // The node becomes head before the previous one links to it. In between, a reader sees the
        // queue as empty; the wake after linking makes it look again.
        Node *const previous = head.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
        buffered.fetch_add(1, std::memory_order_relaxed);
        wake();
    }

    // Tail always points to an already consumed node, and the chunk lives in its successor. For
    // example, after one push, stub→A: pop moves tail to A, returns A's chunk, and keeps the stub;
    // the next pop frees A.
    std::optional<QByteArray> pop() {
        Node *const current = tail;
        Node *const next = current->next.load(std::memory_order_acquire);
        if (!next)
            return std::nullopt;
        tail = next;
        QByteArray chunk = std::move(next->chunk);
        if (current != &stub)
            delete current;
        // A relaxed counter, so it gives only an approximate count to other threads.
        buffered.fetch_sub(1, std::memory_order_relaxed);
        return chunk;
    }

    bool isEmpty() const { return tail->next.load(std::memory_order_acquire) == nullptr; }

    void wake() const {
        const std::uint64_t one = 1;
        // The eventfd is non-blocking, and each write adds 1 to its counter.
        [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
    }

    Node stub;
    std::atomic<Node *> head;
    Node *tail; // the reader's alone
    std::atomic<int> phase{Open};
    std::atomic<bool> readerGone{false};
    std::atomic<std::size_t> buffered{0};
    QString endReason; // written once before phase becomes Finished
    const int wakeFd;
};

// The last reader handle going away tells producers to stop buffering.
struct ChunkStream::ReaderLife {
    explicit ReaderLife(std::shared_ptr<State> state)
        : state(std::move(state)) {}
    ~ReaderLife() { state->readerGone.store(true, std::memory_order_release); }
    std::shared_ptr<State> state;
};

std::pair<ChunkStream, ChunkStream::Continuation> ChunkStream::make() {
    auto state = std::make_shared<State>();
    auto reader = std::make_shared<ReaderLife>(state);
    // Copies of the returned ChunkStream share one ReaderLife, so readerGone is set only when the
    // last copy goes. The Continuation holds the state alone.
    return {ChunkStream(state, std::move(reader)), Continuation(state)};
}

ChunkStream::ChunkStream(std::shared_ptr<State> state, std::shared_ptr<ReaderLife> reader)
    : m_state(std::move(state))
    , m_reader(std::move(reader)) {}

ChunkStream::NextAwaiter ChunkStream::next(CancellationToken token) const {
    return NextAwaiter(m_state, std::move(token));
}

std::optional<QByteArray> ChunkStream::tryNext() const {
    return m_state->pop();
}

bool ChunkStream::hasEnded() const {
    // The stream counts as ended only once it is Finished and every buffered chunk has been read.
    return m_state->phase.load(std::memory_order_acquire) == Finished && m_state->isEmpty();
}

QString ChunkStream::endReason() const {
    // Until the stream is Finished, endReason may still be under write, so an empty string is
    // returned instead.
    if (m_state->phase.load(std::memory_order_acquire) != Finished)
        return {};
    return m_state->endReason;
}

std::size_t ChunkStream::bufferedChunkCount() const {
    return m_state->buffered.load(std::memory_order_relaxed);
}

ChunkStream::Continuation::Continuation(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

void ChunkStream::Continuation::yield(QByteArray chunk) const {
    // Chunks are dropped for a default Continuation, after finish(), or once no reader handle
    // remains.
    if (!m_state || m_state->phase.load(std::memory_order_acquire) != Open ||
        m_state->readerGone.load(std::memory_order_acquire))
        return;
    m_state->push(std::move(chunk));
}

void ChunkStream::Continuation::finish(const QString &reason) const {
    if (!m_state)
        return;
    int expected = Open;
    // Only the first finish() moves the phase on; later calls, even with another reason, do
    // nothing.
    if (!m_state->phase.compare_exchange_strong(expected, Finishing, std::memory_order_acq_rel))
        return;
    m_state->endReason = reason;
    m_state->phase.store(Finished, std::memory_order_release);
    m_state->wake();
}

bool ChunkStream::Continuation::isFinished() const {
    return !m_state || m_state->phase.load(std::memory_order_acquire) != Open;
}

ChunkStream::NextAwaiter::NextAwaiter(std::shared_ptr<State> state, CancellationToken token)
    : m_state(std::move(state))
    , m_token(std::move(token)) {}

ChunkStream::NextAwaiter::NextAwaiter(NextAwaiter &&other) noexcept
    : m_state(std::move(other.m_state))
    , m_token(std::move(other.m_token))
    , m_result(std::move(other.m_result)) {
    // A suspended awaiter's address is held by WakeHub, so it may only be moved before it
    // suspends.
    Q_ASSERT(!other.m_waiting);
}

ChunkStream::NextAwaiter::~NextAwaiter() {
    // Removal keeps WakeHub from holding a pointer to a destroyed awaiter.
    if (m_waiting)
        WakeHub::instance().remove(this);
}

bool ChunkStream::NextAwaiter::await_ready() {
    // A token that is already cancelled completes the await at once without taking a chunk.
    return m_token.isCancelled() || tryComplete();
}

void ChunkStream::NextAwaiter::await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_waiting = true;
    WakeHub::instance().add(this);
    m_registration = m_token.onCancel([this] { cancel(); });
}

bool ChunkStream::NextAwaiter::tryComplete() {
    if (auto chunk = m_state->pop()) {
        m_result = std::move(chunk);
        return true;
    }
    // The end mark is set after the last chunk was linked, so look once more.
    if (m_state->phase.load(std::memory_order_acquire) != Finished)
        return false;
    // After Finished, either a last chunk or nothing is returned; nothing means the stream has
    // ended.
    m_result = m_state->pop();
    return true;
}

void ChunkStream::NextAwaiter::resume() {
    // Cleared before resuming, so destroying the awaiter from inside the coroutine does not remove
    // it twice.
    m_waiting = false;
    m_handle.resume();
}

void ChunkStream::NextAwaiter::cancel() {
    // Does nothing if the hub has already resumed this awaiter with a result.
    if (!m_waiting)
        return;
    WakeHub::instance().remove(this);
    m_result.reset();
    resume();
}
