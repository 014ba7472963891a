#include "AssemblyAIRecords.h"

#include "JsonReading.h"

#include <QJsonArray>

using namespace JsonReading;

AssemblyAIUploadResponse AssemblyAIUploadResponse::fromJson(const QJsonObject &object) {
    return {requiredString(object, QStringLiteral("upload_url"))};
}

QJsonObject AssemblyAIUploadResponse::toJson() const {
    return {{QStringLiteral("upload_url"), upload_url}};
}

AssemblyAITranscriptRequest AssemblyAITranscriptRequest::fromJson(const QJsonObject &object) {
    AssemblyAITranscriptRequest request;
    request.audio_url = requiredString(object, QStringLiteral("audio_url"));
    const QJsonArray models = requiredArray(object, QStringLiteral("speech_models"));
    for (qsizetype i = 0; i < models.size(); ++i)
        request.speech_models.append(stringElement(models, i, QStringLiteral("speech_models")));
    request.language_detection = requiredBool(object, QStringLiteral("language_detection"));
    request.speaker_labels = optionalBool(object, QStringLiteral("speaker_labels"));
    request.multichannel = optionalBool(object, QStringLiteral("multichannel"));
    return request;
}

QJsonObject AssemblyAITranscriptRequest::toJson() const {
    QJsonObject object{{QStringLiteral("audio_url"), audio_url},
                       {QStringLiteral("speech_models"), QJsonArray::fromStringList(speech_models)},
                       {QStringLiteral("language_detection"), language_detection}};
    if (speaker_labels)
        object.insert(QStringLiteral("speaker_labels"), *speaker_labels);
    if (multichannel)
        object.insert(QStringLiteral("multichannel"), *multichannel);
    return object;
}

AssemblyAIUtterance AssemblyAIUtterance::fromJson(const QJsonObject &object) {
    return {requiredString(object, QStringLiteral("speaker")),
            requiredString(object, QStringLiteral("text")),
            requiredInteger(object, QStringLiteral("start")),
            requiredInteger(object, QStringLiteral("end")),
            requiredDouble(object, QStringLiteral("confidence"))};
}

QJsonObject AssemblyAIUtterance::toJson() const {
    return {{QStringLiteral("speaker"), speaker},
            {QStringLiteral("text"), text},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end},
            {QStringLiteral("confidence"), confidence}};
}

AssemblyAIWord AssemblyAIWord::fromJson(const QJsonObject &object) {
    return {requiredString(object, QStringLiteral("text")),
            requiredInteger(object, QStringLiteral("start")),
            requiredInteger(object, QStringLiteral("end")),
            requiredDouble(object, QStringLiteral("confidence"))};
}

QJsonObject AssemblyAIWord::toJson() const {
    return {{QStringLiteral("text"), text},
            {QStringLiteral("start"), start},
            {QStringLiteral("end"), end},
            {QStringLiteral("confidence"), confidence}};
}

AssemblyAIChannel AssemblyAIChannel::fromJson(const QJsonObject &object) {
    return {requiredString(object, QStringLiteral("channel_label")),
            objectList<AssemblyAIWord>(requiredArray(object, QStringLiteral("words")),
                                       QStringLiteral("words"))};
}

QJsonObject AssemblyAIChannel::toJson() const {
    return {{QStringLiteral("channel_label"), channel_label},
            {QStringLiteral("words"), arrayOf(words)}};
}

AssemblyAITranscriptResponse AssemblyAITranscriptResponse::fromJson(const QJsonObject &object) {
    AssemblyAITranscriptResponse response;
    response.id = requiredString(object, QStringLiteral("id"));
    response.status = requiredString(object, QStringLiteral("status"));
    response.text = optionalString(object, QStringLiteral("text"));
    if (const auto utterances = optionalArray(object, QStringLiteral("utterances")))
        response.utterances =
            objectList<AssemblyAIUtterance>(*utterances, QStringLiteral("utterances"));
    if (const auto channels = optionalArray(object, QStringLiteral("channels")))
        response.channels = objectList<AssemblyAIChannel>(*channels, QStringLiteral("channels"));
    response.error = optionalString(object, QStringLiteral("error"));
    return response;
}

QJsonObject AssemblyAITranscriptResponse::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("status"), status}};
    if (text)
        object.insert(QStringLiteral("text"), *text);
    if (utterances)
        object.insert(QStringLiteral("utterances"), arrayOf(*utterances));
    if (channels)
        object.insert(QStringLiteral("channels"), arrayOf(*channels));
    if (error)
        object.insert(QStringLiteral("error"), *error);
    return object;
}

template <typename Record> Record decodeRecord(const QByteArray &body) {
    return Record::fromJson(parseObject(body));
}

template AssemblyAIUploadResponse decodeRecord<AssemblyAIUploadResponse>(const QByteArray &);
template AssemblyAITranscriptRequest decodeRecord<AssemblyAITranscriptRequest>(const QByteArray &);
template AssemblyAITranscriptResponse
decodeRecord<AssemblyAITranscriptResponse>(const QByteArray &);
template AssemblyAIUtterance decodeRecord<AssemblyAIUtterance>(const QByteArray &);
template AssemblyAIWord decodeRecord<AssemblyAIWord>(const QByteArray &);
template AssemblyAIChannel decodeRecord<AssemblyAIChannel>(const QByteArray &);
