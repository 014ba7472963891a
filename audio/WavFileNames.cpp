/*
 * Builds paths that differ from a given one only in extension or in folder. copyInFolder reuses
 * replacingExtension on the bare file name and joins the result to the new folder.
 */
#include "WavFileNames.h"

#include <QDir>
#include <QFileInfo>

namespace WavFileNames {

QString replacingExtension(const QString &path, const QString &extension) {
    const QFileInfo info(path);
    QString stem = info.fileName();
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) // a leading dot marks a hidden file, not an extension
        stem.truncate(dot);
    // The folder is the path minus its file name, so it keeps the trailing separator: /rec/x.wav
    // gives /rec/.
    const QString folder = path.left(path.size() - info.fileName().size());
    return folder + stem + QLatin1Char('.') + extension;
}

QString copyInFolder(const QString &path, const QString &folder, const QString &extension) {
    return QDir(folder).filePath(replacingExtension(QFileInfo(path).fileName(), extension));
}

} // namespace WavFileNames
