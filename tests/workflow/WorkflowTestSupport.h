#pragma once

#include "AppSettings.h"
#include "DefaultsStore.h"
#include "InMemoryKeychain.h"
#include "KeychainManager.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "ProcessingServices.h"
#include "TranscriptSegment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// One utterance of a scripted AssemblyAI transcript.
struct Utterance {
    QString speaker; // "A", "B", …
    QString text;
    int startMs = 0;
    int endMs = 0;
};

namespace WorkflowTest {

// AssemblyAI's answers: upload, submission and a completed transcript.
void scriptTranscript(LocalHttpServer &server, const QList<Utterance> &utterances);
QByteArray completedTranscript(const QList<Utterance> &utterances);
// A transcript the service completed without finding a single word.
void scriptWordlessTranscript(LocalHttpServer &server);
LocalHttpServer::Answer chatAnswer(const QString &content, const QString &finishReason = "stop");
LocalHttpServer::Answer status(int code, const QByteArray &body = "{}");

// A 16 kHz WAV of `seconds` with a tone of `amplitude` in its first half, so trimming has
// work to do; amplitude 0 makes a silent one.
void writeRecording(const QString &path, double seconds, int channels = 1, qint16 amplitude = 6000);
QByteArray fileBytes(const QString &path);

// `seconds` of a 16 kHz mono tone of `amplitude`, as a capture delivers it.
QByteArray pcm(double seconds, qint16 amplitude);

// `count` utterances of `wordsEach` words, alternating between two speakers.
QList<Utterance> conversation(int count, int wordsEach, int msEach = 4000);

} // namespace WorkflowTest

// A user's world for the workflow: a home with its private cache folder, a notes folder,
// settings with both keys, a manual clock and a local server standing in for both
// services.
class WorkflowFixture : public ::testing::Test {
  public:
    WorkflowFixture();
    ~WorkflowFixture() override;

    // Runs the event loop until `done`; pending short waits (polls, back-offs, the
    // cooldown) are jumped over on the clock. Fails the test after `limitMs` of real time.
    bool pumpUntil(const std::function<bool()> &done, int limitMs = 60000,
                   std::chrono::milliseconds longestJump = std::chrono::seconds(10));
    // Runs queued work without moving the clock.
    void settle();

    ProcessingServices services() { return {clock, server.baseUrl(), server.baseUrl()}; }

    QString tempFolder() const;  // the private folder of recordings
    QString notesFolder() const; // the user's notes folder
    QStringList tempFiles() const;
    QStringList notesFiles() const; // without CLAUDE.md
    QString dailyDocument() const;  // text of the clock's day document, empty when none
    QString dailyDocumentPath() const;
    QString indexText() const;
    // Usage events written to the log, as "name key=value …".
    QStringList events() const;

    QTemporaryDir home;
    QByteArray previousCacheHome;
    ManualClock clock;
    LocalHttpServer server;
    LogCapture log;
    InMemoryKeychain keychain;
    KeychainManager keychainManager{keychain};
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<AppSettings> settings;
};
