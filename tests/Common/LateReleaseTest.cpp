/*
 * Checks that a LateRelease keeps an unlinked file alive after the caller closes it, and frees it
 * once the LateRelease is destroyed. An inotify watch on the file tells the moment its last
 * reference goes, which no path lookup could after the unlink.
 */
#include "Common/LateRelease.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

// Whether the file watched by the inotify descriptor is gone (its last
// reference dropped) within ms milliseconds.
bool goneWithin(int watching, int ms) {
  pollfd ready{watching, POLLIN, 0};
  // A timeout returns 0, which counts as still held.
  if (::poll(&ready, 1, ms) != 1) return false;
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watching, events, sizeof events);
  return got > 0 && (reinterpret_cast<const inotify_event*>(events)->mask &
                     IN_DELETE_SELF) != 0;
}

TEST(LateReleaseTest, HoldsAFileReplacedPastItsLastCloseThenLetsItGo) {
  const tTempDir dir("laterelease");
  const std::string path = dir / "old";
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "old", 3), 3);
  const int watching = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watching, 0);
  // Watched before the unlink, while the path still names the file; fd then keeps it alive without
  // a name.
  ASSERT_GE(::inotify_add_watch(watching, path.c_str(), IN_DELETE_SELF), 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);

  std::optional<LateRelease> release;
  // The -1 entries around fd stand for files not open and must not keep the real one from being
  // held.
  release.emplace(std::array<int, 3>{-1, fd, -1});
  if (!release->holds()) {
    ::close(fd);
    ::close(watching);
    GTEST_SKIP() << "no io_uring here: files go at their last close";
  }
  ::close(fd);
  EXPECT_FALSE(goneWithin(watching, 200)) << "freed at the caller's close";
  release.reset();
  EXPECT_TRUE(goneWithin(watching, 10000)) << "still held";
  ::close(watching);
}

TEST(LateReleaseTest, HoldsNothingWhereNoFileIsOpen) {
  const LateRelease none(std::array<int, 2>{-1, -1});
  EXPECT_FALSE(none.holds());
}

}  // namespace
