#include "SynthesisedConversation.h"

#include "WavWriter.h"

#include <QFile>
#include <QProcess>

#include <vector>

namespace {

QByteArray synthesisedSpeech(const QString &folder) {
    const QString raw = folder + "/speech.wav";
    const QString resampled = folder + "/speech16.raw";
    QProcess::execute("espeak-ng", {"-w", raw,
                                    "Let us go through the budget for the next quarter. We agreed "
                                    "to hire two engineers and to review the plan next week."});
    QProcess::execute("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                              "-t", "raw", resampled});
    QFile file(resampled);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        qFatal("espeak-ng and sox are needed to synthesise the recording");
    return file.readAll();
}

} // namespace

namespace SynthesisedConversation {

void write(const QString &path, const QString &folder, int seconds) {
    const QByteArray speech = synthesisedSpeech(folder);
    const auto *voice = reinterpret_cast<const qint16 *>(speech.constData());
    const qsizetype voiceFrames = speech.size() / 2;
    WavWriter writer(path, 2, sampleRate);
    std::vector<qint16> block(std::size_t(sampleRate) * 2); // one second of stereo
    for (int second = 0; second < seconds; ++second) {
        const int phase = (second / 20) % 3;
        for (int i = 0; i < sampleRate; ++i) {
            const qint16 sample = voice[(qsizetype(second) * sampleRate + i) % voiceFrames];
            block[std::size_t(2 * i)] = phase == 0 ? sample : 0;
            block[std::size_t(2 * i + 1)] = phase == 1 ? sample : 0;
        }
        writer.append(reinterpret_cast<const char *>(block.data()), std::int64_t(block.size()) * 2);
    }
    writer.finish();
}

AudioPreprocessor::PreprocessedAudio writeTrimmed(const QString &folder, int seconds) {
    const QString wav = folder + QStringLiteral("/conversation.wav");
    write(wav, folder, seconds);
    return AudioPreprocessor::trimSilence(wav, folder);
}

} // namespace SynthesisedConversation
