#include "Common/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Hard-links the old file aside; where links are not possible it is moved.
bool setAside(const std::string& path) {
  const std::string aside = path + ".corrupt";
  if (::unlink(aside.c_str()) != 0 && errno != ENOENT) return false;
  return ::link(path.c_str(), aside.c_str()) == 0 ||
         ::rename(path.c_str(), aside.c_str()) == 0;
}

}  // namespace

bool replaceFile(const std::string& path, bool keepOld,
                 const std::function<bool(int fd)>& write,
                 std::optional<mode_t> mode) {
  const std::string temporary = path + ".tmp";
  // A stale one, left by a run that was killed, is ours to remove.
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat old;
  const bool oldExists = ::stat(path.c_str(), &old) == 0;
  // The owner keeps the right to read: a file copied from unreadable bits
  // would fail to load next time, and be set aside over the one kept before.
  if (!mode) {
    mode = oldExists && S_ISREG(old.st_mode)
               ? static_cast<mode_t>((old.st_mode & 07777) | 0400)
               : defaultMode();
  }
  bool ok = write(fd) && ::fsync(fd) == 0 && ::fchmod(fd, *mode) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && keepOld && oldExists && S_ISREG(old.st_mode)) ok = setAside(path);
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  syncDirectoryOf(path);
  return true;
}

void syncDirectoryOf(const std::string& path) {
  const int dir =
      ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}
