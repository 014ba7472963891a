#include "OwnerOnlyFile.h"

#include <cerrno>
#include <system_error>

namespace OwnerOnlyFile {

void create(QFile &file) {
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    errno = 0;
    // The mode given to open() is for a new file only; an existing one is set after.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly) ||
        !file.setPermissions(ownerOnly))
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "Could not create " + file.fileName().toStdString());
}

} // namespace OwnerOnlyFile
