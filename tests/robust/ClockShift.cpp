// Preloaded into a test's run (LD_PRELOAD), makes the wall clock read
// TRAWL_TEST_CLOCK_SHIFT seconds (a signed integer) later than it is, so
// that a test can stand a run long after the files it finds were written
// without waiting that long. Only the tests build it.
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

long long shiftSeconds() {
  const char* text = ::getenv("TRAWL_TEST_CLOCK_SHIFT");
  return text == nullptr ? 0 : ::strtoll(text, nullptr, 10);
}

bool isWallClock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) {
  // The system call itself: no symbol of the C library to look up.
  const long result = ::syscall(SYS_clock_gettime, clock, now);
  if (result == 0 && isWallClock(clock)) now->tv_sec += shiftSeconds();
  return static_cast<int>(result);
}

time_t time(time_t* out) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  if (out != nullptr) *out = now.tv_sec;
  return now.tv_sec;
}

int gettimeofday(struct timeval* now, void*) {
  struct timespec exact;
  if (clock_gettime(CLOCK_REALTIME, &exact) != 0) return -1;
  now->tv_sec = exact.tv_sec;
  now->tv_usec = exact.tv_nsec / 1000;
  return 0;
}

}  // extern "C"
