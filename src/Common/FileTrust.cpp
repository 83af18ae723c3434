#include "Common/FileTrust.h"

#include <errno.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "Common/AtomicFile.h"

namespace {

// The access-control list of the file at fd as the kernel keeps it: empty
// where it has none (or its file system keeps none). False when it could
// not be read.
bool accessList(int fd, std::string& list) {
  list.clear();
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        ::fgetxattr(fd, "system.posix_acl_access", list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      return true;
    }
    // Grown since its size was asked: ask again.
    if (errno != ERANGE) return errno == ENODATA || errno == ENOTSUP;
  }
}

// Whether a change of owner failed only because this process may not make
// it: not root, or an owner its user namespace does not map.
bool mayNotGive() { return errno == EPERM || errno == EINVAL; }

}  // namespace

bool isPlantedByOthers(const std::string& path, const struct stat& info) {
  if (info.st_uid == ::geteuid() || info.st_uid == 0) return false;
  struct stat directory;
  // A directory that cannot be looked at is taken for one anyone may write.
  return ::stat(directoryOf(path).c_str(), &directory) != 0 ||
         (directory.st_mode & S_IWOTH) != 0;
}

bool isNoMoreWritableThan(int fd, const struct stat& info, int originalFd,
                          const struct stat& original) {
  if (info.st_uid != original.st_uid) return false;
  if ((info.st_mode & 0222 & ~original.st_mode) != 0) return false;
  if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != original.st_gid) {
    return false;
  }
  std::string list, originalList;
  return accessList(fd, list) && accessList(originalFd, originalList) &&
         list == originalList;
}

bool takeOwnerOf(int fd, const struct stat& original) {
  if (::fchown(fd, original.st_uid, original.st_gid) == 0) return true;
  if (!mayNotGive()) return false;
  // Not root: the group alone, where it is one of this user's.
  return ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0 ||
         mayNotGive();
}
