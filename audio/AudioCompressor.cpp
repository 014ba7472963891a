#include "AudioCompressor.h"

#include "Log.h"
#include "WavFileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <system_error>

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AudioCompressor"));
    return instance;
}

qint64 fileSize(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw std::system_error(ENOENT, std::generic_category(),
                                "Could not read the size of " + info.fileName().toStdString());
    return info.size();
}

QString resolvedProgram(const QString &program) {
    const QString found = QFileInfo(program).isAbsolute()
                              ? (QFileInfo(program).isExecutable() ? program : QString())
                              : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "Could not start " + program.toStdString());
    return found;
}

QString utf8OrUnknown(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QStringLiteral("unknown error") : text.trimmed();
}

AudioCompressorError compressionFailed(const QString &text) {
    return AudioCompressorError(AudioCompressorError::Case::compressionFailed, text);
}

} // namespace

AudioCompressorError::AudioCompressorError(Case kind, const QString &text)
    : std::runtime_error(
          ((kind == Case::compressionFailed ? QStringLiteral("Audio compression failed: ")
                                            : QStringLiteral("Audio split failed: ")) +
           text)
              .toStdString())
    , m_kind(kind)
    , m_text(text) {}

namespace AudioCompressor {

QString compressedPath(const QString &input) {
    return WavFileNames::replacingExtension(input, QStringLiteral("m4a"));
}

QStringList ffmpegArguments(const QString &input, const QString &output, int channels) {
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-y"),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-vn"),
            QStringLiteral("-c:a"),
            QStringLiteral("aac"),
            QStringLiteral("-ac"),
            QString::number(channels),
            QStringLiteral("-b:a"),
            QString::number(bitRatePerChannel * channels),
            QStringLiteral("-f"),
            QStringLiteral("ipod"),
            output};
}

QCoro::Task<QString> compress(QString input, int channels, Clock &clock, Options options) {
    const QString output = compressedPath(input);
    const qint64 inputSize = fileSize(input);
    logger().error("Compressing %s (%ld bytes) → M4A...", {QFileInfo(input).fileName(), inputSize});

    QProcess process;
    process.setProgram(resolvedProgram(options.program));
    process.setArguments(ffmpegArguments(input, output, channels));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        throw std::system_error(ENOEXEC, std::generic_category(),
                                "Could not start " + options.program.toStdString() + ": " +
                                    process.errorString().toStdString());

    bool timedOut = false;
    const TimerHandle deadline = clock.singleShot(options.timeout, [&] {
        timedOut = true;
        process.kill();
    });
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);

    if (timedOut) {
        QFile::remove(output);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timeout);
        logger().error("ffmpeg timed out after %ld s — killed", {std::int64_t(seconds.count())});
        throw compressionFailed(QStringLiteral("ffmpeg timed out after %1 s").arg(seconds.count()));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile::remove(output);
        const bool crashed = process.exitStatus() != QProcess::NormalExit;
        const int status = crashed ? -1 : process.exitCode();
        QString text = utf8OrUnknown(process.readAllStandardError());
        if (crashed && text.isEmpty())
            text = QStringLiteral("stopped by a signal");
        logger().error("ffmpeg failed (exit %d): %{public}s", {status, text});
        throw compressionFailed(QStringLiteral("ffmpeg failed: ") + text);
    }

    const qint64 outputSize = fileSize(output);
    const double ratio = inputSize > 0 ? double(outputSize) / double(inputSize) * 100 : 0;
    logger().error("Compressed %ld → %ld bytes (%s%%)",
                   {inputSize, outputSize, QString::asprintf("%.0f", ratio)});
    co_return output;
}

void cleanup(const QStringList &paths) {
    for (const QString &path : paths) {
        QFile file(path);
        const QString name = QFileInfo(path).fileName();
        if (file.remove())
            logger().debug("Cleaned up temp file: %s", {name});
        else
            logger().error("Failed to clean up %s: %s", {name, file.errorString()});
    }
}

} // namespace AudioCompressor
