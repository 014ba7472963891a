#include "NotesIndex.h"

namespace NotesIndex {
namespace {

// Start of the first line that is exactly `heading` (a CR before the LF allowed), or -1.
qsizetype findHeadingLine(QByteArrayView text, QByteArrayView heading) {
    for (qsizetype found = text.indexOf(heading); found >= 0;
         found = text.indexOf(heading, found + 1)) {
        const qsizetype end = found + heading.size();
        const bool startsLine = found == 0 || text.at(found - 1) == '\n';
        const bool endsLine = end == text.size() || text.at(end) == '\n' || text.at(end) == '\r';
        if (startsLine && endsLine)
            return found;
    }
    return -1;
}

bool startsWithLineBreak(QByteArrayView text) {
    return text.startsWith('\n') || text.startsWith("\r\n");
}

Insertion newDay(QByteArrayView index, QByteArrayView dayHeading, QByteArrayView entryLine) {
    const QByteArray day = dayHeading.toByteArray() + '\n' + entryLine.toByteArray();
    // The first byte is never taken as the end of the title line.
    const qsizetype titleLineEnd = index.indexOf('\n', 1);
    if (titleLineEnd < 0)
        return {index.size(), "\n\n" + day};
    // Right below the title line, where its empty line ends the new day. Without an
    // empty line there, the new day ends with a line break of its own.
    const qsizetype position = titleLineEnd + 1;
    const QByteArrayView rest = index.sliced(position);
    const bool needsOwnEnd = !rest.isEmpty() && !startsWithLineBreak(rest);
    return {position, '\n' + day + (needsOwnEnd ? "\n" : "")};
}

} // namespace

Insertion entryInsertion(QByteArrayView index, QByteArrayView dayHeading,
                         QByteArrayView entryLine) {
    const qsizetype heading = findHeadingLine(index, dayHeading);
    if (heading < 0)
        return newDay(index, dayHeading, entryLine);
    const qsizetype nextDay = index.indexOf("\n## ", heading + dayHeading.size());
    return {nextDay >= 0 ? nextDay : index.size(), '\n' + entryLine.toByteArray()};
}

} // namespace NotesIndex
