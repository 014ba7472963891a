#pragma once

#include "Cancellation.h"

#include <QByteArray>
#include <QString>

#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

// An unbounded stream of audio chunks with one producer end and one reader. Yielding
// never blocks, takes no lock and touches no Qt object, so audio threads may yield;
// the reader waits on the main thread. Chunks yielded after the producer end finished,
// or once every reader handle is gone, are dropped.
class ChunkStream final {
  public:
    class Continuation;
    class NextAwaiter;
    struct State;

    // A new stream and its producer end. Main thread.
    static std::pair<ChunkStream, Continuation> make();

    // `co_await stream.next(token)` gives the next chunk, or nothing once the stream has
    // ended (finished and drained) or the token is cancelled. Main thread.
    [[nodiscard]] NextAwaiter next(CancellationToken token = {}) const;
    std::optional<QByteArray> tryNext() const;
    bool hasEnded() const;
    // What the producer gave when it finished; empty for an ordinary end.
    QString endReason() const;
    std::size_t bufferedChunkCount() const;

  private:
    struct ReaderLife;
    ChunkStream(std::shared_ptr<State> state, std::shared_ptr<ReaderLife> reader);

    std::shared_ptr<State> m_state;
    std::shared_ptr<ReaderLife> m_reader;
};

class ChunkStream::Continuation final {
  public:
    Continuation() = default;

    // Any thread.
    void yield(QByteArray chunk) const;
    // Any thread; the first call wins.
    void finish(const QString &reason = {}) const;
    bool isFinished() const;

  private:
    friend class ChunkStream;
    explicit Continuation(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

class ChunkStream::NextAwaiter final {
  public:
    NextAwaiter(std::shared_ptr<State> state, CancellationToken token);
    // Movable only before it is awaited, as coroutine machinery may do.
    NextAwaiter(NextAwaiter &&other) noexcept;
    NextAwaiter &operator=(NextAwaiter &&) = delete;
    ~NextAwaiter();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    std::optional<QByteArray> await_resume() { return std::move(m_result); }

    // Takes a chunk or notices the end; true when the wait is over.
    bool tryComplete();
    void resume();

  private:
    void cancel();

    std::shared_ptr<State> m_state;
    CancellationToken m_token;
    CancellationToken::Registration m_registration;
    std::coroutine_handle<> m_handle;
    std::optional<QByteArray> m_result;
    bool m_waiting = false;
};
