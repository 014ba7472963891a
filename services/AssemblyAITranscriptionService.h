#pragma once

#include "AssemblyAIRecords.h"
#include "AudioCompressor.h"
#include "Cancellation.h"
#include "Clock.h"
#include "HttpExchange.h"
#include "ServiceEndpoints.h"
#include "TranscriptionService.h"

#include <QNetworkAccessManager>
#include <QStringList>

#include <functional>
#include <memory>

// Turns one recording into a transcript through AssemblyAI: trims silence, compresses,
// uploads, submits, polls and assembles, and removes its temporary files. One object
// per transcription; runs on the GUI thread and moves the file work to the pool.
class AssemblyAITranscriptionService final : public TranscriptionService {
  public:
    // Names the folder the trimmed and compressed copies go to; it may throw
    // std::system_error, which fails the transcription. Empty: beside the recording.
    using CopyFolder = std::function<QString()>;

    AssemblyAITranscriptionService(
        QString apiKey, QStringList speechModels, Clock &clock,
        QString baseUrl = QString::fromLatin1(ServiceEndpoints::defaultAssemblyAIBaseUrl),
        AudioCompressor::Options compression = {}, CopyFolder copyFolder = {});

    const int maxRetries = 3;

    QCoro::Task<AssembledTranscript> transcribe(QString audioPath, int channelCount) override;
    // The polling sleep ends at once when `cancellation` is cancelled.
    QCoro::Task<AssembledTranscript> transcribe(QString audioPath, int channelCount,
                                                CancellationToken cancellation);

    QCoro::Task<QString> upload(QString filePath);
    QCoro::Task<QString> submitTranscription(QString audioUrl, bool multichannel);
    QCoro::Task<AssemblyAITranscriptResponse> pollTranscript(QString id,
                                                             CancellationToken cancellation = {});

    // The poll address: the id is one percent-encoded path segment. Throws
    // invalidResponse for an id that cannot name a transcript.
    QString pollPath(const QString &id) const;

  private:
    using Attempt = std::function<QCoro::Task<HttpExchange::Response>()>;
    QCoro::Task<HttpExchange::Response> exchangeWithRetry(Attempt attempt);
    QNetworkRequest request(const QString &path, std::chrono::milliseconds timeout) const;
    QString bodyText(const QByteArray &body) const;

    QString m_apiKey;
    QStringList m_speechModels;
    Clock &m_clock;
    QString m_baseUrl;
    AudioCompressor::Options m_compression;
    CopyFolder m_copyFolder;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
