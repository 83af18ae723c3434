#include "Common/FileLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common/AtomicFile.h"
#include "Common/FileTrust.h"

namespace {

// What a lock beside a file may grant.
struct tLockRights {
  mode_t mode;  // The bits it is given.
  uid_t owner;  // The file's owner: this user's, for a file not made yet.
  gid_t group;  // The group it is given, that of the file.
  bool groupMayWrite;
  bool othersMayWrite;
};

// flock needs no more than a descriptor open for reading: whoever may open
// the lock may hold it, shared or not, for as long as they like, and stall
// every indexing run. So only those who may write the file, and could harm
// it anyway, may open its lock: read and write for each class that may write
// the file, nothing for the others. The owner's bits restrict nothing (an
// owner may change them), and are always read and write, so that the owner of
// a file that was read-only can still take its lock.
tLockRights rightsFor(const std::string& guarded) {
  struct stat info;
  mode_t bits;
  uid_t owner = ::geteuid();
  gid_t group;
  if (::lstat(guarded.c_str(), &info) == 0) {
    bits = info.st_mode;
    owner = info.st_uid;
    group = info.st_gid;
  } else {
    // The bits and group a new file made there by this run will have.
    bits = defaultMode();
    struct stat dir;
    group = ::stat(directoryOf(guarded).c_str(), &dir) == 0 &&
                    (dir.st_mode & S_ISGID) != 0
                ? dir.st_gid
                : ::getegid();
  }
  // The classes are exclusive: a member of the file's group may write it
  // only through its group bits, whatever the bits of others say.
  tLockRights rights{0600, owner, group, (bits & S_IWGRP) != 0,
                     (bits & S_IWOTH) != 0};
  if (rights.groupMayWrite) rights.mode |= 0060;
  if (rights.othersMayWrite) rights.mode |= 0006;
  return rights;
}

// Whether a lock of this status lets someone open it who may not write the
// file it guards.
bool grantsMore(const struct stat& lock, const tLockRights& rights) {
  const bool toGroup = (lock.st_mode & 0060) != 0;
  const bool toOthers = (lock.st_mode & 0006) != 0;
  // Members of another group than the file's may write it only as others
  // (unless they are in both: nothing could tell).
  return (toOthers && !rights.othersMayWrite) ||
         (toGroup && (!rights.groupMayWrite ||
                      (lock.st_gid != rights.group && !rights.othersMayWrite)));
}

// Gives the lock the file's group and exactly its rights, as far as this
// process may (its owner or root may; another user may not). Root gives it
// the file's owner too: another user who made the lock could change its
// bits again. Where the group cannot be given, the group is given nothing,
// rather than a group that may not write the file. False when the lock still
// grants more than the rights.
bool correct(int fd, const tLockRights& rights) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  if (::geteuid() == 0 && info.st_uid != rights.owner) {
    ::fchown(fd, rights.owner, static_cast<gid_t>(-1));
  }
  if (info.st_gid != rights.group) {
    ::fchown(fd, static_cast<uid_t>(-1), rights.group);
  }
  if (::fstat(fd, &info) != 0) return false;
  mode_t mode = rights.mode;
  if (info.st_gid != rights.group && !rights.othersMayWrite) mode &= ~0070;
  if ((info.st_mode & 07777) != mode) ::fchmod(fd, mode);
  return ::fstat(fd, &info) == 0 && !grantsMore(info, rights);
}

}  // namespace

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd >= 0) ::close(fd);  // Closing releases the lock.
  fd = -1;
}

bool FileLock::acquire(const std::string& path, const std::string& guarded) {
  if (fd >= 0) return true;
  const tLockRights rights = rightsFor(guarded);
  // Never through a link: one could make every indexing run create a file
  // wherever it points. O_NONBLOCK: a FIFO put in its place must not hang
  // the run.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int opened = ::open(path.c_str(), kFlags);
  if (opened < 0 && errno == ENOENT) {
    opened = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, rights.mode);
    if (opened < 0 && errno == EEXIST) opened = ::open(path.c_str(), kFlags);
  }
  if (opened < 0) return false;
  // Another user's lock where anyone may make one is theirs to hold for
  // ever: it is not waited on.
  struct stat info;
  if (::fstat(opened, &info) != 0 || isPlantedByOthers(path, info)) {
    ::close(opened);
    return false;
  }
  // Set at every indexing run, so that the lock follows the file's bits and
  // group, narrower or wider. A lock that still grants more is not waited
  // on: whoever opened it could hold it forever. Descriptors opened while it
  // granted more (a lock of an earlier version, made 0664 less the umask)
  // are not revoked by the change: such a holder can still stall runs until
  // it lets go, or until the lock is deleted while no run uses it.
  int locked = correct(opened, rights) ? 0 : -1;
  if (locked == 0) {
    do {
      locked = ::flock(opened, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) {
    ::close(opened);
    return false;
  }
  fd = opened;
  return true;
}
