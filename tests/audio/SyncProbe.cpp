/*
 * Routes every fdatasync in this test program through SyncProbe.
 */
#include "SyncProbe.h"

extern "C" int fdatasync(int fd) {
    return SyncProbe::sync(fd);
}
