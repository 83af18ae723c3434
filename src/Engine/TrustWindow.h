// When a file's status may stand for its bytes in the runs that follow.
#ifndef ENGINE_TRUSTWINDOW_H_
#define ENGINE_TRUSTWINDOW_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>

// A write through a shared mapping to a page that is still dirty faults no
// more, so it changes neither the file's modification nor its change time:
// only once the page has been written back does the next write set them.
// A page stays dirty at most the write-back window W =
// vm.dirty_expire_centisecs + vm.dirty_writeback_centisecs (35 s by
// default). So a status taken by a run vouches for the file's bytes only
// where that run started more than W + G after both times, G being the
// coarsest timestamp granularity, and only on a file system that writes
// pages back at all (not tmpfs or ramfs, where a mapped page never faults
// again, nor an overlay, which may be tmpfs underneath). Without periodic
// write-back (dirty_writeback_centisecs 0), or without the settings, no status
// vouches for anything.
class TrustWindow {
 public:
  // Timestamps that a file system keeps no finer than this (FAT's two
  // seconds the coarsest) may not tell a change made within it.
  static constexpr std::int64_t kGranularityNanoseconds = 2000000000;

  // The window of a run that started at start, as /proc/sys/vm gives it.
  static TrustWindow ofRun(const struct timespec& start);
  // The same from the files that hold the two settings, in centiseconds.
  static TrustWindow ofRun(const struct timespec& start,
                           const std::string& expireFile,
                           const std::string& writebackFile);
  // A window of w nanoseconds, or none (no status is trusted) when w < 0.
  TrustWindow(const struct timespec& start, std::int64_t w)
      : runStart(start), windowNanoseconds(w) {}

  // Whether info, the status this run took of the file open at fd, may
  // stand for the file's bytes in later runs.
  bool trusts(int fd, const struct stat& info);
  // Whether the run started more than W + G after time.
  bool isLongBefore(const struct timespec& time) const;

 private:
  struct timespec runStart;
  std::int64_t windowNanoseconds;  // W; negative when nothing is trusted.
  // The file system last asked about, by its device: a run's files are
  // mostly on one.
  dev_t lastDevice = 0;
  bool lastKnown = false;
  bool lastWritesBack = false;
};

#endif  // ENGINE_TRUSTWINDOW_H_
