#pragma once

#include <QString>

#include <optional>

// The texts of the structuring and overview requests.
namespace StructuringPrompt {

QString systemPrompt();
QString userMessage(const QString &transcript, double durationSeconds,
                    const std::optional<QString> &meetingTitle);

QString overviewSystemPrompt();
QString overviewUserMessage(const QStringList &summaries);

} // namespace StructuringPrompt
