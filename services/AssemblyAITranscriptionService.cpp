/*
 * Drives one AssemblyAI transcription of a local recording. transcribe trims silence on the thread
 * pool, compresses the result, then calls upload, submitTranscription and pollTranscript in that
 * order on the shared QNetworkAccessManager, and assembles segments from the completed record.
 * upload and submitTranscription send through exchangeWithRetry, which repeats transport failures,
 * 429 and 5xx answers with doubling waits. Polling loops on its own at a fixed interval under an
 * overall time limit. Intermediate files are removed on success, and also when compression,
 * upload, submit or polling throws.
 */
#include "AssemblyAITranscriptionService.h"

#include "AssemblyAITranscriptionError.h"
#include "AudioPreprocessor.h"
#include "JsonReading.h"
#include "Log.h"
#include "NetworkError.h"
#include "OperationCancelledError.h"
#include "TranscriptAssembly.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <system_error>

using namespace std::chrono_literals;

namespace {

// The function-local static builds the logger once, on first use, and shares it across calls.
const Logger &logger() {
    static const Logger instance(QStringLiteral("AssemblyAITranscription"));
    return instance;
}

// Transfer time-outs handed to each request: 300 s for the upload, 30 s for submit and for every
// single poll.
constexpr auto uploadTimeout = 300s;
constexpr auto requestTimeout = 30s;
constexpr auto pollInterval = 3s;
// Each poll iteration sleeps 3 s first and the loop stops once 600 s have passed since polling
// began, so at most 200 polls are made.
constexpr auto pollLimit = 600s;
// Total tries including the first; between them the waits are 2 s and then 4 s.
constexpr int attemptCount = 3;

// For example 503 and 429 are retried, while 400 or 404 go straight back to the caller to
// interpret.
bool isRetriedStatus(int status) {
    return status == 429 || (status >= 500 && status <= 599);
}

// Runs the blocking trim on the pool; its exception comes back to the caller's thread.
QCoro::Task<AudioPreprocessor::PreprocessedAudio> trimOnPool(const QString &path,
                                                             const QString &copyFolder) {
    using Outcome =
        std::pair<std::optional<AudioPreprocessor::PreprocessedAudio>, std::exception_ptr>;
    // The lambda copies path and copyFolder so the pool thread owns its strings. Any exception is
    // caught there and carried back as an exception_ptr, so it keeps its original type, for
    // example std::system_error.
    const auto trim = [path, copyFolder]() -> Outcome {
        try {
            return {AudioPreprocessor::trimSilence(path, copyFolder), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    };
    const Outcome outcome = co_await QtConcurrent::run(trim);
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    // first is filled whenever second is null, so the dereference only runs after a successful
    // trim.
    co_return *outcome.first;
}

// For example {a, b} becomes ["a", "b"]; the result is only used in a log line.
QString bracketedList(const QStringList &items) {
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

AssemblyAITranscriptionService::AssemblyAITranscriptionService(QString apiKey,
                                                               QStringList speechModels,
                                                               Clock &clock, QString baseUrl,
                                                               AudioCompressor::Options compression,
                                                               CopyFolder copyFolder)
    : m_apiKey(std::move(apiKey))
    , m_speechModels(std::move(speechModels))
    , m_clock(clock)
    , m_baseUrl(std::move(baseUrl))
    , m_compression(std::move(compression))
    , m_copyFolder(std::move(copyFolder))
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

QCoro::Task<AssembledTranscript> AssemblyAITranscriptionService::transcribe(QString audioPath,
                                                                            int channelCount) {
    co_return co_await transcribe(std::move(audioPath), channelCount, CancellationToken());
}

QCoro::Task<AssembledTranscript>
AssemblyAITranscriptionService::transcribe(QString audioPath, int channelCount,
                                           CancellationToken cancellation) {
    // The callback can throw before any work starts; without one, copies go into the recording's
    // own directory.
    const QString copyFolder = m_copyFolder ? m_copyFolder() : QFileInfo(audioPath).absolutePath();
    const AudioPreprocessor::PreprocessedAudio preprocessed =
        co_await trimOnPool(audioPath, copyFolder);
    // A url different from audioPath marks a trimmed copy, which is then added to the files this
    // method removes.
    const bool wasTrimmed = preprocessed.url != audioPath;

    logger().info("Compressing WAV before AssemblyAI upload...");
    QString compressed;
    // Named, not a temporary: GCC 12 mishandles temporaries inside co_await expressions.
    const AudioCompressor::Request request{preprocessed.url, channelCount, copyFolder,
                                           preprocessed.quietFrames};
    // If compression fails, only the trimmed copy exists yet, so only that copy is removed before
    // rethrowing.
    try {
        compressed = co_await AudioCompressor::compress(request, m_clock, m_compression);
    } catch (...) {
        if (wasTrimmed)
            AudioCompressor::cleanup({preprocessed.url});
        throw;
    }
    // From here on, both the compressed file and any trimmed copy are removed whether the network
    // steps succeed or throw.
    QStringList temporaryFiles{compressed};
    if (wasTrimmed)
        temporaryFiles.append(preprocessed.url);

    AssemblyAITranscriptResponse record;
    try {
        const QString uploadUrl = co_await upload(compressed);
        // More than one channel asks AssemblyAI for per-channel transcription.
        const QString transcriptId = co_await submitTranscription(uploadUrl, channelCount > 1);
        record = co_await pollTranscript(transcriptId, cancellation);
    } catch (...) {
        AudioCompressor::cleanup(temporaryFiles);
        throw;
    }

    // Per-channel assembly runs only when the recording has several channels and the answer
    // carries channels. For example, a stereo recording whose record lacks channels falls back to
    // utterances with multichannelLabeled false.
    AssembledTranscript transcript =
        channelCount > 1 && record.channels
            ? TranscriptAssembly::assembleMultichannel(record, preprocessed.originalDuration)
            : AssembledTranscript{TranscriptAssembly::assembleFromUtterances(record),
                                  preprocessed.originalDuration, false};
    // The heard speech comes from the trim analysis, not from the transcript.
    transcript.speechHeard = preprocessed.speechDuration;
    logger().info("AssemblyAI transcription complete — %ld segments, multichannel: %{bool}d",
                  {transcript.segments.size(), transcript.multichannelLabeled});
    AudioCompressor::cleanup(temporaryFiles);
    co_return transcript;
}

QNetworkRequest AssemblyAITranscriptionService::request(const QString &path,
                                                        std::chrono::milliseconds timeout) const {
    QNetworkRequest request =
        HttpExchange::makeRequest(QStringLiteral("AssemblyAI"), m_baseUrl, path, timeout);
    // The raw key is sent without any scheme prefix.
    request.setRawHeader("Authorization", m_apiKey.toUtf8());
    return request;
}

QString AssemblyAITranscriptionService::bodyText(const QByteArray &body) const {
    // Falls back to "no body" for non-UTF-8 bytes and masks the API key, so errors and logs never
    // carry it.
    return HttpExchange::bodyText(body, QStringLiteral("no body"), m_apiKey);
}

QCoro::Task<QString> AssemblyAITranscriptionService::upload(QString filePath) {
    // Streamed from disk and reopened for every attempt: the file is never held whole.
    const HttpExchange::BodySource openFile = [filePath]() -> std::unique_ptr<QIODevice> {
        auto file = std::make_unique<QFile>(filePath);
        // errno is cleared so a stale value is never reported; EIO stands in when open failed
        // without setting it.
        errno = 0;
        if (!file->open(QIODevice::ReadOnly))
            throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                    "Could not read " + filePath.toStdString());
        return file;
    };
    // Opening once up front makes a missing or unreadable file throw std::system_error before any
    // request is sent. The temporary device exists only to read the size.
    const qint64 byteCount = openFile()->size();
    logger().error("Uploading %ld bytes to AssemblyAI...", {byteCount});

    QNetworkRequest uploadRequest = request(QStringLiteral("/v2/upload"), uploadTimeout);
    uploadRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                            QByteArrayLiteral("application/octet-stream"));
    // Named, not a temporary: GCC 12 mishandles temporaries inside co_await expressions.
    const Attempt attempt = [this, uploadRequest, openFile] {
        return HttpExchange::post(*m_network, uploadRequest, openFile);
    };
    const HttpExchange::Response response = co_await exchangeWithRetry(attempt);
    // No status means the answer was not HTTP.
    if (!response.statusCode)
        throw AssemblyAITranscriptionError::invalidResponse();
    // Only 200 counts as success, and other statuses such as 400 or 401 become uploadFailed. A 429
    // or 5xx that persists through all attempts surfaces instead as apiError from
    // exchangeWithRetry.
    if (*response.statusCode == 200) {
        const auto uploaded = decodeRecord<AssemblyAIUploadResponse>(response.body);
        logger().info("File uploaded to AssemblyAI");
        co_return uploaded.upload_url;
    }
    const QString text = bodyText(response.body);
    logger().error("AssemblyAI upload error %ld: %{public}s", {*response.statusCode, text});
    throw AssemblyAITranscriptionError::uploadFailed(*response.statusCode, text);
}

QCoro::Task<QString> AssemblyAITranscriptionService::submitTranscription(QString audioUrl,
                                                                         bool multichannel) {
    if (multichannel)
        logger().info(
            "Submitting multichannel transcription with speaker labels, models: %{public}s",
            {bracketedList(m_speechModels)});
    AssemblyAITranscriptRequest body;
    body.audio_url = audioUrl;
    body.speech_models = m_speechModels;
    // Language detection and speaker labels are always requested; multichannel is set only when
    // true and otherwise keeps the record's default.
    body.language_detection = true;
    body.speaker_labels = true;
    if (multichannel)
        body.multichannel = true;
    // Encoded once and reused unchanged by every retry.
    const QByteArray encoded = JsonReading::compact(body.toJson());

    QNetworkRequest submitRequest = request(QStringLiteral("/v2/transcript"), requestTimeout);
    submitRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                            QByteArrayLiteral("application/json"));
    const Attempt attempt = [this, submitRequest, encoded] {
        return HttpExchange::post(*m_network, submitRequest, encoded);
    };
    const HttpExchange::Response response = co_await exchangeWithRetry(attempt);
    if (!response.statusCode)
        throw AssemblyAITranscriptionError::invalidResponse();
    if (*response.statusCode == 200) {
        const auto submitted = decodeRecord<AssemblyAITranscriptResponse>(response.body);
        logger().info("AssemblyAI transcription submitted — id: %{public}s", {submitted.id});
        co_return submitted.id;
    }
    const QString text = bodyText(response.body);
    logger().error("AssemblyAI submit error %ld: %{public}s", {*response.statusCode, text});
    throw AssemblyAITranscriptionError::apiError(*response.statusCode, text);
}

QString AssemblyAITranscriptionService::pollPath(const QString &id) const {
    // An empty id, "." or ".." would resolve to the collection or its parent rather than to one
    // transcript. Percent-encoding turns "/" into %2F, so "a/b" gives "/v2/transcript/a%2Fb".
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw AssemblyAITranscriptionError::invalidResponse();
    return QStringLiteral("/v2/transcript/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<AssemblyAITranscriptResponse>
AssemblyAITranscriptionService::pollTranscript(QString id, CancellationToken cancellation) {
    // The id is checked before any waiting, so a bad id throws at once.
    const QNetworkRequest pollRequest = request(pollPath(id), requestTimeout);
    const auto start = m_clock.monotonicNow();
    for (;;) {
        // Elapsed time is measured on the monotonic clock from the start of polling and checked
        // before every sleep.
        if (m_clock.monotonicNow() - start >= pollLimit)
            throw AssemblyAITranscriptionError::timeout();
        // Because the sleep comes first, the first GET goes out 3 s after polling starts. A false
        // result means the token was cancelled.
        if (!co_await m_clock.sleep(pollInterval, cancellation))
            throw OperationCancelledError();

        // Polls call HttpExchange::get directly, so a NetworkError ends pollTranscript instead of
        // being retried.
        const HttpExchange::Response response = co_await HttpExchange::get(*m_network, pollRequest);
        // Any non-200 answer, including one with no status, just loops again; only the time limit
        // bounds these.
        if (response.statusCode != 200) {
            logger().error("AssemblyAI poll returned non-200 — retrying");
            continue;
        }
        const auto record = decodeRecord<AssemblyAITranscriptResponse>(response.body);
        if (record.status == QLatin1String("completed")) {
            logger().info("AssemblyAI transcription completed");
            co_return record;
        }
        // An error status without an error message is reported as "unknown error".
        if (record.status == QLatin1String("error")) {
            const QString text = record.error.value_or(QStringLiteral("unknown error"));
            logger().error("AssemblyAI transcription error: %{public}s", {text});
            throw AssemblyAITranscriptionError::transcriptionFailed(text);
        }
        // Any other status keeps the loop polling.
        logger().debug("AssemblyAI status: %{public}s", {record.status});
    }
}

QCoro::Task<HttpExchange::Response>
AssemblyAITranscriptionService::exchangeWithRetry(Attempt attempt) {
    // number counts attempts from 1 up to attemptCount.
    for (int number = 1;; ++number) {
        std::exception_ptr failure;
        try {
            HttpExchange::Response response = co_await attempt();
            // Answers with no status or a non-retried status go straight back; the caller decides
            // what they mean.
            if (!response.statusCode || !isRetriedStatus(*response.statusCode))
                co_return response;
            if (*response.statusCode == 429) {
                logger().error("AssemblyAI rate limited — will retry");
                // The failure is stored so that, on the last attempt, the caller receives an
                // apiError carrying the status. Exceptions other than NetworkError, such as
                // std::system_error from opening the file, pass through at once without retry.
                failure = std::make_exception_ptr(
                    AssemblyAITranscriptionError::apiError(429, QStringLiteral("rate limited")));
            } else {
                logger().error("AssemblyAI server error %ld — will retry", {*response.statusCode});
                failure = std::make_exception_ptr(AssemblyAITranscriptionError::apiError(
                    *response.statusCode, QStringLiteral("server error")));
            }
        } catch (const NetworkError &error) {
            logger().error("Network error (code %ld) — will retry: %{public}s",
                           {error.code(), error.message()});
            failure = std::current_exception();
        }
        if (number == attemptCount)
            std::rethrow_exception(failure);
        // 2 << 0 gives 2 s after the first attempt and 2 << 1 gives 4 s after the second.
        const auto wait = std::chrono::seconds(2 << (number - 1));
        logger().info("AssemblyAI retry %ld/%ld after %fs",
                      {number + 1, attemptCount, double(wait.count())});
        // This wait takes no cancellation token.
        co_await m_clock.sleep(wait);
    }
}
