#include "platform/errors.hpp"

#include <cerrno>

namespace quillet::platform {

int FileErrorNumber(int e) {
  switch (e) {
    case ENOENT:
      return err::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return err::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
      return err::kDiskFull;
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case ENAMETOOLONG:
      return err::kBadFileName;
    case EISDIR:
      return err::kPathFileAccess;
    case ENOTDIR:
      return err::kPathNotFound;
    case EIO:
      return err::kDeviceIo;
    case ENXIO:
    case ENODEV:
      return err::kDeviceUnavailable;
    default:
      return err::kPathFileAccess;
  }
}

}  // namespace quillet::platform
