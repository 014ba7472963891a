#include "OwnerOnlyFile.h"

#include "FileError.h"

#include <cerrno>

namespace OwnerOnlyFile {

void create(QFile &file) {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    errno = 0;
    // The mode given to open() is for a new file only; an existing one is set after.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) ||
        !file.setPermissions(ownerOnly))
        throw fileError(file, "Could not create");
}

} // namespace OwnerOnlyFile
