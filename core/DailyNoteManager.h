#pragma once

#include "MeetingEvent.h"
#include "TranscriptSegment.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One markdown document per day in the notes folder, named by the recording's start
// date, with one section per saved note, and the folder's index.md. Stateless; GUI
// thread only. The append operations return the document's path, or absent when the
// note could not be written to it.
class DailyNoteManager final {
  public:
    DailyNoteManager() = delete;

    struct StructuredNote {
        QString content;              // post-processed model markdown
        std::optional<QString> title; // absent: "Recording — h:mm a"
        QList<TranscriptSegment> segments;
        bool multichannel = false;
        QStringList tags;
        std::optional<QString> status; // "complete" is not shown
        double duration = 0;           // seconds
        std::optional<MeetingEvent> meeting;
        QDateTime date; // the recording's start: chooses the day
        std::optional<QString> speakerName;
        QString folder;
        bool isAuto = false;
    };

    struct FallbackTranscript {
        QList<TranscriptSegment> segments;
        bool multichannel = false;
        QDateTime date;
        std::optional<QString> speakerName;
        QString folder;
        std::optional<MeetingEvent> meeting;
        bool isAuto = false;
        double duration = 0;
    };

    struct MultiTopicSession {
        QString title;
        std::optional<QString> sessionSummary;
        QString topicsMarkdown;
        QString fullTranscript;
        double duration = 0;
        int speakerCount = 0;
        QStringList tags;
        std::optional<MeetingEvent> meeting;
        QDateTime date;
        QString folder;
        bool truncated = false;
    };

    static std::optional<QString> appendStructuredNote(const StructuredNote &note);
    // Absent at once, writing nothing, when there are no segments.
    static std::optional<QString> appendFallbackTranscript(const FallbackTranscript &transcript);
    static std::optional<QString> appendMultiTopicSession(const MultiTopicSession &session);

    // Drops the first "# " line and moves "##" and "###" headings one level down.
    static QString demoteHeadings(const QString &markdown);
    // Body of the first "## <name>…" section; absent when missing or empty.
    static std::optional<QString> extractSection(const QString &name, const QString &markdown);
    // First sentence, or at most 200 characters cut at a space.
    static std::optional<QString> oneLineSummary(const QString &text);
    // One-line summary of the "## Summary" (else "## Session Summary") section.
    static std::optional<QString> summaryText(const QString &markdown);

    // Lists a saved note in the folder's index.md under its day. Failures are logged.
    static void updateIndex(const QString &title, const std::optional<QString> &summary,
                            const QDateTime &date, const QString &folder, double duration);

    struct MetadataLine {
        QDateTime date;
        double duration = 0;
        int speakerCount = 0;
        std::optional<MeetingEvent> meeting;
        QStringList tags;
        std::optional<QString> status;
        bool isAuto = false;
    };
    // "*3:07 PM · 12m 40s · 2 speakers · …*"
    static QString metadataLine(const MetadataLine &metadata);

    static QString dailyFileName(const QDateTime &date);
    static QString defaultTitle(const QDateTime &date);

  private:
    struct Section {
        QString title;
        QString text; // without the leading blank line
        std::optional<QString> indexSummary;
    };
    static std::optional<QString> appendSection(const Section &section, const QDateTime &date,
                                                const QString &folder, double duration);
    static bool createDailyDocIfNeeded(const QString &path, const QDateTime &date);
    static bool append(const QString &text, const QString &path);
};
