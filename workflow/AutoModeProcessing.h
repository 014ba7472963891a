#pragma once

#include "AssembledTranscript.h"
#include "CalendarService.h"
#include "MeetingSegment.h"
#include "ProcessingServices.h"
#include "TopicSplitter.h"

#include <QDateTime>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// What happens to a stopped auto recording: transcription, the word gate, one note per
// calendar meeting it overlapped, or else topic notes; failures are only logged. Several
// runs may overlap; each works on its own copy. Main thread.
class AutoModeProcessing final {
  public:
    static constexpr int minimumWordCount = 20;

    // The copy the controller takes when a recording stops.
    struct Recording {
        std::optional<QString> audioURL;
        QDateTime recordingDate;
        QString openAIAPIKey;
        QString assemblyAIAPIKey;
        QStringList speechModels;
        QString speakerName; // empty when none is set
        std::optional<QString> saveLocation;
        std::optional<QString> tempAudioURL; // deleted at every ending
        int channelCount = 1;
    };

    AutoModeProcessing(std::shared_ptr<CalendarService> calendarService,
                       ProcessingServices services);

    QCoro::Task<void> processAutoRecording(Recording recording);

    // One note per meeting. True when every note was written.
    QCoro::Task<bool> processMeetingSegments(QList<MeetingSegment> meetings,
                                             QDateTime recordingDate, QString openAIAPIKey,
                                             std::optional<QString> speakerName,
                                             QString saveLocation);

    // One note for a single topic, one session note for several. `whole` is the assembled
    // transcript the topics were cut from. True when the note was written.
    QCoro::Task<bool> processTopics(QList<TopicSplitter::TopicSegment> topics,
                                    AssembledTranscript whole, QDateTime recordingDate,
                                    QString openAIAPIKey, std::optional<QString> speakerName,
                                    QString saveLocation);

    // Words counted at spaces only.
    static int wordCount(const QList<TranscriptSegment> &segments);

  private:
    struct TopicResult;

    QCoro::Task<bool> transcribeAndSave(const Recording &recording);
    QCoro::Task<QList<TopicSplitter::TopicSegment>> splitTopics(const AssembledTranscript &whole,
                                                                const QString &openAIAPIKey);
    QCoro::Task<std::optional<QString>> sessionOverview(OpenAIStructuringService &structuring,
                                                        const QList<TopicResult> &results);

    std::shared_ptr<CalendarService> m_calendarService;
    ProcessingServices m_services;
};
