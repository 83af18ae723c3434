// An exclusive advisory lock held for as long as the object lives.
#ifndef COMMON_FILELOCK_H_
#define COMMON_FILELOCK_H_

#include <string>

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens path (created 0664 less the umask if missing; never removed) and
  // waits until no other process holds its lock. False when path cannot be
  // opened (a symbolic link never is, nor another user's file where anyone
  // may make one) or locked; the caller then goes on unlocked.
  bool acquire(const std::string& path);
  // Lets the next waiting process go on.
  void release();

 private:
  int fd = -1;
};

#endif  // COMMON_FILELOCK_H_
