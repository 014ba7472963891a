#include "TranscriptAssembly.h"

#include "Log.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace TranscriptAssembly {
namespace {

const Logger &logger() {
    static const Logger instance(QStringLiteral("AssemblyAITranscription"));
    return instance;
}

constexpr double maxWordGapSeconds = 1.5;
constexpr double crosstalkOverlapRatio = 0.5;

double seconds(qint64 milliseconds) {
    return double(milliseconds) / 1000.0;
}

struct ChannelSegment {
    int speaker;
    QString text;
    double start;
    double end;
    double avgConfidence;
};

class WordGroup {
  public:
    WordGroup(const AssemblyAIWord &word, const QString &text)
        : m_text(text)
        , m_start(seconds(word.start))
        , m_end(seconds(word.end))
        , m_confidenceSum(word.confidence) {}

    double end() const { return m_end; }
    void add(const AssemblyAIWord &word, const QString &text) {
        m_text += QLatin1Char(' ') + text;
        m_end = seconds(word.end);
        m_confidenceSum += word.confidence;
        ++m_wordCount;
    }
    ChannelSegment close(int speaker) const {
        return {speaker, m_text, m_start, m_end, m_confidenceSum / m_wordCount};
    }

  private:
    QString m_text;
    double m_start;
    double m_end;
    double m_confidenceSum;
    int m_wordCount = 1;
};

void groupChannelWords(const AssemblyAIChannel &channel, int speaker,
                       QList<ChannelSegment> &collected) {
    std::optional<WordGroup> group;
    for (const AssemblyAIWord &word : channel.words) {
        const QString text = word.text.trimmed();
        if (text.isEmpty())
            continue;
        const double gap = group ? seconds(word.start) - group->end() : 0;
        if (group && gap <= maxWordGapSeconds) {
            group->add(word, text);
            continue;
        }
        if (group)
            collected.append(group->close(speaker));
        group.emplace(word, text);
    }
    if (group)
        collected.append(group->close(speaker));
}

bool isCrosstalk(const ChannelSegment &a, const ChannelSegment &b) {
    const double shorter = std::min(a.end - a.start, b.end - b.start);
    if (shorter <= 0)
        return false;
    const double overlap = std::max(std::min(a.end, b.end) - std::max(a.start, b.start), 0.0);
    return overlap / shorter > crosstalkOverlapRatio;
}

// Of two copies of one speech the more confident wins; at equal confidence the earlier.
bool beats(const QList<ChannelSegment> &sorted, qsizetype winner, qsizetype loser) {
    const ChannelSegment &a = sorted[winner];
    const ChannelSegment &b = sorted[loser];
    return a.speaker != b.speaker && isCrosstalk(a, b) &&
           (a.avgConfidence > b.avgConfidence ||
            (a.avgConfidence == b.avgConfidence && winner < loser));
}

// A segment of the group goes only when it loses to one it overlaps itself, so speech
// that merely shares a partner with a better copy of something else is kept.
QList<ChannelSegment> groupSurvivors(const QList<ChannelSegment> &sorted,
                                     const QList<qsizetype> &group) {
    QList<ChannelSegment> survivors;
    for (const qsizetype member : group) {
        const bool loses = std::any_of(group.cbegin(), group.cend(), [&](qsizetype other) {
            return beats(sorted, other, member);
        });
        if (!loses)
            survivors.append(sorted[member]);
    }
    return survivors;
}

// Keeps the more confident copy of speech heard on both channels, in the earlier
// segment's place. Returns the survivors and the number of pairs found.
std::pair<QList<ChannelSegment>, qsizetype> removeCrosstalk(const QList<ChannelSegment> &sorted) {
    QSet<qsizetype> taken;
    QList<ChannelSegment> result;
    qsizetype crosstalkCount = 0;
    for (qsizetype k = 0; k < sorted.size(); ++k) {
        if (taken.contains(k))
            continue;
        const ChannelSegment &current = sorted[k];
        QList<qsizetype> group{k};
        for (qsizetype l = k + 1; l < sorted.size(); ++l) {
            if (taken.contains(l))
                continue;
            const ChannelSegment &other = sorted[l];
            if (current.end <= other.start)
                break;
            if (other.speaker == current.speaker || !isCrosstalk(current, other))
                continue;
            group.append(l);
            taken.insert(l);
        }
        crosstalkCount += group.size() - 1;
        result += groupSurvivors(sorted, group);
    }
    return {result, crosstalkCount};
}

} // namespace

QList<TranscriptSegment> assembleFromUtterances(const AssemblyAITranscriptResponse &record) {
    if (!record.utterances)
        return {};
    QHash<QString, int> speakerNumbers;
    QList<TranscriptSegment> segments;
    for (const AssemblyAIUtterance &utterance : *record.utterances) {
        const QString text = utterance.text.trimmed();
        if (text.isEmpty())
            continue;
        const auto known = speakerNumbers.constFind(utterance.speaker);
        const int speaker =
            known != speakerNumbers.cend()
                ? *known
                : *speakerNumbers.insert(utterance.speaker, int(speakerNumbers.size()));
        segments.append({speaker, text, seconds(utterance.start), seconds(utterance.end)});
    }
    return TranscriptSegment::mergeConsecutiveSpeakers(segments);
}

int channelIndex(const QString &label, const QList<AssemblyAIChannel> &channels) {
    QString digits;
    for (const QChar c : label)
        if (c.isDigit())
            digits += QChar(char16_t(u'0' + c.digitValue()));
    bool fits = false;
    const qlonglong number = digits.toLongLong(&fits);
    if (fits)
        return int(std::clamp<qlonglong>(number - 1, INT_MIN, INT_MAX));
    for (qsizetype i = 0; i < channels.size(); ++i) {
        if (channels[i].channel_label == label) {
            logger().error("Unexpected channel label '%{public}s' — using array index %ld",
                           {label, i});
            return int(i);
        }
    }
    return 0;
}

AssembledTranscript assembleMultichannel(const AssemblyAITranscriptResponse &record,
                                         double duration) {
    if (!record.channels || record.channels->isEmpty()) {
        logger().error("Multichannel response has no channels — falling back to utterance "
                       "assembly");
        return {assembleFromUtterances(record), duration, false};
    }
    const QList<AssemblyAIChannel> &channels = *record.channels;
    for (const AssemblyAIChannel &channel : channels)
        logger().info("AssemblyAI channel: %{public}s — %ld words",
                      {channel.channel_label, channel.words.size()});

    QList<ChannelSegment> collected;
    for (const AssemblyAIChannel &channel : channels)
        groupChannelWords(channel, channelIndex(channel.channel_label, channels), collected);
    std::stable_sort(
        collected.begin(), collected.end(),
        [](const ChannelSegment &a, const ChannelSegment &b) { return a.start < b.start; });

    const auto [survivors, crosstalkCount] = removeCrosstalk(collected);
    QList<TranscriptSegment> segments;
    segments.reserve(survivors.size());
    for (const ChannelSegment &segment : survivors)
        segments.append({segment.speaker, segment.text, segment.start, segment.end});
    const QList<TranscriptSegment> merged = TranscriptSegment::mergeConsecutiveSpeakers(segments);
    logger().info("Multichannel assembly: %ld channels → %ld segments (%ld crosstalk segments "
                  "removed)",
                  {channels.size(), merged.size(), crosstalkCount});
    return {merged, duration, true};
}

} // namespace TranscriptAssembly
