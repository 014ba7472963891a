/*
 * Tests the topic splitter against a local HTTP server scripted to answer the chat-completions
 * endpoint, with a manual clock that runWithClock advances past short waits. Each test scripts a
 * reply, splits a synthetic transcript, then checks the returned topics, the log lines and the
 * request the splitter sent. The cases cover the short-recording shortcut, clamping of line
 * ranges, lines that fall between ranges, unusable answers that fall back to one topic, and HTTP
 * failures that are thrown after a single request.
 */
#include "TopicSplitter.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "OpenAIStructuringError.h"
#include "ServiceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ServiceTestSupport;

namespace {

// Wraps the content in a minimal chat-completions body with fixed usage counts of 10, 5 and 15;
// the token log line checked later depends on these numbers.
QByteArray answerWith(const QString &content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    const QJsonObject response{
        {"id", "c"},
        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}}}},
        {"usage",
         QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
    return QJsonDocument(response).toJson(QJsonDocument::Compact);
}

// Segment i runs from i*60 to i*60+50 seconds, and speakers alternate 0 and 1, so segment 4 starts
// at 240 and segment 9 ends at 590. The duration is set separately, so a test can put it on either
// side of the 600 s threshold whatever the segment times are.
AssembledTranscript transcriptOf(int segments, double duration) {
    AssembledTranscript transcript;
    for (int i = 0; i < segments; ++i)
        transcript.segments.append(
            {i % 2, QStringLiteral("line %1").arg(i), i * 60.0, i * 60.0 + 50});
    transcript.duration = duration;
    return transcript;
}

class TopicSplitterTest : public ::testing::Test {
  protected:
    // A new splitter is built for each call against the fixture server, and runWithClock lets
    // back-offs advance the manual clock instead of waiting in real time.
    QList<TopicSplitter::TopicSegment> split(const AssembledTranscript &transcript) {
        TopicSplitter splitter("sk-topic", "gpt-4o", m_server.baseUrl());
        return runWithClock(splitter.split(transcript), m_clock);
    }
    void answer(const QString &content) {
        // Scripts one 200 reply for the next POST to the endpoint.
        m_server.script("POST", "/v1/chat/completions", {{200, answerWith(content)}});
    }

    ManualClock m_clock;
    LocalHttpServer m_server;
    LogCapture m_log;
};

TEST_F(TopicSplitterTest, ShortRecordingsAreOneTopicWithoutAsking) {
    // 599.9 s is just under the 600 s threshold named in the log line, so the result must be one
    // untitled topic holding all three segments, and no request may be sent.
    const auto topics = split(transcriptOf(3, 599.9));
    ASSERT_EQ(topics.size(), 1);
    EXPECT_TRUE(topics[0].title.isEmpty());
    EXPECT_EQ(topics[0].segments.size(), 3);
    EXPECT_DOUBLE_EQ(topics[0].duration, 599.9);
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(m_log.contains(Log::Level::Info, "TopicSplitter",
                               "Transcript < 10min (600s) — single topic"));
}

TEST_F(TopicSplitterTest, AsksWithNumberedLinesAndSplitsByTheAnswer) {
    // The answer is fenced as a markdown code block and has ranges past both ends: -5 is read as 0
    // and 99 as the last line, 11, which gives topics of 4, 6 and 2 segments.
    answer("```json\n[{\"title\":\"A\",\"start_line\":-5,\"end_line\":3},"
           "{\"title\":\"B\",\"start_line\":4,\"end_line\":9},"
           "{\"title\":\"C\",\"start_line\":10,\"end_line\":99}]\n```");
    // A duration of exactly 600 s is not below the threshold, so this call sends a request.
    const auto topics = split(transcriptOf(12, 600));

    ASSERT_EQ(topics.size(), 3);
    EXPECT_EQ(topics[0].segments.size(), 4) << "a negative start is read as 0";
    EXPECT_EQ(topics[2].segments.size(), 2);
    EXPECT_EQ(topics[2].segments.last().text, "line 11");
    EXPECT_DOUBLE_EQ(topics[1].duration, 9 * 60.0 + 50 - 4 * 60.0);
    EXPECT_TRUE(m_log.contains(Log::Level::Info, "TopicSplitter", "LLM split into 3 topics"));
    EXPECT_TRUE(m_log.contains(Log::Level::Info, "TopicSplitter",
                               "Topic split tokens — prompt: 10, completion: 5"));

    const QJsonObject body = QJsonDocument::fromJson(m_server.requests().last().body).object();
    EXPECT_EQ(body.value("max_tokens").toInt(), 4096);
    EXPECT_DOUBLE_EQ(body.value("temperature").toDouble(), 0.1);
    const QJsonArray messages = body.value("messages").toArray();
    EXPECT_EQ(messages[0].toObject().value("content").toString(), TopicSplitter::topicPrompt());
    // Speaker index 0 is shown as "Speaker 1", so the numbering in the prompt is one above the
    // stored index.
    EXPECT_TRUE(messages[1].toObject().value("content").toString().startsWith(
        "Split this transcript into topics. There are 12 lines (0 to 11).\n\n"
        "0: [Speaker 1] line 0\n1: [Speaker 2] line 1\n"));
    EXPECT_EQ(m_server.requests().last().headers.value("authorization"), "Bearer sk-topic");
}

TEST_F(TopicSplitterTest, LinesNoBoundaryCoversJoinTheTopicBeforeThem) {
    // Lines 0–2 come before every topic, 5–6 and 9 lie in gaps, line 4 is in no range
    // that exists after clamping either.
    answer("[{\"title\":\"A\",\"start_line\":3,\"end_line\":3},"
           "{\"title\":\"Gone\",\"start_line\":40,\"end_line\":50},"
           "{\"title\":\"B\",\"start_line\":7,\"end_line\":8}]");
    // The "Gone" range lies wholly past the 10 lines, so it is dropped and only A and B remain.
    const auto topics = split(transcriptOf(10, 900));

    ASSERT_EQ(topics.size(), 2);
    QList<QStringList> texts;
    for (const auto &topic : topics) {
        QStringList lines;
        for (const auto &segment : topic.segments)
            lines.append(segment.text);
        texts.append(lines);
    }
    EXPECT_EQ(texts[0],
              QStringList({"line 0", "line 1", "line 2", "line 3", "line 4", "line 5", "line 6"}));
    EXPECT_EQ(texts[1], QStringList({"line 7", "line 8", "line 9"}));
    // A runs from the start of segment 0 (0 s) to the end of segment 6 (410 s).
    EXPECT_DOUBLE_EQ(topics[0].duration, 6 * 60.0 + 50);
    EXPECT_EQ(topics[1].title, "B");
}

// Every answer must yield one topic holding all 12 segments and the full 900 s. Only the four
// answers that don't read as the expected JSON shape log a parse failure; the empty list, the
// single range and the impossible ranges parse cleanly. Of these, only the single usable range
// keeps its title.
TEST_F(TopicSplitterTest, UnusableAnswersGiveOneTopicWithEverything) {
    struct Case {
        const char *name;
        QString content;
        QString title;
        bool logsParseFailure;
    };
    const Case cases[] = {
        {"prose", "There are two topics here.", "", true},
        {"truncated JSON", "[{\"title\":\"A\",\"start_", "", true},
        {"missing key", "[{\"title\":\"A\",\"start_line\":0}]", "", true},
        {"wrong type", "[{\"title\":\"A\",\"start_line\":\"0\",\"end_line\":3}]", "", true},
        {"empty list", "[]", "", false},
        {"one boundary", "[{\"title\":\"Budget review\",\"start_line\":0,\"end_line\":11}]",
         "Budget review", false},
        {"only impossible ranges",
         "[{\"title\":\"X\",\"start_line\":50,\"end_line\":60},"
         "{\"title\":\"Y\",\"start_line\":5,\"end_line\":2}]",
         "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A log capture for each case, so the parse-failure check reads only this case's records.
        LogCapture log;
        answer(c.content);
        const auto topics = split(transcriptOf(12, 900));
        ASSERT_EQ(topics.size(), 1);
        EXPECT_EQ(topics[0].title, c.title);
        EXPECT_EQ(topics[0].segments.size(), 12);
        EXPECT_DOUBLE_EQ(topics[0].duration, 900);
        bool logged = false;
        for (const auto &record : log.records())
            logged |= record.level == Log::Level::Error &&
                      record.persistedText.startsWith("JSON parse failed: ");
        EXPECT_EQ(logged, c.logsParseFailure);
    }
}

// Each case gets its own server, so a request count of one shows that split doesn't retry, not
// even on a 429 or a 500.
TEST_F(TopicSplitterTest, RequestFailuresAreThrownAtOnce) {
    const std::pair<LocalHttpServer::Answer, const char *> cases[] = {
        {{500, R"({"error":{"message":"boom"}})"}, "OpenAI API error: HTTP 500"},
        {{429, "{}"}, "OpenAI API rate limited — try again shortly"},
        {{401, "{}"}, "Invalid OpenAI API key"},
        {{200, answerWith("")}, "OpenAI returned an empty response"},
    };
    for (const auto &[reply, message] : cases) {
        SCOPED_TRACE(message);
        LocalHttpServer server;
        server.script("POST", "/v1/chat/completions", {reply});
        TopicSplitter splitter("sk-topic", "gpt-4o", server.baseUrl());
        try {
            runWithClock(splitter.split(transcriptOf(12, 900)), m_clock);
            // Reached only if split returned normally instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const OpenAIStructuringError &error) {
            EXPECT_EQ(error.message(), message);
        }
        EXPECT_EQ(server.requests().size(), 1);
    }
}

} // namespace
