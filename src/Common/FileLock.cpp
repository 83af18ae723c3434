#include "Common/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/FileTrust.h"

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd >= 0) ::close(fd);  // Closing releases the lock.
  fd = -1;
}

bool FileLock::acquire(const std::string& path) {
  if (fd >= 0) return true;
  // Never through a link: one could make every indexing run create a file
  // wherever it points. O_NONBLOCK: a FIFO put in its place must not hang
  // the run.
  const int opened =
      ::open(path.c_str(),
             O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0664);
  if (opened < 0) return false;
  // Another user's lock where anyone may make one is theirs to hold for
  // ever: it is not waited on.
  struct stat info;
  if (::fstat(opened, &info) != 0 || isPlantedByOthers(path, info)) {
    ::close(opened);
    return false;
  }
  int locked;
  do {
    locked = ::flock(opened, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(opened);
    return false;
  }
  fd = opened;
  return true;
}
