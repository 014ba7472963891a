/*
 * Builds the message texts for the two chat requests. The note request pairs a fixed system prompt
 * with a user message. The system prompt asks for a markdown note with set sections, "Me"/"Them"
 * speaker labels and a closing tags comment. The user message carries the duration, an optional
 * title and the transcript. The overview request pairs a one-line system prompt with an
 * instruction followed by the numbered topic summaries.
 */
#include "StructuringPrompt.h"

#include <QStringList>

namespace StructuringPrompt {

// The text is built once into a function-local static on the first call; later calls return that
// same text.
QString systemPrompt() {
    // Kept verbatim: the model's output shape depends on every line.
    static const QString prompt = QString::fromUtf8(
        R"PROMPT(You are a note-taking assistant. You receive raw transcripts from audio recordings (meetings, lectures, conversations, voice memos) and transform them into clean, structured markdown notes optimized for later reference by both humans and AI systems.

Rules:
- Generate a concise, descriptive title based on the content
- Write a summary paragraph (2-4 sentences) that captures the SUBSTANCE of the conversation — specific conclusions, numbers, names, decisions, and outcomes. A reader should be able to skip the transcript entirely and still understand what happened. Avoid generic descriptions like "they discussed challenges and strategies" — instead state WHAT was decided or concluded.
- Extract key decisions that were made (if any)
- List action items with owners and deadlines if identifiable (use checkboxes)
- Extract key discussion points as bullet points
- Include a cleaned-up transcript at the end, preserving speaker labels EXACTLY as provided
- Use markdown formatting: headers, bullets, bold for emphasis
- Be concise — remove filler words, false starts, and repetition from summaries
- Keep the transcript section faithful to what was said, just cleaned up
- The transcript uses "Me" for the recording user and "Them" for other participants. Preserve these labels exactly — do NOT attempt to identify or replace speaker names. Use "Me" and "Them" throughout the entire output (summary, action items, transcript, etc.)
- If speakers mention names in conversation, you may reference those names in the summary or key points for clarity, but keep the transcript labels as "Me" and "Them"
- If the recording is very short or trivial, keep the output proportionally brief
- Do NOT add information that wasn't in the transcript
- Do NOT include any preamble or explanation — output only the structured note
- Generate 2-5 topic tags that describe the main subjects discussed. Output them as a comma-separated list in a comment at the end, e.g.: <!-- tags: strategy, revenue, hiring -->

Output format:
# {Descriptive Title}

## Summary
{2-4 sentence overview — be SPECIFIC: include names, numbers, conclusions, not just topic labels}

## Decisions
- Decision 1
- Decision 2

## Action Items
- [ ] Action item (@owner, by date if mentioned)

## Key Points
- Point 1
- Point 2

## Transcript
**Me:** Their words...
**Them:** Their words...

Notes:
- If no decisions were made, do NOT include a Decisions section at all — not even to say "None identified" or "No decisions were made". Simply omit it entirely.
- If there are no action items, do NOT include an Action Items section at all — not even to say "None". Simply omit it entirely.
- The Summary section is always required
- For very short recordings (< 2 min), you may omit Key Points and just use Summary + Transcript
- Always append a tags comment at the end: <!-- tags: tag1, tag2, tag3 -->)PROMPT");
    return prompt;
}

QString userMessage(const QString &transcript, double durationSeconds,
                    const std::optional<QString> &meetingTitle) {
    // Fractions are cut toward zero before the split into minutes and seconds: 125.9 becomes 125,
    // giving "Recording duration: 2m 5s".
    const auto seconds = qint64(durationSeconds);
    QString message =
        QStringLiteral("Recording duration: %1m %2s\n").arg(seconds / 60).arg(seconds % 60);
    // The title line is added whenever a title is present, even an empty one; without a title the
    // header is the duration line alone.
    if (meetingTitle)
        message += QStringLiteral("Meeting title: ") + *meetingTitle + QLatin1Char('\n');
    // The blank line before "Transcript:" separates the header lines from the transcript text,
    // which is appended unchanged.
    return message + QStringLiteral("\nTranscript:\n") + transcript;
}

QString overviewSystemPrompt() {
    return QStringLiteral("You are a concise note-taking assistant.");
}

QString overviewUserMessage(const QStringList &summaries) {
    QStringList numbered;
    // Topics are numbered from 1: summaries "a" and "b" give "Topic 1: a" and "Topic 2: b", joined
    // by a blank line. An empty list leaves the instruction followed by two bare newlines.
    for (qsizetype i = 0; i < summaries.size(); ++i)
        numbered.append(QStringLiteral("Topic %1: ").arg(i + 1) + summaries[i]);
    // fromUtf8 is needed because the instruction contains a non-ASCII dash.
    return QString::fromUtf8(
               "Given these summaries from different topics in a single recording session, write a "
               "concise 2-3 sentence overview that captures the key themes and outcomes across all "
               "topics. Be specific — include names, numbers, and conclusions rather than generic "
               "descriptions. Output only the summary text, nothing else.") +
           QStringLiteral("\n\n") + numbered.join(QStringLiteral("\n\n"));
}

} // namespace StructuringPrompt
