#pragma once

#include <QFile>

// Files that hold a conversation or a copy of one: no one but their owner may read them.
namespace OwnerOnlyFile {

// Opens `file` for writing, emptied, with mode 0600 whatever the umask and whether or not
// it existed. Throws std::system_error when it cannot.
void create(QFile &file);

} // namespace OwnerOnlyFile
