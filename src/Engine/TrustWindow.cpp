#include "Engine/TrustWindow.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// A setting of /proc/sys/vm: a decimal number and a line feed. -1 when it
// cannot be read or is no such number.
std::int64_t readCentiseconds(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0 || got == sizeof text) return -1;
  std::int64_t value = 0;
  ssize_t at = 0;
  // Ten digits are more than the kernel's int holds, and no sum of two
  // overflows once in nanoseconds.
  for (; at < got && at < 10 && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
  }
  if (at == 0 || (at < got && !(text[at] == '\n' && at + 1 == got))) {
    return -1;
  }
  return value;
}

}  // namespace

TrustWindow TrustWindow::ofRun(const struct timespec& start) {
  return ofRun(start, "/proc/sys/vm/dirty_expire_centisecs",
               "/proc/sys/vm/dirty_writeback_centisecs");
}

TrustWindow TrustWindow::ofRun(const struct timespec& start,
                               const std::string& expireFile,
                               const std::string& writebackFile) {
  const std::int64_t expire = readCentiseconds(expireFile);
  const std::int64_t writeback = readCentiseconds(writebackFile);
  // Without periodic write-back a dirty page may stay dirty for ever.
  if (expire < 0 || writeback <= 0) return TrustWindow(start, -1);
  return TrustWindow(start, (expire + writeback) * 10000000);
}

bool TrustWindow::isLongBefore(const struct timespec& time) const {
  if (windowNanoseconds < 0 || time.tv_sec > runStart.tv_sec) return false;
  const std::int64_t least = windowNanoseconds + kGranularityNanoseconds;
  // Unsigned, so that no time however far back overflows; beyond least's
  // seconds and one, the nanoseconds cannot tell otherwise.
  const auto seconds = static_cast<std::uint64_t>(runStart.tv_sec) -
                       static_cast<std::uint64_t>(time.tv_sec);
  if (seconds > static_cast<std::uint64_t>(least / 1000000000 + 1)) {
    return true;
  }
  const std::int64_t apart = static_cast<std::int64_t>(seconds) * 1000000000 +
                             (runStart.tv_nsec - time.tv_nsec);
  return apart > least;
}

bool TrustWindow::trusts(int fd, const struct stat& info) {
  if (!isLongBefore(info.st_mtim) || !isLongBefore(info.st_ctim)) {
    return false;
  }
  // A device is one file system, of one type, for as long as it is mounted.
  if (lastKnown && info.st_dev == lastDevice) return lastWritesBack;
  struct statfs where;
  if (::fstatfs(fd, &where) != 0) return false;
  const auto type = static_cast<unsigned long>(where.f_type);
  lastDevice = info.st_dev;
  lastKnown = true;
  // An overlay's pages are those of its upper layer, which may be a tmpfs
  // (a live system's root, a sandbox), and its type does not say which.
  lastWritesBack = type != TMPFS_MAGIC && type != RAMFS_MAGIC &&
                   type != OVERLAYFS_SUPER_MAGIC;
  return lastWritesBack;
}
