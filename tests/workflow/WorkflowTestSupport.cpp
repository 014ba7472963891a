/*
 * Test helpers and a fixture for workflow tests. The free functions script the local HTTP server's
 * answers for the transcription and chat endpoints, and build audio buffers and utterance lists.
 * WorkflowFixture builds a temporary home with a notes folder, settings holding both keys, a
 * manual clock and that server. For the fixture's lifetime XDG_CACHE_HOME points into the home, so
 * the private recordings folder lands under it. Tests drive asynchronous work through pumpUntil,
 * which alternates short real event-loop runs with jumps of the manual clock, and then read
 * results back through the folder, document and log accessors.
 */
#include "WorkflowTestSupport.h"

#include "AudioFileWriter.h"
#include "DailyNoteManager.h"
#include "DateFormatting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace WorkflowTest {

// Builds the body of a finished poll. Each utterance becomes one object with a fixed confidence of
// 0.9, and the top-level text joins all utterance texts with single spaces. The id matches the
// poll path scripted below.
QByteArray completedTranscript(const QList<Utterance> &utterances) {
    QJsonArray list;
    QStringList texts;
    for (const Utterance &u : utterances) {
        list.append(QJsonObject{{"speaker", u.speaker},
                                {"text", u.text},
                                {"start", u.startMs},
                                {"end", u.endMs},
                                {"confidence", 0.9}});
        texts << u.text;
    }
    return QJsonDocument(QJsonObject{{"id", "tr-1"},
                                     {"status", "completed"},
                                     {"text", texts.join(' ')},
                                     {"utterances", list}})
        .toJson(QJsonDocument::Compact);
}

namespace {

// Scripts one upload, one submission and two answers for polling the same id, so the client sees a
// processing state before the completed body.
void scriptTranscriptAnswer(LocalHttpServer &server, const QByteArray &completed) {
    server.script("POST", "/v2/upload", {{200, R"({"upload_url":"https://cdn.example/u/1"})"}});
    server.script("POST", "/v2/transcript", {{200, R"({"id":"tr-1","status":"queued"})"}});
    server.script("GET", "/v2/transcript/tr-1",
                  {{200, R"({"id":"tr-1","status":"processing"})"}, {200, completed}});
}

} // namespace

void scriptTranscript(LocalHttpServer &server, const QList<Utterance> &utterances) {
    scriptTranscriptAnswer(server, completedTranscript(utterances));
}

// The completed body carries null text and null utterances, not empty ones.
void scriptWordlessTranscript(LocalHttpServer &server) {
    scriptTranscriptAnswer(server, R"({"id":"tr-1","status":"completed","text":null,)"
                                   R"("utterances":null})");
}

LocalHttpServer::Answer chatAnswer(const QString &content, const QString &finishReason) {
    const QJsonObject choice{{"index", 0},
                             {"message", QJsonObject{{"role", "assistant"}, {"content", content}}},
                             {"finish_reason", finishReason}};
    return {200, QJsonDocument(QJsonObject{{"id", "chat-1"}, {"choices", QJsonArray{choice}}})
                     .toJson(QJsonDocument::Compact)};
}

LocalHttpServer::Answer status(int code, const QByteArray &body) {
    return {code, body};
}

void writeRecording(const QString &path, double seconds, int channels, qint16 amplitude) {
    // The writer takes over only an empty file: a test may replace its fixture's recording.
    QFile::resize(path, 0);
    AudioFileWriter writer(path, 16000, channels);
    writer.open();
    // Example: 2.0 s in stereo gives 32000 frames and a 128000-byte buffer of 16-bit samples. Only
    // frames below 16000 get the tone; the rest stay zero.
    const int frames = static_cast<int>(seconds * 16000);
    QByteArray pcm(frames * channels * 2, '\0');
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < frames / 2; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = static_cast<qint16>(amplitude * std::sin(i * 0.07));
    writer.write(pcm);
}

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mono 16-bit samples with the tone over every frame, unlike writeRecording: 0.5 s gives 8000
// samples in 16000 bytes.
QByteArray pcm(double seconds, qint16 amplitude) {
    const int frames = static_cast<int>(seconds * 16000);
    QByteArray bytes(frames * 2, '\0');
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = static_cast<qint16>(amplitude * std::sin(i * 0.05));
    return bytes;
}

// Utterance i runs from i*msEach until 100 ms before the next one starts. With msEach 4000, i = 2
// is speaker A from 8000 to 11900 ms with text "word2_0 word2_1 ...".
QList<Utterance> conversation(int count, int wordsEach, int msEach) {
    QList<Utterance> utterances;
    for (int i = 0; i < count; ++i) {
        QStringList words;
        for (int w = 0; w < wordsEach; ++w)
            words << QStringLiteral("word%1_%2").arg(i).arg(w);
        utterances.append(
            {i % 2 == 0 ? "A" : "B", words.join(' '), i * msEach, (i + 1) * msEach - 100});
    }
    return utterances;
}

} // namespace WorkflowTest

// Fixes locale and time zone so formatted dates match on every machine, and keeps the previous
// cache variable for the destructor. defaults must exist before settings, which is built on it.
WorkflowFixture::WorkflowFixture() {
    DateFormatting::setDefaultLocaleAndTimeZone("en_US", "Europe/Berlin");
    previousCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QDir().mkpath(notesFolder());
    defaults = std::make_unique<DefaultsStore>(home.filePath("defaults.conf"));
    settings = std::make_unique<AppSettings>(*defaults, keychainManager);
    settings->setSaveLocationPath(notesFolder());
    settings->setOpenAIAPIKey("sk-test-openai");
    settings->setAssemblyAIAPIKey("aai-test-key");
    settings->setSystemAudioEnabled(false);
    settings->setSpeakerName("Ana");
    server.setKeepsBodies(false);
}

// Runs queued work first, while the cache variable still points into the temporary home, and only
// then restores it.
WorkflowFixture::~WorkflowFixture() {
    settle();
    qputenv("XDG_CACHE_HOME", previousCacheHome);
}

// Each pass runs the event loop for about 2 ms of real time, then checks done. It then advances
// the manual clock to its next timer only if that timer is at most longestJump away; a farther
// timer, or none, leaves the clock alone. Returns false once limitMs of real time has passed, and
// true as soon as done holds.
bool WorkflowFixture::pumpUntil(const std::function<bool()> &done, int limitMs,
                                std::chrono::milliseconds longestJump) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        if (done())
            return true;
        if (const auto next = clock.untilNextTimer(); next && *next <= longestJump)
            clock.advance(*next);
    }
    return true;
}

// Five 2 ms event-loop runs with the manual clock untouched, so timer-driven work stays pending.
void WorkflowFixture::settle() {
    for (int i = 0; i < 5; ++i) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString WorkflowFixture::tempFolder() const {
    return home.filePath("cache/tallowmere/tmp");
}
QString WorkflowFixture::notesFolder() const {
    return home.filePath("Notes");
}

QStringList WorkflowFixture::tempFiles() const {
    return QDir(tempFolder()).entryList(QDir::Files, QDir::Name);
}

// Drops one fixed file name from the listing, matched exactly.
QStringList WorkflowFixture::notesFiles() const {
    QStringList files = QDir(notesFolder()).entryList(QDir::Files, QDir::Name);
    files.removeAll("CLAUDE.md");
    return files;
}

// Named from the clock's current time, so advancing the clock past a day boundary switches to
// another file.
QString WorkflowFixture::dailyDocumentPath() const {
    return QDir(notesFolder()).filePath(DailyNoteManager::dailyFileName(clock.now()));
}

// Empty both when the file is missing and when it cannot be opened.
QString WorkflowFixture::dailyDocument() const {
    QFile file(dailyDocumentPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString WorkflowFixture::indexText() const {
    QFile file(QDir(notesFolder()).filePath("index.md"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Keeps only "Analytics" lines that start with "Event " and strips those six characters, so "Event
// saved kind=auto" becomes "saved kind=auto".
QStringList WorkflowFixture::events() const {
    QStringList found;
    for (const QString &line : log.lines("Analytics"))
        if (line.startsWith("Event "))
            found << line.mid(6).trimmed();
    return found;
}
