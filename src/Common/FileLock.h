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

  // Opens path, the lock of the file guarded (created if missing; never
  // removed), gives it guarded's group and read and write for its owner and
  // for each class that may write guarded, nothing else, and waits until no
  // other process holds its lock. False when path cannot be opened (a
  // symbolic link never is, nor another user's file where anyone may make
  // one) or locked, or when it grants more than that and
  // this process cannot change it (another user's lock); the caller then
  // goes on unlocked.
  bool acquire(const std::string& path, const std::string& guarded);
  // Lets the next waiting process go on.
  void release();

 private:
  int fd = -1;
};

#endif  // COMMON_FILELOCK_H_
