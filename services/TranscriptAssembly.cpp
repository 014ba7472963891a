#include "TranscriptAssembly.h"

#include "Log.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numeric>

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

double overlapSeconds(const ChannelSegment &a, const ChannelSegment &b) {
    return std::max(std::min(a.end, b.end) - std::max(a.start, b.start), 0.0);
}

// The pair test the log's count is made of: more than half of the shorter one overlapped.
bool isCrosstalk(const ChannelSegment &a, const ChannelSegment &b) {
    const double shorter = std::min(a.end - a.start, b.end - b.start);
    return shorter > 0 && overlapSeconds(a, b) / shorter > crosstalkOverlapRatio;
}

// In start order only the later segments that start before k ends can overlap it, so
// each segment meets just its few neighbours.
template <typename Visit>
void forEachLaterStartingWithin(const QList<ChannelSegment> &sorted, qsizetype k, Visit visit) {
    for (qsizetype l = k + 1; l < sorted.size() && sorted[l].start < sorted[k].end; ++l)
        visit(l);
}

// The pairs of copies found, which the log reports; not the number of segments dropped.
// Each segment is paired at most once, with the first unpaired earlier one it echoes.
qsizetype countCrosstalkPairs(const QList<ChannelSegment> &sorted) {
    QSet<qsizetype> paired;
    for (qsizetype k = 0; k < sorted.size(); ++k) {
        if (paired.contains(k))
            continue;
        forEachLaterStartingWithin(sorted, k, [&](qsizetype l) {
            if (!paired.contains(l) && sorted[l].speaker != sorted[k].speaker &&
                isCrosstalk(sorted[k], sorted[l]))
                paired.insert(l);
        });
    }
    return paired.size();
}

// For every segment, the segments of other speakers that share some of its time.
QList<QList<qsizetype>> overlappingOtherSpeakers(const QList<ChannelSegment> &sorted) {
    QList<QList<qsizetype>> neighbours(sorted.size());
    for (qsizetype k = 0; k < sorted.size(); ++k) {
        forEachLaterStartingWithin(sorted, k, [&](qsizetype l) {
            if (sorted[l].speaker != sorted[k].speaker &&
                overlapSeconds(sorted[k], sorted[l]) > 0) {
                neighbours[k].append(l);
                neighbours[l].append(k);
            }
        });
    }
    return neighbours;
}

// Most confident first; at equal confidence the earlier segment counts as the more confident.
QList<qsizetype> byConfidence(const QList<ChannelSegment> &sorted) {
    QList<qsizetype> order(sorted.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return sorted[a].avgConfidence > sorted[b].avgConfidence;
    });
    return order;
}

bool liesWithin(const ChannelSegment &segment, QList<const ChannelSegment *> covers) {
    std::sort(covers.begin(), covers.end(),
              [](const ChannelSegment *a, const ChannelSegment *b) { return a->start < b->start; });
    double coveredUntil = segment.start;
    for (const ChannelSegment *cover : covers) {
        if (cover->start > coveredUntil)
            return false;
        coveredUntil = std::max(coveredUntil, cover->end);
    }
    return coveredUntil >= segment.end;
}

// A segment is only an echo when better copies carry every second of it, one of them
// more than half; anything short of that is kept, since a second heard twice is better
// than speech lost.
bool isEchoOf(const ChannelSegment &segment, const QList<const ChannelSegment *> &betterCopies) {
    const double length = segment.end - segment.start;
    if (length <= 0)
        return false;
    const bool mostlyInOne =
        std::any_of(betterCopies.cbegin(), betterCopies.cend(), [&](const ChannelSegment *copy) {
            return overlapSeconds(segment, *copy) / length > crosstalkOverlapRatio;
        });
    return mostlyInOne && liesWithin(segment, betterCopies);
}

// Decided from the most confident down, so the copies a segment is measured against
// are already known to stay. Returns the kept segments in start order.
QList<ChannelSegment> removeCrosstalk(const QList<ChannelSegment> &sorted) {
    const QList<QList<qsizetype>> neighbours = overlappingOtherSpeakers(sorted);
    // Set as each segment is decided, so only the more confident ones can read true.
    QList<bool> isKept(sorted.size(), false);
    for (const qsizetype k : byConfidence(sorted)) {
        QList<const ChannelSegment *> betterCopies;
        for (const qsizetype other : neighbours[k])
            if (isKept[other])
                betterCopies.append(&sorted[other]);
        isKept[k] = !isEchoOf(sorted[k], betterCopies);
    }
    QList<ChannelSegment> kept;
    for (qsizetype k = 0; k < sorted.size(); ++k)
        if (isKept[k])
            kept.append(sorted[k]);
    return kept;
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

    const QList<ChannelSegment> kept = removeCrosstalk(collected);
    QList<TranscriptSegment> segments;
    segments.reserve(kept.size());
    for (const ChannelSegment &segment : kept)
        segments.append({segment.speaker, segment.text, segment.start, segment.end});
    const QList<TranscriptSegment> merged = TranscriptSegment::mergeConsecutiveSpeakers(segments);
    logger().info("Multichannel assembly: %ld channels → %ld segments (%ld crosstalk segments "
                  "removed)",
                  {channels.size(), merged.size(), countCrosstalkPairs(collected)});
    return {merged, duration, true};
}

} // namespace TranscriptAssembly
