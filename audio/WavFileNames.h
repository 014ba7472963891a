#pragma once

#include <QString>

namespace WavFileNames {

// The path with the file name's last extension replaced: x.wav with "m4a" gives x.m4a,
// a file without extension gains one. The folder stays the same.
QString replacingExtension(const QString &path, const QString &extension);

// The same file name with its extension replaced, in `folder` instead of beside `path`.
QString copyInFolder(const QString &path, const QString &folder, const QString &extension);

} // namespace WavFileNames
