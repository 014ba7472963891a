#pragma once

#include "AssembledTranscript.h"

#include <QString>
#include <QStringList>

#include <optional>

// What the workflow makes of the model's markdown before a note is saved.
namespace NotePreparation {

struct PreparedNote {
    QString content;              // tags comment stripped, empty sections removed
    QStringList tags;             // from the markdown as received
    std::optional<QString> title; // of the cleaned markdown
};

PreparedNote prepare(const QString &markdown);

// A note the model cut short ends mid-way; the transcript of the part it covers is
// added after it, so nothing the speakers said is lost. Written one level up, as the
// daily document demotes the headings of a note.
QString withFullTranscript(const QString &content, const AssembledTranscript &transcript,
                           const std::optional<QString> &speakerName);

} // namespace NotePreparation
