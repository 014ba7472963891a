/*
 * Runs twenty recordings through the recording pipeline while the scripted server fails about a
 * third of its answers, then checks that each recording ends either as a note or as a kept file.
 * The server holds every answer until all twenty uploads have arrived, so all jobs run at the same
 * time. The daily document, the index and the usage events are then compared against one another,
 * and each section's layout is checked.
 */
#include "RecordingPipeline.h"

#include "FakeAudioCaptureBackend.h"
#include "FakeCalendarStore.h"
#include "UnrestrictedMicrophone.h"
#include "WorkflowTestSupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>

using namespace WorkflowTest;
using namespace std::chrono_literals;

namespace {

// A long script in which about a third of the answers fail, half of those by a dropped
// connection; it ends on a good answer, which then repeats.
QList<LocalHttpServer::Answer> unreliable(const LocalHttpServer::Answer &good,
                                          QRandomGenerator &random) {
    QList<LocalHttpServer::Answer> answers;
    for (int i = 0; i < 300; ++i) {
        // Six equally likely outcomes: one in six a 500 with an HTML body, one in six a good body
        // whose connection is dropped, and four in six the good answer.
        switch (random.bounded(6)) {
        case 0:
            answers.append(status(500, "<html>down</html>"));
            break;
        case 1:
            answers.append({200, good.body, "application/json", 0ms,
                            LocalHttpServer::Delivery::dropConnection});
            break;
        default:
            answers.append(good);
        }
    }
    // The final good answer, which then repeats.
    answers.append(good);
    return answers;
}

class ConcurrentFaultTest : public WorkflowFixture {
  public:
    FakeAudioCaptureBackend backend;
    UnrestrictedMicrophone microphone;
    RecordingPipeline pipeline{
        {backend, std::make_shared<FakeCalendarStore>(), microphone, services()}};

    // Jobs still running would outlive the clock and the server.
    ~ConcurrentFaultTest() override {
        // Released answers let pending jobs finish before the fixture's clock and server are
        // destroyed.
        server.releaseAnswers();
        pumpUntil([this] { return pipeline.activeJobs().isEmpty(); }, 300000);
    }
};

TEST_F(ConcurrentFaultTest, TwentyRecordingsAgainstAFailingServerLoseNothing) {
    constexpr int recordings = 20;
    // A fixed seed makes the failure scripts the same on every run.
    QRandomGenerator random(20260305);
    server.script("POST", "/v2/upload",
                  unreliable({200, R"({"upload_url":"https://cdn.example/u/1"})"}, random));
    server.script("POST", "/v2/transcript",
                  unreliable({200, R"({"id":"tr-1","status":"queued"})"}, random));
    server.script("GET", "/v2/transcript/tr-1",
                  unreliable({200, completedTranscript(conversation(3, 6))}, random));
    server.script("POST", "/v1/chat/completions",
                  unreliable(chatAnswer("# Call note\n\n## Summary\nFine."), random));

    pipeline.setSettings(settings.get());
    // 32000 bytes hold 16000 16-bit samples of a sine wave with amplitude 3000.
    QByteArray voice(32000, '\0');
    auto *samples = reinterpret_cast<qint16 *>(voice.data());
    for (int i = 0; i < 16000; ++i)
        samples[i] = static_cast<qint16>(3000 * std::sin(i * 0.05));
    // No job can end before the first uploads are answered, so all of them overlap.
    server.holdAnswers();
    for (int r = 0; r < recordings; ++r) {
        pipeline.startRecording();
        // Six chunks with a 1 s clock step each make every recording last six ticks.
        for (int s = 0; s < 6; ++s) {
            backend.deliver(mic, voice);
            clock.advance(1s);
        }
        settle();
        pipeline.stopRecording();
    }
    ASSERT_TRUE(pumpUntil(
        [this] { return server.requests("POST", "/v2/upload").size() == recordings; }, 120000));
    // All twenty jobs are still active, so they overlap for certain.
    EXPECT_EQ(pipeline.activeJobs().size(), recordings);
    server.releaseAnswers();
    ASSERT_TRUE(pumpUntil([this] { return pipeline.activeJobs().isEmpty(); }, 300000));

    const QString document = dailyDocument();
    const int notes = static_cast<int>(document.count("\n\n## "));
    const int kept = static_cast<int>(notesFiles().filter("_recording").size());
    std::cout << "notes saved: " << notes << ", recordings kept: " << kept << std::endl;
    // Nothing is lost: each recording either saved a note or was kept as a file.
    EXPECT_EQ(notes + kept, recordings);
    EXPECT_EQ(pipeline.savedNoteCount(), notes);
    // Each kept recording matches exactly one noteFailed event.
    EXPECT_EQ(events().filter("noteFailed").size(), kept);
    EXPECT_TRUE(tempFiles().isEmpty());

    // Every section intact: heading, metadata line, one empty line, then its body.
    EXPECT_TRUE(document.startsWith("---\ndate: 2026-03-05\n---\n\n# Thursday, March 5, 2026"));
    const QStringList sections = document.split("\n\n## ").mid(1);
    // A section's heading is either the model's "Call note" or a "Recording — …" fallback,
    // followed by its metadata line in asterisks, one empty line and a line of body.
    const QRegularExpression section("^(Call note|Recording — [^\\n]+)\\n\\*[^\\n]+\\*\\n\\n[^\\n]",
                                     QRegularExpression::NoPatternOption);
    for (const QString &text : sections)
        EXPECT_TRUE(section.match(text).hasMatch()) << text.toStdString();
    // Each note also has one entry in the index.
    EXPECT_EQ(indexText().count("\n- **"), notes);
}

} // namespace
