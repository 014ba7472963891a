#pragma once

#include "ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace ServiceTestSupport {

// Runs a task to its end while the event loop delivers network replies and process
// events. Whenever a short timer is pending (a back-off or a poll interval) the clock
// jumps to it; long ones (the ffmpeg time-out) are left alone.
template <typename T>
T runWithClock(QCoro::Task<T> task, ManualClock &clock,
               std::chrono::milliseconds longestJump = std::chrono::seconds(10)) {
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto driver = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = true;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto running = driver();
    while (!done) {
        if (const auto next = clock.untilNextTimer(); next && *next <= longestJump) {
            clock.advance(*next);
            continue;
        }
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// A 16-bit PCM WAV file with the given interleaved samples.
inline void writeWav(const QString &path, int channels, int sampleRate,
                     const std::vector<std::int16_t> &samples) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write fixture");
    const auto dataBytes = quint32(samples.size() * 2);
    QByteArray header(44, '\0');
    char *h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(quint16(channels), h + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), h + 24);
    qToLittleEndian<quint32>(quint32(sampleRate * channels * 2), h + 28);
    qToLittleEndian<quint16>(quint16(channels * 2), h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, h + 40);
    file.write(header);
    file.write(reinterpret_cast<const char *>(samples.data()), qint64(dataBytes));
}

// Mono speech-like stretches: `loud` frames at an RMS of 0.1 wherever `isSpeech` says.
template <typename Predicate>
std::vector<std::int16_t> monoSignal(std::int64_t frames, Predicate isSpeech) {
    std::vector<std::int16_t> samples(std::size_t(frames), 0);
    for (std::int64_t i = 0; i < frames; ++i)
        if (isSpeech(i))
            samples[std::size_t(i)] = (i % 2 == 0) ? 3277 : -3277;
    return samples;
}

inline QString ffmpegProblem() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()
               ? QStringLiteral("ffmpeg is not installed")
               : QString();
}

} // namespace ServiceTestSupport
