/*
 * Builds stereo 16 kHz WAV test recordings from speech that espeak-ng renders and sox converts
 * into raw mono samples. Each signal is a per-sample function passed to writeSeconds. writeSeconds
 * fills one second of interleaved left and right frames at a time and streams it to a WavWriter,
 * so memory holds one second however long the recording is. Speech shorter than the recording
 * loops because it is read modulo its length. writeTrimmed runs write and then the same silence
 * trim a job runs.
 */
#include "SynthesisedConversation.h"

#include "WavWriter.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using SynthesisedConversation::sampleRate;
using Speech = std::vector<qint16>; // 16 kHz mono

// Renders the text to speech.wav, then converts it to raw 16-bit signed mono at 16 kHz. Both files
// are overwritten on each call, so the result is read before the next voice is synthesised. A
// missing or empty result stops the process.
Speech synthesisedSpeech(const QString &folder, const QString &voice, const QString &text) {
    const QString raw = folder + "/speech.wav";
    const QString resampled = folder + "/speech16.raw";
    QProcess::execute("espeak-ng", {"-v", voice, "-w", raw, text});
    // -R: the same dither on every run, so runs compare.
    QProcess::execute("sox", {"-R", raw, "-r", "16000", "-c", "1", "-b", "16", "-e",
                              "signed-integer", "-t", "raw", resampled});
    QFile file(resampled);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        qFatal("espeak-ng and sox are needed to synthesise the recording");
    const QByteArray bytes = file.readAll();
    // Two bytes make one sample; an odd trailing byte is dropped.
    Speech speech(std::size_t(bytes.size() / 2));
    memcpy(speech.data(), bytes.constData(), speech.size() * 2);
    return speech;
}

// Positions past the end wrap to the start, so a short sentence loops for any recording length.
// For example, position 400000 in 300000 samples reads sample 100000.
qint16 at(const Speech &speech, std::int64_t position) {
    return speech[std::size_t(position % std::int64_t(speech.size()))];
}

// One second of stereo at a time, from a function of (second, frame in it, channel).
template <typename Sample> void writeSeconds(const QString &path, int seconds, Sample &&sample) {
    WavWriter writer(path, 2, sampleRate);
    // The block holds one second of frames interleaved left then right, so frame i's channel c is
    // at index 2i + c.
    std::vector<qint16> block(std::size_t(sampleRate) * 2);
    for (int second = 0; second < seconds; ++second) {
        for (int i = 0; i < sampleRate; ++i)
            for (int channel = 0; channel < 2; ++channel)
                block[std::size_t(2 * i + channel)] = sample(second, i, channel);
        writer.append(reinterpret_cast<const char *>(block.data()), std::int64_t(block.size()) * 2);
    }
    writer.finish();
}

void writeRepeatedSentence(const QString &path, const QString &folder, int seconds) {
    const Speech voice = synthesisedSpeech(
        folder, "en",
        "Let us go through the budget for the next quarter. We agreed to hire two engineers "
        "and to review the plan next week.");
    writeSeconds(path, seconds, [&](int second, int i, int channel) -> qint16 {
        // Twenty-second phases cycle through 0, 1 and 2: phase 0 speaks on the left, phase 1 on
        // the right and phase 2 on neither. For example, second 45 gives 45 / 20 = 2, so both
        // channels are zero. The voice is read at the absolute frame index, so it carries on
        // across phases.
        const int phase = (second / 20) % 3;
        return phase == channel ? at(voice, std::int64_t(second) * sampleRate + i) : 0;
    });
}

// The left channel speaks in seconds 0–24 and 50–54 of each minute and the right in 20–44. Seconds
// 20–24 overlap, and 45–49 and 55–59 carry only the noise floor.
bool talks(int channel, int secondOfMinute) {
    if (channel == 0)
        return secondOfMinute < 25 || (secondOfMinute >= 50 && secondOfMinute < 55);
    return secondOfMinute >= 20 && secondOfMinute < 45;
}

void writeOverlappingTurns(const QString &path, const QString &folder, int seconds) {
    const Speech voices[] = {
        synthesisedSpeech(
            folder, "en-us",
            "Thanks for joining. The first item is the release date, which moved by two weeks "
            "because the installer still fails on older machines. Maria, can you tell us where "
            "the tests stand? I would also like a short word on the support tickets from "
            "March, since three of them are about the same crash."),
        synthesisedSpeech(
            folder, "en-gb+f3",
            "Sure. Most of the suite passes now, but the upgrade path from version four is "
            "broken on one of our laptops. I have a fix under review and expect it to land "
            "on Thursday. About the tickets: yes, they are the same fault, and the fix covers "
            "them as well, so we can close them after the release."),
    };
    const double gains[] = {1.0, 0.7};
    // A fixed seed gives the same noise on every run. The standard deviation is 32768 ×
    // 10^(−66/20), about 16.4 sample units.
    std::mt19937 random(17);
    std::normal_distribution<double> noiseFloor(0, 32768 * std::pow(10, -66.0 / 20));
    // Each voice has its own read position that advances only while it talks, so it resumes its
    // sentence where it stopped.
    std::int64_t positions[] = {0, 0};
    writeSeconds(path, seconds, [&](int second, int, int channel) -> qint16 {
        double value = noiseFloor(random);
        if (talks(channel, second % 60))
            value += gains[channel] * at(voices[channel], positions[channel]++);
        // Noise plus speech can leave the 16-bit range, so the rounded value is clamped before the
        // narrowing cast.
        return qint16(std::clamp(std::lround(value), -32768L, 32767L));
    });
}

} // namespace

namespace SynthesisedConversation {

void write(const QString &path, const QString &folder, int seconds, Signal signal) {
    if (signal == Signal::repeatedSentence)
        writeRepeatedSentence(path, folder, seconds);
    else
        writeOverlappingTurns(path, folder, seconds);
}

AudioPreprocessor::PreprocessedAudio writeTrimmed(const QString &folder, int seconds,
                                                  Signal signal) {
    const QString wav = folder + QStringLiteral("/conversation.wav");
    write(wav, folder, seconds, signal);
    // The trim runs in the same folder, so its output sits next to the conversation and the speech
    // files.
    return AudioPreprocessor::trimSilence(wav, folder);
}

} // namespace SynthesisedConversation
