/*
 * Plain structs for the JSON exchanged with the chat-completions endpoint, each able to read
 * itself from a QJsonObject and write itself back. A request is built in code and turned into body
 * bytes with encoded(). A reply body is turned back into either OpenAIChatResponse or
 * OpenAIChatErrorResponse with decode(), depending on the HTTP status the caller saw.
 */
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Wire records of the OpenAI chat-completions interface, version 1.

struct OpenAIChatMessage {
    QString role;
    QString content;

    static OpenAIChatMessage fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct OpenAIChatRequest {
    QString model;
    QList<OpenAIChatMessage> messages;
    // Callers set both explicitly: 8192 and 0.3 for notes, 512 and 0.3 for overviews, 4096 and 0.1
    // for topic splitting.
    int max_tokens = 0;
    double temperature = 0;

    static OpenAIChatRequest fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QByteArray encoded() const;
};

struct OpenAIChatChoice {
    int index = 0;
    OpenAIChatMessage message;
    std::optional<QString> finish_reason;

    static OpenAIChatChoice fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct OpenAIChatUsage {
    qint64 prompt_tokens = 0;
    qint64 completion_tokens = 0;
    qint64 total_tokens = 0;

    static OpenAIChatUsage fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct OpenAIChatResponse {
    QString id;
    QList<OpenAIChatChoice> choices;
    std::optional<OpenAIChatUsage> usage;

    static OpenAIChatResponse fromJson(const QJsonObject &object);
    static OpenAIChatResponse decode(const QByteArray &body);
    QJsonObject toJson() const;
};

struct OpenAIChatErrorDetail {
    QString message;
    std::optional<QString> type;
    std::optional<QString> code;

    static OpenAIChatErrorDetail fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

struct OpenAIChatErrorResponse {
    OpenAIChatErrorDetail error;

    static OpenAIChatErrorResponse fromJson(const QJsonObject &object);
    static OpenAIChatErrorResponse decode(const QByteArray &body);
    QJsonObject toJson() const;
};
