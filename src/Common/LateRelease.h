// Lets the kernel drop the last references to files this process is done
// with, after it has gone on. The last close of a file replaced frees its
// blocks, and on a disk mounted with discard that waits for the device: a
// tenth of a second for 300 MB on the machines we measure on, for every
// store that replaces a pair. Files handed over are held by an io_uring's
// table of files, which the kernel empties on a worker of its own once the
// ring is closed. Where no ring is to be had, nothing is held, and the
// files are freed at their last close, as they would have been.
#ifndef COMMON_LATERELEASE_H_
#define COMMON_LATERELEASE_H_

#include <span>

class LateRelease {
 public:
  // Takes a reference to each open descriptor of fds (-1 is skipped); the
  // caller closes its own as before, then lets this object go.
  explicit LateRelease(std::span<const int> fds);
  ~LateRelease();
  LateRelease(const LateRelease&) = delete;
  LateRelease& operator=(const LateRelease&) = delete;

  // Whether the files are held here.
  bool holds() const { return ring >= 0; }

 private:
  int ring = -1;
};

#endif  // COMMON_LATERELEASE_H_
