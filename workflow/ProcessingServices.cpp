/*
 * Builds a new service object on each call, passing the shared clock and that provider's base URL.
 * Transcription also gets the compression options and the private temp directory function. The
 * one-clock constructor takes its URLs from ServiceEndpoints, while the longer one accepts any.
 * m_clock points at a Clock held elsewhere, so that Clock must outlive every copy.
 */
#include "ProcessingServices.h"

#include "PrivateTempDirectory.h"
#include "ServiceEndpoints.h"

ProcessingServices::ProcessingServices(Clock &clock)
    : ProcessingServices(clock, ServiceEndpoints::assemblyAIBaseUrl(),
                         ServiceEndpoints::openAIBaseUrl()) {}

ProcessingServices::ProcessingServices(Clock &clock, QString assemblyAIBaseUrl,
                                       QString openAIBaseUrl, AudioCompressor::Options compression)
    : m_clock(&clock)
    , m_assemblyAIBaseUrl(std::move(assemblyAIBaseUrl))
    , m_openAIBaseUrl(std::move(openAIBaseUrl))
    , m_compression(std::move(compression)) {}

ServicePointer<AssemblyAITranscriptionService>
ProcessingServices::transcription(const QString &apiKey, const QStringList &speechModels) const {
    // Copies of a kept recording stay out of the notes folder: after a crash only the
    // private folder is cleaned.
    return std::make_unique<AssemblyAITranscriptionService>(apiKey, speechModels, *m_clock,
                                                            m_assemblyAIBaseUrl, m_compression,
                                                            &PrivateTempDirectory::path);
}

ServicePointer<OpenAIStructuringService>
ProcessingServices::structuring(const QString &apiKey) const {
    // Only the key varies per call; the model name and retry count are the class's fixed values.
    return std::make_unique<OpenAIStructuringService>(apiKey, structuringModel, structuringRetries,
                                                      *m_clock, m_openAIBaseUrl);
}

ServicePointer<TopicSplitter> ProcessingServices::topicSplitter(const QString &apiKey) const {
    return std::make_unique<TopicSplitter>(apiKey, structuringModel, m_openAIBaseUrl);
}
