#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Wire records of the AssemblyAI REST interface, version 2. Keys equal the field
// names; absent optional fields are left out when encoding.

struct AssemblyAIUploadResponse {
    QString upload_url;

    static AssemblyAIUploadResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct AssemblyAITranscriptRequest {
    QString audio_url;
    QStringList speech_models;
    bool language_detection = true;
    std::optional<bool> speaker_labels;
    std::optional<bool> multichannel;

    static AssemblyAITranscriptRequest fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct AssemblyAIUtterance {
    QString speaker;
    QString text;
    qint64 start = 0; // milliseconds
    qint64 end = 0;
    double confidence = 0;

    static AssemblyAIUtterance fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct AssemblyAIWord {
    QString text;
    qint64 start = 0; // milliseconds
    qint64 end = 0;
    double confidence = 0;

    static AssemblyAIWord fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct AssemblyAIChannel {
    QString channel_label;
    QList<AssemblyAIWord> words;

    static AssemblyAIChannel fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct AssemblyAITranscriptResponse {
    QString id;
    QString status;
    std::optional<QString> text;
    std::optional<QList<AssemblyAIUtterance>> utterances;
    std::optional<QList<AssemblyAIChannel>> channels;
    std::optional<QString> error;

    static AssemblyAITranscriptResponse fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// Decodes a whole body; throws JsonDecodingError.
template <typename Record> Record decodeRecord(const QByteArray &body);
