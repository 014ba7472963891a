/*
 * Tests the processing of one auto-mode recording: from the audio file through transcription, an
 * optional split by topic or calendar meeting, and structuring each part into a note in the daily
 * document. The scripted local server answers the upload, transcript and chat requests, so each
 * test chooses which step fails. The parameterised ending cases check, for each run that saves
 * nothing, the logged line and where the recording ends up: deleted, moved into the notes folder
 * or left in the private folder. The run helpers start a coroutine task and pump the event loop
 * until it finishes, since the steps are asynchronous.
 */
#include "AutoModeProcessing.h"

#include "FakeCalendarStore.h"
#include "PrivateTempDirectory.h"
#include "SmallTmpfs.h"
#include "WorkflowTestSupport.h"

#include <QDir>
#include <QFile>

using namespace WorkflowTest;

namespace {

class AutoModeProcessingTest : public WorkflowFixture {
  public:
    AutoModeProcessing::Recording recording() {
        // The recording starts in the private temp folder, like a real auto recording.
        const QString wav = PrivateTempDirectory::createFile("tallowmere_auto_test.wav");
        writeRecording(wav, 4);
        // The same path fills both the audio and the temp-audio fields, so in these tests
        // r.audioURL and r.tempAudioURL name one file.
        return {wav,
                clock.now(),
                "sk-test-openai",
                "aai-test-key",
                {"universal-2"},
                "Ana",
                notesFolder(),
                wav,
                1};
    }

    // Ten minutes and more, so the topic split asks the model.
    AutoModeProcessing::Recording longRecording() {
        AutoModeProcessing::Recording r = recording();
        // 610 s of audio is what the note's metadata later shows as "10m 10s"; at this length
        // processing asks the model for a topic split.
        writeRecording(*r.audioURL, 610);
        // With no speaker name the run goes on without one.
        r.speakerName.clear();
        return r;
    }

    template <typename T> T run(QCoro::Task<T> task) {
        std::optional<T> result;
        // The driver coroutine starts the task at once and stores its result; `result` lives in
        // this frame, so the reference stays valid while pumping.
        auto driver = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
        auto running = driver();
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }, 120000));
        // On a timeout the expectation above fails and a default T is returned, so the test
        // continues and reports further failures.
        return result.value_or(T{});
    }
    void run(QCoro::Task<void> task) {
        bool done = false;
        auto driver = [&]() -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
        };
        auto running = driver();
        EXPECT_TRUE(pumpUntil([&] { return done; }, 120000));
    }

    std::shared_ptr<FakeCalendarStore> calendar = std::make_shared<FakeCalendarStore>();
    // Calendar lookups go through a CalendarService over the fake store and the fixture's clock,
    // so tests can place meetings at the recording's start time.
    AutoModeProcessing processing{std::make_shared<CalendarService>(calendar, clock), services()};
};

TEST(AutoModeWordCount, CountsAtSpacesOnly) {
    const struct {
        QString text;
        int words;
    } cases[] = {
        {"one, two", 2}, {"a  b", 2}, {"  lead and trail  ", 3}, {"line\nbreak\ttab", 1}, {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(AutoModeProcessing::wordCount({{0, c.text, 0, 1}}), c.words)
            << c.text.toStdString();
    // Counts add up across segments: "a b" and "c" give 3.
    EXPECT_EQ(AutoModeProcessing::wordCount({{0, "a b", 0, 1}, {1, "c", 1, 2}}), 3);
}

// Where the recording is after a run that saves no note.
enum class Left { nothing, movedToNotes, inPrivateFolder };

// Every ending of a run that saves nothing: what is logged and where the recording goes.
struct EndingCase {
    const char *name;
    // Called after the recording is made and before processing; it may change the recording or
    // script the server.
    std::function<void(WorkflowFixture &, AutoModeProcessing::Recording &)> arrange;
    // A log line that the AutoMode category must contain exactly.
    QString line;
    Left recording;
};

class AutoModeEndingTest : public AutoModeProcessingTest,
                           public ::testing::WithParamInterface<EndingCase> {};

const EndingCase endingCases[] = {
    {"NoAudioFile", [](auto &, auto &r) { QFile::remove(*r.audioURL); },
     "No audio file found for auto mode processing", Left::nothing},
    {"NoKeys",
     [](auto &, auto &r) {
         r.openAIAPIKey.clear();
         r.assemblyAIAPIKey.clear();
     },
     "No API key — discarding auto recording", Left::nothing},
    {"NoOpenAIKeyNoFolder",
     [](auto &, auto &r) {
         // With both the OpenAI key and the folder missing, the key message is the one logged.
         r.openAIAPIKey.clear();
         r.saveLocation.reset();
     },
     "No API key — discarding auto recording", Left::nothing},
    {"NoFolder", [](auto &, auto &r) { r.saveLocation.reset(); }, "No save location for auto mode",
     Left::nothing},
    {"NoAssemblyAIKey", [](auto &, auto &r) { r.assemblyAIAPIKey.clear(); },
     "No AssemblyAI API key — discarding auto recording", Left::nothing},
    {"NineteenWords", [](auto &t, auto &) { scriptTranscript(t.server, conversation(1, 19)); },
     "Auto transcript too short (19 words) — discarding", Left::nothing},
    {"NoWordsInSpeech", [](auto &t, auto &) { scriptWordlessTranscript(t.server); },
     "No words in 2.0s of speech — keeping the recording", Left::movedToNotes},
    {"NoWordsInSilence",
     [](auto &t, auto &r) {
         // The same length of audio but silent: with no words either, the run discards it instead
         // of keeping it.
         writeRecording(*r.audioURL, 4, 1, 0);
         scriptWordlessTranscript(t.server);
     },
     "Auto transcript too short (0 words) — discarding", Left::nothing},
    {"TranscriptionFails",
     [](auto &t, auto &) { t.server.script("POST", "/v2/upload", {status(401)}); },
     "Auto transcription failed: AssemblyAI upload failed (401): {}", Left::movedToNotes},
    {"NoteCannotBeWritten",
     [](auto &t, auto &) {
         scriptTranscript(t.server, conversation(2, 10));
         t.server.script("POST", "/v1/chat/completions", {chatAnswer("# Call\n\nText.")});
         // A directory at the daily document's path makes the note impossible to write, so the
         // recording is kept instead.
         QDir().mkpath(t.dailyDocumentPath());
     },
     "Recording kept in the notes folder as 2026-03-05_1507_recording.wav", Left::movedToNotes},
    {"NotesFolderGone",
     [](auto &t, auto &) {
         t.server.script("POST", "/v2/upload", {status(401)});
         // With the notes folder gone the move fails, and the recording stays in the private
         // folder.
         QDir(t.notesFolder()).removeRecursively();
     },
     "Could not move the recording into the notes folder — it stays at "
     "<private>/tallowmere_auto_test.wav",
     Left::inPrivateFolder},
};

TEST_P(AutoModeEndingTest, LogsAndKeepsOnlyWhatWouldBeLost) {
    const EndingCase &c = GetParam();
    AutoModeProcessing::Recording r = recording();
    c.arrange(*this, r);
    // The bytes are read before the run, because the run may move or delete the file.
    const QByteArray recorded = fileBytes(*r.tempAudioURL);
    run(processing.processAutoRecording(r));

    const QStringList lines = log.lines("AutoMode");
    EXPECT_TRUE(lines.contains(c.line)) << lines.join("\n").toStdString();
    // A missing key is logged exactly once, and no other ending mentions a key.
    EXPECT_EQ(lines.filter("API key").size(), c.line.contains("API key") ? 1 : 0);
    const QStringList moved = notesFiles().filter("_recording.wav");
    EXPECT_EQ(moved.size(), c.recording == Left::movedToNotes ? 1 : 0);
    if (c.recording == Left::movedToNotes) {
        // A kept recording must be byte-identical to the original, not a partial copy.
        EXPECT_EQ(fileBytes(QDir(notesFolder()).filePath(moved.value(0))), recorded);
    }
    EXPECT_EQ(tempFiles().size(), c.recording == Left::inPrivateFolder ? 1 : 0);
    if (c.recording == Left::inPrivateFolder) {
        EXPECT_EQ(fileBytes(*r.tempAudioURL), recorded);
    }
    // No ending creates the daily document.
    EXPECT_FALSE(QFileInfo(dailyDocumentPath()).isFile());
}

INSTANTIATE_TEST_SUITE_P(Endings, AutoModeEndingTest, ::testing::ValuesIn(endingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AutoModeProcessingTest, RecordingStaysPrivateWhenTheNotesFolderFillsUpMidway) {
    // The notes folder sits on a 200 KiB file system, so copying a larger recording into it fails
    // partway.
    SmallTmpfs disk(200 * 1024, {}, notesFolder());
    REQUIRE_SMALL_TMPFS(disk);
    AutoModeProcessing::Recording r = recording();
    writeRecording(*r.audioURL, 10); // larger than the notes folder's file system
    const QByteArray recorded = fileBytes(*r.audioURL);
    // A failed upload sends the run down the path that keeps the recording.
    server.script("POST", "/v2/upload", {status(401)});

    run(processing.processAutoRecording(r));

    EXPECT_TRUE(log.anyContains("Could not move the recording into the notes folder"));
    // After the failed copy the original stays in the private folder with its bytes unchanged.
    EXPECT_EQ(tempFiles(), QStringList{"tallowmere_auto_test.wav"});
    EXPECT_EQ(fileBytes(*r.tempAudioURL), recorded);
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty()) << "no partial copy is left behind";
}

TEST_F(AutoModeProcessingTest, TwentyWordsMakeANoteAndTheRecordingIsDeleted) {
    scriptTranscript(server, conversation(2, 10));
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Quick call\n\n## Summary\nWe spoke about mon", "length")});
    run(processing.processAutoRecording(recording()));
    const QString document = dailyDocument();
    EXPECT_TRUE(document.contains("## Quick call\n"));
    EXPECT_TRUE(document.contains(" · partial · auto*"));
    EXPECT_TRUE(document.contains("### Full Transcript\n")); // cut short: nothing lost
    // Text from the last utterance appears in the note, carried by the full transcript.
    EXPECT_TRUE(document.contains("word1_9"));
    EXPECT_TRUE(tempFiles().isEmpty());
    EXPECT_TRUE(notesFiles().filter(".wav").isEmpty());
}

TEST_F(AutoModeProcessingTest, TwoMeetingsGiveTwoNotesEvenWhenTheFirstFails) {
    const QDateTime start = clock.now();
    // Two back-to-back meetings split the recording at the 2-second mark.
    calendar->calendar = {{"a",
                           "Design review",
                           start,
                           start.addSecs(2),
                           QList<CalendarAttendee>{{"Ana", {}}, {"Bo", {}}},
                           {},
                           {},
                           {}},
                          {"b",
                           "Hiring sync",
                           start.addSecs(2),
                           start.addSecs(4),
                           QList<CalendarAttendee>{{"Cy", {}}, {"Di", {}}},
                           {},
                           {},
                           {}}};
    // One utterance falls in each meeting, ten words each, 20 in total.
    scriptTranscript(server, {{"A", "one two three four five six seven eight nine ten", 0, 900},
                              {"B",
                               "eleven twelve thirteen fourteen fifteen sixteen seventeen "
                               "eighteen nineteen twenty",
                               2100, 3500}});
    // The first meeting's structuring fails; its note still appears, titled by the calendar event,
    // while the second takes the model's title.
    server.script("POST", "/v1/chat/completions",
                  {status(401, R"({"error":{"message":"bad key","type":"auth"}})"),
                   chatAnswer("# Hiring\n\n## Summary\nWe hire.")});
    run(processing.processAutoRecording(recording()));

    const QString document = dailyDocument();
    const qsizetype first = document.indexOf("## Design review\n");
    const qsizetype second = document.indexOf("## Hiring\n");
    EXPECT_TRUE(first > 0 && second > first) << document.toStdString();
    EXPECT_TRUE(document.contains("attendees: Cy, Di"));
    EXPECT_TRUE(log.contains(Log::Level::Info, "AutoMode",
                             "Auto mode: calendar split into 2 meetings — skipping topic split"));
    // Only two chat requests: one per meeting, none for a topic split.
    EXPECT_TRUE(server.requests("POST", "/v1/chat/completions").size() == 2);
}

TEST_F(AutoModeProcessingTest, SessionNoteTakesTheWholeTranscript) {
    // The second segment belongs to no topic but must still reach the full transcript.
    const QList<TranscriptSegment> whole{
        {0, "alpha talk", 0, 10}, {1, "gap only said here", 10, 20}, {0, "beta talk", 20, 30}};
    const QList<TopicSplitter::TopicSegment> topics{{"Alpha", {whole[0]}, 10},
                                                    {"", {whole[2]}, 10}};
    // Answers in order: the first topic, the second topic, then the session summary.
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer("# Alpha plan\n\n## Summary\nFirst part.\n\n<!-- tags: zeta, "
                              "Budget -->"),
                   chatAnswer("## Summary\nSecond part.\n\n<!-- tags: zeta, apple -->"),
                   chatAnswer("Both parts went well.")});
    // The three values after the topic list give the whole transcript, a duration of 30 and false.
    const bool saved = run(processing.processTopics(topics, {whole, 30, false}, clock.now(),
                                                    "sk-test-openai", "Ana", notesFolder()));
    EXPECT_TRUE(saved);

    const QString document = dailyDocument();
    EXPECT_TRUE(document.contains("## Alpha plan\n")) << document.toStdString();
    // The title comes from the first topic's note. Tags from both topics are merged without
    // duplicates and ordered regardless of case: Budget, apple, zeta. The 0m 20s is the sum of the
    // two topics' durations of 10, not the 30 passed for the whole transcript.
    EXPECT_TRUE(document.contains(" · 0m 20s · 2 speakers · tags: Budget, apple, zeta · auto*"));
    EXPECT_TRUE(document.contains("### Session Summary\nBoth parts went well.\n"));
    EXPECT_TRUE(document.contains("### Topic: Alpha plan\n"));
    // The second answer has no heading, so its topic heading keeps the empty title.
    EXPECT_TRUE(document.contains("### Topic: \n")); // present but empty title
    const qsizetype full = document.indexOf("### Full Transcript\n");
    ASSERT_GT(full, 0);
    EXPECT_TRUE(document.mid(full).contains("gap only said here"));
}

TEST_F(AutoModeProcessingTest, FailedTopicsMakeAPartialSessionTitledByDate) {
    const QList<TranscriptSegment> whole{{0, "first words", 0, 5}, {1, "second words", 5, 9}};
    // One 500 answer serves every chat request, so both topics and the session summary fail.
    server.script("POST", "/v1/chat/completions", {status(500, "oops")});
    run(processing.processTopics({{"", {whole[0]}, 5}, {"", {whole[1]}, 4}}, {whole, 9, false},
                                 clock.now(), "sk-test-openai", std::nullopt, notesFolder()));
    const QString document = dailyDocument();
    // With no topic titled, the session takes a title built from the date.
    EXPECT_TRUE(document.contains("## Session — Mar 5, 2026\n")) << document.toStdString();
    EXPECT_TRUE(document.contains(" · partial · auto*"));
    EXPECT_TRUE(document.contains("### Topic: Untitled Topic\n"));
    EXPECT_FALSE(document.contains("Session Summary"));
    // Each of the two topics logs its own failure.
    EXPECT_EQ(log.lines("AutoMode").filter("Auto structuring failed for topic").size(), 2);
}

TEST_F(AutoModeProcessingTest, TopicsThatLeaveLinesOutStillSaveEveryLine) {
    const QList<Utterance> said = conversation(3, 10);
    scriptTranscript(server, said);
    // One range names a line in the middle only, the other no line at all.
    server.script("POST", "/v1/chat/completions",
                  {chatAnswer(R"([{"title":"Middle","start_line":1,"end_line":1},)"
                              R"({"title":"Nowhere","start_line":50,"end_line":60}])"),
                   status(401, R"({"error":{"message":"bad key","type":"auth"}})")});
    run(processing.processAutoRecording(longRecording()));

    const QString document = dailyDocument();
    for (const Utterance &u : said)
        EXPECT_TRUE(document.contains(u.text)) << u.text.toStdString() << document.toStdString();
    EXPECT_TRUE(tempFiles().isEmpty());
}

TEST_F(AutoModeProcessingTest, FailedTopicSplitGoesOnWithOneTopic) {
    scriptTranscript(server, conversation(3, 10));
    // The split's 401 is logged once; processing continues with one topic, which the second answer
    // structures.
    server.script("POST", "/v1/chat/completions",
                  {status(401, R"({"error":{"message":"bad key","type":"auth"}})"),
                   chatAnswer("# Long call\n\n## Summary\nLong.")});
    run(processing.processAutoRecording(longRecording()));
    EXPECT_EQ(log.lines("AutoMode").filter("Topic splitting failed: ").size(), 1);
    EXPECT_TRUE(dailyDocument().contains("## Long call\n*"));
    EXPECT_TRUE(dailyDocument().contains("10m 10s"));
}

} // namespace
