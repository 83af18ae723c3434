#include "Common/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

mode_t defaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0664 & ~mask;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps the old file under the first free name of path + ".corrupt",
// ".corrupt.2", ".corrupt.3" and on, never replacing one kept before. A file
// already kept under one of them (a run stopped between keeping and
// renaming links both names to it) is not kept twice. Hard-linked where
// links are possible, else moved.
bool setAside(const std::string& path, const struct stat& old) {
  for (unsigned n = 1;; ++n) {
    std::string aside = path + ".corrupt";
    if (n > 1) aside += "." + std::to_string(n);
    struct stat there;
    if (::lstat(aside.c_str(), &there) == 0) {
      if (sameFile(there, old)) return true;
      continue;
    }
    if (errno != ENOENT) return false;
    if (::link(path.c_str(), aside.c_str()) == 0) return true;
    if (errno == EEXIST) continue;  // Taken since the lstat.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
}

// Makes the temporary file afresh, never through a link; -1 when it
// cannot. A stale one, left by a run that was killed, is ours to remove.
int openTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
  return ::open(temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool canStartReplacing(const std::string& path) {
  const std::string temporary = path + ".tmp";
  const int fd = openTemporary(temporary);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temporary.c_str());
  return true;
}

bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode) {
  const std::string temporary = path + ".tmp";
  const int fd = openTemporary(temporary);
  if (fd < 0) return false;
  struct stat old;
  const bool oldExists = ::lstat(path.c_str(), &old) == 0;
  // The owner keeps the right to read: a file copied from unreadable bits
  // would fail to load next time, and be set aside over the one kept before.
  if (!mode) {
    mode = oldExists && S_ISREG(old.st_mode)
               ? static_cast<mode_t>((old.st_mode & 07777) | 0400)
               : defaultMode();
  }
  bool ok = write(fd) && ::fsync(fd) == 0 && ::fchmod(fd, *mode) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && keepOld && oldExists && S_ISREG(old.st_mode)) {
    ok = setAside(path, old);
  }
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool syncDirectoryOf(const std::string& path) {
  const int dir =
      ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory this user may not read cannot be synced by it at all, and
  // a file system that cannot sync a directory (EINVAL) has nothing to sync:
  // failing there would fail every store.
  if (dir < 0) return true;
  const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
  ::close(dir);
  return synced;
}
