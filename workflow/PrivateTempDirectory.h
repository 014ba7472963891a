#pragma once

#include <QString>

// Where recordings wait for processing: the user's own cache folder ("tallowmere/tmp",
// mode 0700), never the shared /tmp, where other users could read a conversation.
namespace PrivateTempDirectory {

// Creates the folder when needed and narrows its mode to 0700. Throws std::system_error
// when it cannot be made private (not a folder of ours, a symbolic link, no space).
QString path();

// Creates `fileName` in the folder, exclusively and with mode 0600, and returns its path.
// Throws std::system_error.
QString createFile(const QString &fileName);

// Creates a recording's file, "<prefix><uuid>.wav", with createFile().
QString createRecordingFile(const QString &prefix);

// Whether `fileName` is one createRecordingFile() made for the pipeline ("tallowmere_")
// or for auto mode ("tallowmere_auto_").
bool isRecordingFileName(const QString &fileName);

} // namespace PrivateTempDirectory
