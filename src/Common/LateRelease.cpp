#include "Common/LateRelease.h"

#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

LateRelease::LateRelease(std::span<const int> fds) {
  std::vector<int> open;
  for (const int fd : fds) {
    if (fd >= 0) open.push_back(fd);
  }
  if (open.empty()) return;
  // No request is ever submitted: the ring is not mapped, and no worker
  // thread is started for it. Refused by the kernel or a sandbox's filter,
  // the files are simply not held.
  io_uring_params params{};
  const long made = ::syscall(__NR_io_uring_setup, 1, &params);
  if (made < 0) return;
  ring = static_cast<int>(made);
  if (::syscall(__NR_io_uring_register, ring, IORING_REGISTER_FILES,
                open.data(), open.size()) != 0) {
    ::close(ring);
    ring = -1;
  }
}

LateRelease::~LateRelease() {
  if (ring >= 0) ::close(ring);
}
