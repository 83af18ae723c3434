/*
 * Checks the type of the name before opening it and that of the descriptor after, so that on
 * success info describes the file held, not what the name meant earlier.
 */
#include "Common/RegularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

tOpened openRegularFile(const std::string& path, bool followLinks, int& fd,
                        struct stat& info) {
  fd = -1;
  const int looked =
      followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (looked != 0) {
    // EACCES on a directory of the path, for one, leaves open whether the file exists, so it is
    // not reported as missing.
    return errno == ENOENT ? tOpened::kMissing : tOpened::kUnreadable;
  }
  if (S_ISDIR(info.st_mode)) return tOpened::kDirectory;
  if (!S_ISREG(info.st_mode)) return tOpened::kNotRegular;
  // O_NONBLOCK: should the name have become a FIFO since, opening it must
  // not wait for a writer.
  const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                                              (followLinks ? 0 : O_NOFOLLOW));
  if (opened < 0) return tOpened::kUnreadable;
  if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(opened);
    return S_ISDIR(info.st_mode) ? tOpened::kDirectory : tOpened::kNotRegular;
  }
  fd = opened;
  return tOpened::kOpen;
}
