#include "Common/FileReplacement.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "Common/AtomicFile.h"
#include "Common/FileTrust.h"

namespace {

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

}  // namespace

tFileReplacement::tFileReplacement(const std::string& name) : path(name) {
  descriptor = makeTemporary(path, temporary);
}

tFileReplacement::~tFileReplacement() { abandon(); }

bool tFileReplacement::settle(const struct stat* owner, mode_t mode) {
  // The owner and group first: a change of owner clears set-ID bits.
  return descriptor >= 0 && ::fsync(descriptor) == 0 &&
         (owner == nullptr || takeOwnerOf(descriptor, *owner)) &&
         ::fchmod(descriptor, mode) == 0;
}

bool tFileReplacement::close() {
  if (descriptor < 0) return false;
  const int fd = descriptor;
  descriptor = -1;
  return ::close(fd) == 0;
}

bool tFileReplacement::renameOver(const struct stat* kept) {
  if (!made() || renamed) return false;
  if (kept != nullptr && !setAside(path, *kept)) return false;
  renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
  return renamed;
}

void tFileReplacement::abandon() {
  close();
  if (made() && !renamed) {
    ::unlink(temporary.c_str());
    temporary.clear();
  }
}
