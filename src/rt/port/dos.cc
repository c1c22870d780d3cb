/*
 * Maps errno values to DOS codes through one switch that keeps no state. Several errno values
 * share a code, so the errno cannot be recovered from the result.
 */
#include "rt/port/dos.h"

#include <cerrno>

namespace rt {

int DosError(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    // EWOULDBLOCK is what Fs::Lock gives for a held file.
    case EWOULDBLOCK: case ETXTBSY: case EBUSY: return 32;
    case EEXIST: return 80;
    case EINVAL: return 87;
    case ENOSPC: case EDQUOT: case EFBIG: return 112;
    case EIO: return 29;  // write fault
    default: return 31;   // general failure
  }
}

}  // namespace rt
