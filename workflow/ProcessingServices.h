#pragma once

#include "AssemblyAITranscriptionService.h"
#include "AudioCompressor.h"
#include "Clock.h"
#include "OpenAIStructuringService.h"
#include "TopicSplitter.h"

#include <QString>
#include <QStringList>

#include <memory>

template <typename T> using ServicePointer = std::unique_ptr<T>;

// Makes the service objects a recording's processing uses, each for one use, with the
// keys read when the recording stopped. A small value copied into every job, so a job
// never depends on the object that started it.
class ProcessingServices final {
  public:
    static inline const QString structuringModel = QStringLiteral("gpt-4o");
    static constexpr int structuringRetries = 3;

    // The real services (or the addresses the environment names).
    explicit ProcessingServices(Clock &clock);
    ProcessingServices(Clock &clock, QString assemblyAIBaseUrl, QString openAIBaseUrl,
                       AudioCompressor::Options compression = {});

    ServicePointer<AssemblyAITranscriptionService>
    transcription(const QString &apiKey, const QStringList &speechModels) const;
    ServicePointer<OpenAIStructuringService> structuring(const QString &apiKey) const;
    ServicePointer<TopicSplitter> topicSplitter(const QString &apiKey) const;

    Clock &clock() const { return *m_clock; }

  private:
    Clock *m_clock;
    QString m_assemblyAIBaseUrl;
    QString m_openAIBaseUrl;
    AudioCompressor::Options m_compression;
};
