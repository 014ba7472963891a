/*
 * Tests OpenAIStructuringService against a local HTTP server that replays scripted answers, along
 * with the prompt builder, the OpenAI JSON records and the endpoint resolver. Requests run through
 * runWithClock on a ManualClock, so waits between retries advance that clock instead of real time
 * and can be measured in seconds. The server records each request, which lets tests check headers,
 * bodies and the number of attempts. Captured logs are checked for the API key.
 */
#include "OpenAIStructuringService.h"
#include "JsonDecodingError.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "MarkdownPostProcessing.h"
#include "NetworkError.h"
#include "OpenAIRecords.h"
#include "OpenAIStructuringError.h"
#include "ServiceEndpoints.h"
#include "ServiceTestSupport.h"
#include "StructuringPrompt.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace ServiceTestSupport;
using namespace std::chrono_literals;
using Answer = LocalHttpServer::Answer;

namespace {

// A recognisable key, so any log line or error message that repeats it can be found by search.
const QString apiKey = QStringLiteral("sk-test-secret-0815");
const QByteArray route = "/v1/chat/completions";

// Builds a chat-completion answer with one choice. The content is JSON-escaped by encoding it as a
// one-element array and cutting off the brackets, which leaves a quoted string. finishReason is
// inserted unescaped.
QByteArray chatAnswer(const QString &content, const char *finishReason = "stop") {
    return QStringLiteral(R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant",)"
                          R"("content":%1},"finish_reason":"%2"}]})")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact))
                 .mid(1)
                 .chopped(1),
             QLatin1String(finishReason))
        .toUtf8();
}

class OpenAIStructuringServiceTest : public ::testing::Test {
  protected:
    OpenAIStructuringService service() {
        // With 3 as the third argument, the retry cases below see at most three requests.
        return OpenAIStructuringService(apiKey, "gpt-4o", 3, m_clock, m_server.baseUrl());
    }
    QJsonObject lastRequestBody() const {
        // Parses the body of the most recent recorded request, so at least one request must have
        // been made.
        return QJsonDocument::fromJson(m_server.requests().last().body).object();
    }

    ManualClock m_clock;
    LocalHttpServer m_server;
    LogCapture m_log;
};

TEST_F(OpenAIStructuringServiceTest, StructuringSendsThePromptsAndReturnsTheMarkdown) {
    m_server.script("POST", route, {{200, chatAnswer("# Title\n\n## Summary\nText  ")}});
    auto structuring = service();
    const auto note = runWithClock(
        structuring.structure("**Me:** hello", 65.9, std::optional<QString>("Weekly")), m_clock);

    EXPECT_EQ(note.markdown, "# Title\n\n## Summary\nText  ") << "exactly as received";
    EXPECT_FALSE(note.truncated);
    const auto request = m_server.requests().last();
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + apiKey.toUtf8());
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject body = lastRequestBody();
    EXPECT_EQ(body.value("model").toString(), "gpt-4o");
    // Structuring allows 8192 output tokens, against 512 for the session overview below.
    EXPECT_EQ(body.value("max_tokens").toInt(), 8192);
    EXPECT_DOUBLE_EQ(body.value("temperature").toDouble(), 0.3);
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("role").toString(), "system");
    EXPECT_EQ(messages[0].toObject().value("content").toString(),
              StructuringPrompt::systemPrompt());
    EXPECT_EQ(messages[1].toObject().value("content").toString(),
              "Recording duration: 1m 5s\nMeeting title: Weekly\n\nTranscript:\n**Me:** hello");
    // The key travels only in the Authorization header, never in captured log text.
    EXPECT_FALSE(m_log.anyContains(apiKey));
}

TEST_F(OpenAIStructuringServiceTest, UserMessageShowsMinutesAndSecondsAndAnOptionalTitle) {
    // 3725 s stays 62m 5s, with no hours. An empty but present title still writes its line, while
    // nullopt leaves the line out.
    const struct {
        double seconds;
        std::optional<QString> title;
        const char *expected;
    } cases[] = {
        {65.9, std::nullopt, "Recording duration: 1m 5s\n\nTranscript:\nT"},
        {3725, std::nullopt, "Recording duration: 62m 5s\n\nTranscript:\nT"},
        {10, QString(), "Recording duration: 0m 10s\nMeeting title: \n\nTranscript:\nT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StructuringPrompt::userMessage("T", c.seconds, c.title), c.expected);

    const QString prompt = StructuringPrompt::systemPrompt();
    // The length and line count fix the system prompt's text, so any edit to the prompt must
    // update these numbers.
    EXPECT_EQ(prompt.size(), 2859);
    EXPECT_EQ(prompt.split('\n').size(), 46);
    EXPECT_TRUE(prompt.startsWith("You are a note-taking assistant. You receive raw transcripts"));
    EXPECT_TRUE(prompt.endsWith("- Always append a tags comment at the end: <!-- tags: tag1, tag2, "
                                "tag3 -->"));
}

TEST_F(OpenAIStructuringServiceTest, OverviewNumbersTheSummariesAndIsTriedOnce) {
    // Topics are numbered from 1 and separated by blank lines; with no topics the message ends
    // right after its fixed preamble.
    const QString overview = StructuringPrompt::overviewUserMessage({"A", "B", "C"});
    EXPECT_TRUE(overview.endsWith("\n\nTopic 1: A\n\nTopic 2: B\n\nTopic 3: C"));
    EXPECT_TRUE(StructuringPrompt::overviewUserMessage({}).endsWith("nothing else.\n\n"));

    // finish_reason "length" does not fail an overview; the text is returned as received.
    m_server.script("POST", route, {{200, chatAnswer("Overview.", "length")}});
    auto structuring = service();
    EXPECT_EQ(runWithClock(structuring.generateSessionOverview({"A"}), m_clock), "Overview.");
    EXPECT_EQ(lastRequestBody().value("max_tokens").toInt(), 512);
    EXPECT_EQ(lastRequestBody().value("messages").toArray()[0].toObject().value("content"),
              "You are a concise note-taking assistant.");

    // The overview does not retry a 429, so the error comes from the first attempt. The count of 2
    // is the earlier successful request plus this one.
    m_server.script("POST", route, {{429, "{}"}, {200, chatAnswer("late")}});
    EXPECT_THROW(runWithClock(structuring.generateSessionOverview({"A"}), m_clock),
                 OpenAIStructuringError);
    EXPECT_EQ(m_server.requests().size(), 2) << "no second attempt";
}

// Retried cases wait 2 s and then 4 s, so three attempts take 6 s and two take 2 s. A 503 is
// retried when it carries no error record, as with HTML or an empty body, and fails at once when
// it carries one. Dropped connections and bodies cut short are retried the same way.
TEST_F(OpenAIStructuringServiceTest, RetriesFollowTheAnswer) {
    const QByteArray record = R"({"error":{"message":"Overloaded","type":"server_error"}})";
    const Answer dropped{200, chatAnswer("x"), "application/json", 0ms,
                         LocalHttpServer::Delivery::dropConnection};
    const Answer cut{200, chatAnswer("x"), "application/json", 0ms,
                     LocalHttpServer::Delivery::cutShort};
    struct Case {
        const char *name;
        QList<Answer> answers;
        int requests;
        qint64 waited;
        QString error; // empty: the content "ok" is returned
        bool truncated = false;
    };
    // "json" and "network" in the error field stand for a JsonDecodingError or a NetworkError,
    // matched by the catch blocks below; they are not message text. An error record that repeats
    // the key shows <redacted> in its place.
    const Case cases[] = {
        {"429 three times", {{429, "{}"}}, 3, 6, "OpenAI API rate limited — try again shortly"},
        {"503 without an error record",
         {{503, "<html>busy</html>", "text/html"}},
         3,
         6,
         "OpenAI API error: HTTP 503"},
        {"503 then success", {{503, ""}, {200, chatAnswer("ok")}}, 2, 2, ""},
        {"503 with an error record", {{503, record}}, 1, 0, "OpenAI API error: Overloaded"},
        {"400 with an error record",
         {{400, R"({"error":{"message":"Bad"}})"}},
         1,
         0,
         "OpenAI API error: Bad"},
        {"400 not JSON", {{400, "nope", "text/plain"}}, 1, 0, "OpenAI API error: HTTP 400"},
        {"error record echoes the key",
         {{400, R"({"error":{"message":"key )" + apiKey.toUtf8() + R"( is bad"}})"}},
         1,
         0,
         "OpenAI API error: key <redacted> is bad"},
        {"401", {{401, "{}"}}, 1, 0, "Invalid OpenAI API key"},
        {"empty choices",
         {{200, R"({"id":"c","choices":[]})"}},
         1,
         0,
         "OpenAI returned an empty response"},
        {"empty content", {{200, chatAnswer("")}}, 1, 0, "OpenAI returned an empty response"},
        {"200 not JSON", {{200, "<html>"}}, 1, 0, "json"},
        {"200 missing choices", {{200, R"({"id":"c"})"}}, 1, 0, "json"},
        {"200 choices of the wrong type", {{200, R"({"id":"c","choices":{}})"}}, 1, 0, "json"},
        {"connection dropped, then success", {dropped, {200, chatAnswer("ok")}}, 2, 2, ""},
        {"body cut short three times", {cut}, 3, 6, "network"},
        {"cut at the token limit", {{200, chatAnswer("ok", "length")}}, 1, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        LogCapture log;
        server.script("POST", route, c.answers);
        OpenAIStructuringService structuring(apiKey, "gpt-4o", 3, m_clock, server.baseUrl());
        // Read per case, because the shared clock keeps the time added by earlier cases.
        const QDateTime start = m_clock.now();
        try {
            const auto note = runWithClock(structuring.structure("t", 1, std::nullopt), m_clock);
            EXPECT_TRUE(c.error.isEmpty()) << "no error";
            EXPECT_EQ(note.markdown, "ok");
            EXPECT_EQ(note.truncated, c.truncated);
            // A truncated answer is still returned, marked as truncated and logged as an error.
            EXPECT_EQ(log.contains(Log::Level::Error, "OpenAIStructuring",
                                   "OpenAI output truncated (finish_reason=length)"),
                      c.truncated);
        } catch (const OpenAIStructuringError &error) {
            EXPECT_EQ(error.message(), c.error);
        } catch (const JsonDecodingError &) {
            EXPECT_EQ(c.error, "json");
        } catch (const NetworkError &) {
            EXPECT_EQ(c.error, "network");
        }
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(start.secsTo(m_clock.now()), c.waited);
        EXPECT_FALSE(log.anyContains(apiKey));
    }
}

TEST_F(OpenAIStructuringServiceTest, RetryLinesNameTheComingAttempt) {
    // Each log line numbers the attempt about to be made (2/3, then 3/3) with its wait of 2 s or 4
    // s. The server error's detail is logged as <private>.
    m_server.script("POST", route, {{429, "{}"}, {502, ""}, {200, chatAnswer("ok")}});
    auto structuring = service();
    runWithClock(structuring.structure("t", 1, std::nullopt), m_clock);
    EXPECT_EQ(m_log.lines("OpenAIStructuring"),
              QStringList({"OpenAI rate limited — will retry", "OpenAI retry 2/3 after 2.000000s",
                           "OpenAI server error — will retry: <private>",
                           "OpenAI retry 3/3 after 4.000000s"}));
}

TEST(OpenAIRecordsTest, OptionalFieldsAreLeftOutAndReadAsAbsent) {
    // A missing finish_reason is left out of the encoded JSON and a null one decodes as absent.
    // usage is optional, and an error record without a message fails to decode.
    const OpenAIChatChoice choice{0, {"assistant", "x"}, std::nullopt};
    EXPECT_FALSE(choice.toJson().contains("finish_reason"));
    const auto decoded = OpenAIChatResponse::decode(
        R"({"id":"c","choices":[{"index":0,"message":{"role":"a","content":"x"},"finish_reason":null}],
            "usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})");
    EXPECT_FALSE(decoded.choices[0].finish_reason);
    ASSERT_TRUE(decoded.usage);
    EXPECT_EQ(decoded.usage->completion_tokens, 2);
    EXPECT_THROW(OpenAIChatErrorResponse::decode(R"({"error":{"type":"x"}})"), JsonDecodingError);
}

// Odd values a model or a proxy may send: text stays matchable, numbers never wrap.
TEST(OpenAIRecordsTest, OddValuesDecodeSoundlyOrNotAtAll) {
    // A lone surrogate escape still decodes and leaves the tags comment matchable; an index of
    // 2^32 is refused rather than wrapped to 0.
    const struct {
        const char *name;
        QByteArray body;
        bool decodes;
    } cases[] = {
        {"lone surrogate in the answer",
         R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant",)"
         R"("content":"# T\n\nSaid \ud800 here.\n\n<!-- tags: budget -->"}}]})",
         true},
        {"index beyond 32 bits",
         R"({"id":"c","choices":[{"index":4294967296,"message":{"role":"a","content":"x"}}]})",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            EXPECT_THROW(OpenAIChatResponse::decode(c.body), JsonDecodingError);
            continue;
        }
        const QString content = OpenAIChatResponse::decode(c.body).choices.first().message.content;
        EXPECT_EQ(MarkdownPostProcessing::extractTags(content), QStringList{"budget"});
        EXPECT_FALSE(MarkdownPostProcessing::stripTagsComment(content).contains("<!--"));
    }
    // A max_tokens of 2^32 + 4096 would read as 4096 if cut to 32 bits, so the request is refused
    // instead.
    const QJsonObject request{{"model", "gpt-4o"},
                              {"messages", QJsonArray{}},
                              {"max_tokens", 4294967296.0 + 4096},
                              {"temperature", 0.1}};
    EXPECT_THROW(OpenAIChatRequest::fromJson(request), JsonDecodingError);
}

TEST(ServiceEndpointsTest, OverridesMustBeHttpAddresses) {
    const QString fallback = "https://api.example";
    // Overrides are trimmed and lose a trailing slash. An empty value, a non-HTTP scheme or text
    // that is not a URL falls back to the default.
    const std::pair<const char *, const char *> cases[] = {
        {"", "https://api.example"},
        {"  http://127.0.0.1:8080/ ", "http://127.0.0.1:8080"},
        {"https://proxy.local/openai", "https://proxy.local/openai"},
        {"ftp://files", "https://api.example"},
        {"not a url", "https://api.example"},
    };
    for (const auto &[override, expected] : cases)
        EXPECT_EQ(ServiceEndpoints::resolve(override, fallback), expected) << override;
    // The environment variable overrides the OpenAI base URL. It is removed again, so the default
    // is seen afterwards and no later test inherits the override.
    qputenv("TALLOWMERE_OPENAI_BASE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(ServiceEndpoints::openAIBaseUrl(), "http://127.0.0.1:9");
    qunsetenv("TALLOWMERE_OPENAI_BASE_URL");
    EXPECT_EQ(ServiceEndpoints::openAIBaseUrl(), "https://api.openai.com");
    EXPECT_EQ(ServiceEndpoints::assemblyAIBaseUrl(), "https://api.assemblyai.com");
}

} // namespace
