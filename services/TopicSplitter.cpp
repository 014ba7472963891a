/*
 * Splits an assembled transcript into topics. Recordings under ten minutes become one topic
 * without any request. Longer ones are sent as numbered lines to the chat model, and
 * parseBoundaries() reads its JSON array of line ranges, falling back to one range over all lines.
 * makeSegments() then clamps the ranges, gives uncovered lines to a neighbouring topic and
 * rebuilds each topic's segments in line order. Request building, status checks and body decoding
 * come from OpenAIStructuringService, without its retry.
 */
#include "TopicSplitter.h"

#include "HttpExchange.h"
#include "JsonDecodingError.h"
#include "JsonReading.h"
#include "Log.h"
#include "OpenAIRecords.h"
#include "OpenAIStructuringError.h"
#include "OpenAIStructuringService.h"

#include <QStringList>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("TopicSplitter"));
    return instance;
}

// This is 600 seconds, the ten minutes named in the log line of split().
constexpr double singleTopicBelowSeconds = 600;
// This is shorter than the 90-second timeout used for note structuring.
constexpr auto topicTimeout = 60s;

// parseBoundaries catches JsonDecodingError around this call, so one bad element turns the whole
// answer into the fallback.
TopicSplitter::BoundaryResult boundaryFromJson(const QJsonObject &object) {
    return {JsonReading::requiredString(object, QStringLiteral("title")),
            JsonReading::requiredInteger(object, QStringLiteral("start_line")),
            JsonReading::requiredInteger(object, QStringLiteral("end_line"))};
}

// A boundary clamped to the lines that exist; boundaries naming none are dropped.
struct LineRange {
    QString title;
    qint64 start;
    qint64 end;
};

QList<LineRange> usableRanges(const QList<TopicSplitter::BoundaryResult> &boundaries,
                              qsizetype lineCount) {
    QList<LineRange> ranges;
    for (const TopicSplitter::BoundaryResult &boundary : boundaries) {
        // With 10 lines, {-3, 15} becomes {0, 9}, while {12, 14} clamps to {12, 9} and is dropped.
        const qint64 start = std::max<qint64>(boundary.start_line, 0);
        const qint64 end = std::min<qint64>(boundary.end_line, lineCount - 1);
        if (start <= end)
            ranges.append({boundary.title, start, end});
    }
    return ranges;
}

// The topic a line no range covers joins: the nearest one ending before it, else the
// one starting first. Absent when a range covers the line.
std::optional<qsizetype> ownerOfUncovered(const QList<LineRange> &ranges, qint64 line) {
    std::optional<qsizetype> before;
    std::optional<qsizetype> first;
    for (qsizetype t = 0; t < ranges.size(); ++t) {
        const LineRange &range = ranges[t];
        if (range.start <= line && line <= range.end)
            return std::nullopt;
        // Among ranges ending before the line, the one with the largest end wins, and a tie keeps
        // the earlier index.
        if (range.end < line && (!before || range.end > ranges[*before].end))
            before = t;
        if (!first || range.start < ranges[*first].start)
            first = t;
    }
    return before ? before : first;
}

QString withoutFences(QString answer) {
    // Fences are removed wherever they occur, not only at the ends, so a fenced answer around
    // "[...]" becomes "[...]".
    answer.remove(QStringLiteral("```json"));
    answer.remove(QStringLiteral("```"));
    return answer.trimmed();
}

} // namespace

TopicSplitter::TopicSplitter(QString apiKey, QString model, QString baseUrl)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
    , m_baseUrl(std::move(baseUrl))
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

QString TopicSplitter::topicPrompt() {
    return QString::fromUtf8(
        R"PROMPT(You identify topic boundaries in meeting transcripts. Given numbered transcript lines, return a JSON array of topic segments. Each segment has a short title, start_line, and end_line (inclusive, 0-indexed). Every line must belong to exactly one segment. Segments must be contiguous and non-overlapping. IMPORTANT: Prefer FEWER, LARGER topics. Only split when there is a completely distinct subject change. A single conversation that meanders slightly is still ONE topic. Each topic should cover at least 3-5 minutes of content. Never create a segment shorter than 1 minute. If in doubt, do NOT split — return a single topic. Return ONLY the JSON array, no other text.)PROMPT");
}

QString TopicSplitter::numberedLines(const QList<TranscriptSegment> &segments) {
    QStringList lines;
    lines.reserve(segments.size());
    // Line numbers start at 0 to match the prompt's 0-indexed lines, while speakers are shown from
    // 1, as in "0: [Speaker 1] Hello".
    for (qsizetype i = 0; i < segments.size(); ++i)
        lines.append(
            QStringLiteral("%1: [Speaker %2] ").arg(i).arg(qint64(segments[i].speaker) + 1) +
            segments[i].text);
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QList<TopicSplitter::TopicSegment>>
TopicSplitter::split(AssembledTranscript transcript) {
    // duration is in seconds; this short path makes no request and leaves the title empty.
    if (transcript.duration < singleTopicBelowSeconds) {
        logger().info("Transcript < 10min (%.0fs) — single topic", {transcript.duration});
        co_return QList<TopicSegment>{{QString(), transcript.segments, transcript.duration}};
    }
    const QString lines = numberedLines(transcript.segments);
    const QList<BoundaryResult> boundaries =
        co_await requestBoundaries(lines, transcript.segments.size());
    // With a single boundary its title is kept, but its range is ignored and every segment goes
    // into the one topic.
    if (boundaries.size() < 2) {
        logger().info("LLM found single topic");
        const QString title = boundaries.isEmpty() ? QString() : boundaries.first().title;
        co_return QList<TopicSegment>{{title, transcript.segments, transcript.duration}};
    }
    logger().info("LLM split into %ld topics", {boundaries.size()});
    QList<TopicSegment> topics = makeSegments(boundaries, transcript.segments);
    if (topics.isEmpty()) // every boundary named lines that do not exist
        topics.append({QString(), transcript.segments, transcript.duration});
    co_return topics;
}

QList<TopicSplitter::BoundaryResult> TopicSplitter::parseBoundaries(const QString &answer,
                                                                    qsizetype lineCount) {
    // This is one untitled range over every line, for example 0 to 119 for 120 lines.
    const QList<BoundaryResult> fallback{{QString(), 0, lineCount - 1}};
    QList<BoundaryResult> boundaries;
    try {
        const QJsonArray array = JsonReading::parseArray(withoutFences(answer).toUtf8());
        for (qsizetype i = 0; i < array.size(); ++i)
            boundaries.append(
                boundaryFromJson(JsonReading::objectElement(array, i, QStringLiteral("topics"))));
    } catch (const JsonDecodingError &error) {
        logger().error("JSON parse failed: %{public}s", {error.message()});
        return fallback;
    }
    // An empty array also gives the fallback, so the result always holds at least one boundary.
    return boundaries.isEmpty() ? fallback : boundaries;
}

QCoro::Task<QList<TopicSplitter::BoundaryResult>>
TopicSplitter::requestBoundaries(QString lines, qsizetype lineCount) {
    // The temperature is lower than the note request's 0.3, and the user text states the range,
    // for example "There are 120 lines (0 to 119)."
    const OpenAIChatRequest request{
        m_model,
        {{QStringLiteral("system"), topicPrompt()},
         {QStringLiteral("user"), QStringLiteral("Split this transcript into topics. There are %1 "
                                                 "lines (0 to %2).\n\n")
                                          .arg(lineCount)
                                          .arg(lineCount - 1) +
                                      lines}},
        4096,
        0.1};
    const QByteArray body = request.encoded();
    const QString answer = co_await sendChatRequest(body);
    co_return parseBoundaries(answer, lineCount);
}

QCoro::Task<QString> TopicSplitter::sendChatRequest(QByteArray body) {
    const QNetworkRequest request =
        OpenAIStructuringService::chatRequest(m_baseUrl, m_apiKey, topicTimeout);
    const HttpExchange::Response response = co_await HttpExchange::post(*m_network, request, body);
    const int status = OpenAIStructuringService::answerStatus(response);
    if (status != 200) // the body is not read, unlike in note structuring
        throw OpenAIStructuringError::requestFailed(QStringLiteral("HTTP %1").arg(status));
    // decodedAnswer throws emptyResponse when there is no first choice or that choice has no
    // content, so first() below is reached only when a first choice exists.
    const OpenAIChatResponse decoded = OpenAIStructuringService::decodedAnswer(response.body);
    if (decoded.usage)
        logger().info("Topic split tokens — prompt: %ld, completion: %ld",
                      {decoded.usage->prompt_tokens, decoded.usage->completion_tokens});
    co_return decoded.choices.first().message.content;
}

QList<TopicSplitter::TopicSegment>
TopicSplitter::makeSegments(const QList<BoundaryResult> &boundaries,
                            const QList<TranscriptSegment> &segments) {
    const QList<LineRange> ranges = usableRanges(boundaries, segments.size());
    // lines[t] collects the line indices of ranges[t]: first its own span, then any lines assigned
    // to it.
    QList<QList<qint64>> lines(ranges.size());
    for (qsizetype t = 0; t < ranges.size(); ++t)
        for (qint64 line = ranges[t].start; line <= ranges[t].end; ++line)
            lines[t].append(line);
    // With no usable ranges no line gets an owner and the result is empty, which split() replaces
    // with one untitled topic.
    for (qint64 line = 0; line < segments.size(); ++line)
        if (const std::optional<qsizetype> owner = ownerOfUncovered(ranges, line))
            lines[*owner].append(line);

    QList<TopicSegment> topics;
    for (qsizetype t = 0; t < ranges.size(); ++t) {
        std::sort(lines[t].begin(), lines[t].end());
        QList<TranscriptSegment> topicSegments;
        for (const qint64 line : lines[t])
            topicSegments.append(segments[line]);
        // Each kept range has at least one line, so first() and last() exist. The duration runs
        // from the first start to the last end, with any gaps between lines included.
        const double duration = topicSegments.last().endTime - topicSegments.first().startTime;
        topics.append({ranges[t].title, topicSegments, duration});
    }
    return topics;
}
