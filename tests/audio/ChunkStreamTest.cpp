/*
 * Tests ChunkStream, the pair made by ChunkStream::make. The continuation yields chunks and
 * finishes, possibly from another thread; the stream is read with tryNext or awaited with next,
 * which a CancellationToken can end early. The tests check order, draining after the end, that the
 * first finish wins, cancellation, and that nothing is kept once the reader is gone.
 */
#include "ChunkStream.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Reads until next returns empty, at the end or on cancellation, then sets ended.
QCoro::Task<void> readAll(ChunkStream stream, CancellationToken token, QList<QByteArray> &out,
                          bool &ended) {
    while (auto chunk = co_await stream.next(token))
        out.append(*chunk);
    ended = true;
}

TEST(ChunkStream, ChunksFromAnotherThreadArriveInOrderAndTheReaderDrainsAfterTheEnd) {
    auto [stream, continuation] = ChunkStream::make();
    QList<QByteArray> received;
    bool ended = false;
    readAll(stream, {}, received, ended);

    std::thread producer([continuation] {
        for (int i = 0; i < 500; ++i)
            continuation.yield(QByteArray::number(i));
        continuation.finish();
    });
    // All 500 chunks and the finish are queued before the reader resumes, and it must still
    // receive every one before it sees the end.
    producer.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));

    ASSERT_EQ(received.size(), 500);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(received[i], QByteArray::number(i));
    EXPECT_TRUE(stream.hasEnded());
}

TEST(ChunkStream, YieldingAfterTheEndDoesNothingAndTheFirstFinishGivesTheReason) {
    auto [stream, continuation] = ChunkStream::make();
    continuation.yield("a");
    continuation.finish(QStringLiteral("device removed"));
    continuation.finish(QStringLiteral("later"));
    continuation.yield("b");

    EXPECT_EQ(stream.tryNext(), QByteArray("a"));
    EXPECT_FALSE(stream.tryNext().has_value());
    EXPECT_TRUE(stream.hasEnded());
    EXPECT_EQ(stream.endReason(), QStringLiteral("device removed"));
}

TEST(ChunkStream, CancellingEndsAWaitAtOnce) {
    auto [stream, continuation] = ChunkStream::make();
    CancellationSource cancellation;
    QList<QByteArray> received;
    bool ended = false;
    readAll(stream, cancellation.token(), received, ended);
    ASSERT_FALSE(ended);

    cancellation.cancel();
    // Cancellation resumes the waiting reader before cancel() returns.
    EXPECT_TRUE(ended);
    continuation.yield("late"); // nobody waits; must not touch the finished reader
}

TEST(ChunkStream, NothingAccumulatesOnceTheReaderIsGone) {
    auto [stream, continuation] = ChunkStream::make();
    const QByteArray chunk(3200, '\0');
    continuation.yield(chunk);
    EXPECT_FALSE(chunk.isDetached()); // the stream holds it for the reader
    { const ChunkStream dropped = std::move(stream); }
    // Yielded after the only reader was dropped.
    const QByteArray unread(3200, '\0');
    continuation.yield(unread);
    EXPECT_TRUE(unread.isDetached()); // dropped at once
}

} // namespace
