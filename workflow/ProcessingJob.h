#pragma once

#include "AssembledTranscript.h"
#include "MeetingEvent.h"
#include "MeetingSegment.h"
#include "ProcessingServices.h"
#include "ProcessingStage.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Turns one stopped manual recording into notes in the day's document: transcribes it,
// divides it among the meetings it overlapped, structures each part and saves it. Reports
// once through its completion callback. Main thread.
class ProcessingJob final : public QObject {
    Q_OBJECT

  public:
    // A copy of everything the processing needs, taken when the recording stopped.
    struct Inputs {
        QString audioURL;
        QString openAIAPIKey;
        QString assemblyAIAPIKey;
        QStringList speechModels;
        std::optional<QString> speakerName; // absent when none is stored
        QString saveLocation;
        bool keepAudioEnabled = false;
        QDateTime recordingDate;
        std::optional<MeetingEvent> activeMeeting;
        bool isTempAudio = false;
        int channelCount = 1;
        QList<MeetingEvent> allMeetings;
    };
    // The day's document that received the notes (or the kept recording when there was
    // no speech), absent when nothing was saved; and the note's title.
    using CompletionCallback =
        std::function<void(std::optional<QString> noteURL, std::optional<QString> title)>;

    ProcessingJob(Inputs inputs, ProcessingServices services);

    const QUuid &id() const { return m_id; }
    ProcessingStage stage() const { return m_stage; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const Inputs &inputs() const { return m_inputs; }
    void setOnComplete(CompletionCallback callback) { m_onComplete = std::move(callback); }
    // The calendar is asked while the job waits to run; set before run().
    void setAllMeetings(QList<MeetingEvent> meetings) {
        m_inputs.allMeetings = std::move(meetings);
    }

    // Never throws; calls the completion callback once on every path.
    QCoro::Task<void> run();

    // The user-facing text of a failed transcription.
    static QString transcriptionFailureMessage(const std::exception &error);

  Q_SIGNALS:
    void stageChanged();
    void errorMessageChanged();

  private:
    struct Outcome {
        std::optional<QString> location;
        std::optional<QString> title;
        bool everythingSaved = false;
    };

    QCoro::Task<void> process();
    QCoro::Task<Outcome> structureSingle(AssembledTranscript transcript,
                                         std::optional<MeetingEvent> meeting);
    QCoro::Task<Outcome> structureMeetings(QList<MeetingSegment> meetings);
    std::optional<QString> saveStructuredNote(const OpenAIStructuringService::StructuredNote &note,
                                              const AssembledTranscript &transcript,
                                              const std::optional<MeetingEvent> &meeting,
                                              std::optional<QString> *title);
    std::optional<QString> saveFallback(const AssembledTranscript &transcript,
                                        const std::optional<MeetingEvent> &meeting);
    QCoro::Task<void> endWithoutNote(std::optional<QString> message);
    QCoro::Task<void> finish(Outcome outcome);
    QCoro::Task<void> keepRecording();
    void cleanupTempAudio();
    void setStage(ProcessingStage stage);
    void setErrorMessage(const QString &message);
    void complete(const std::optional<QString> &location, const std::optional<QString> &title);

    QUuid m_id = QUuid::createUuid();
    ProcessingStage m_stage = ProcessingStage::transcribing;
    std::optional<QString> m_errorMessage;
    Inputs m_inputs;
    ProcessingServices m_services;
    CompletionCallback m_onComplete;
};
