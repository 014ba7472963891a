#pragma once

#include "AssembledTranscript.h"
#include "ServiceEndpoints.h"

#include <QNetworkAccessManager>

#include <qcoro/qcorotask.h>

#include <memory>

// Cuts a long transcript into topics by asking the chat model for line ranges. Falls
// back to one topic whenever the answer cannot be used. One object per split.
class TopicSplitter final {
  public:
    struct TopicSegment {
        QString title; // empty for a short recording or the fallback
        QList<TranscriptSegment> segments;
        double duration = 0; // seconds
    };
    struct BoundaryResult {
        QString title;
        qint64 start_line = 0; // 0-based, inclusive
        qint64 end_line = 0;
    };

    TopicSplitter(QString apiKey, QString model,
                  QString baseUrl = QString::fromLatin1(ServiceEndpoints::defaultOpenAIBaseUrl));

    // At least one topic. Errors of the request reach the caller.
    QCoro::Task<QList<TopicSegment>> split(AssembledTranscript transcript);

    static QString topicPrompt();
    static QString numberedLines(const QList<TranscriptSegment> &segments);
    // Lines no boundary covers join the nearest topic before them (the first topic when
    // none comes before), so the topics together hold every line.
    static QList<TopicSegment> makeSegments(const QList<BoundaryResult> &boundaries,
                                            const QList<TranscriptSegment> &segments);
    // Reads the model's answer; an unusable one gives the single all-lines boundary.
    static QList<BoundaryResult> parseBoundaries(const QString &answer, qsizetype lineCount);

  private:
    QCoro::Task<QList<BoundaryResult>> requestBoundaries(QString lines, qsizetype lineCount);
    QCoro::Task<QString> sendChatRequest(QByteArray body);

    QString m_apiKey;
    QString m_model;
    QString m_baseUrl;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
