// A file's status stands for its bytes only well after both its times, by
// the write-back window the run read, and never on a file system that does
// not write pages back.
#include "Engine/TrustWindow.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

constexpr std::int64_t kSecond = 1000000000;
constexpr struct timespec kStart = {2000000000, 500000000};

// A time that many nanoseconds before kStart (negative: after it).
struct timespec before(std::int64_t nanoseconds) {
  const std::int64_t at =
      kStart.tv_sec * kSecond + kStart.tv_nsec - nanoseconds;
  return {static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
}

TEST(TrustWindowTest, TrustsOnlyTimesOlderThanTheWindowAndTheGranularity) {
  const std::int64_t w = 35 * kSecond;
  const std::int64_t edge = w + TrustWindow::kGranularityNanoseconds;
  const struct {
    const char* what;
    struct timespec time;
    bool trusted;
  } kCases[] = {
      {"just now", before(0), false},
      {"ahead of the run", before(-5 * kSecond), false},
      {"within the granularity", before(kSecond), false},
      {"within the window", before(w), false},
      {"exactly the window and the granularity back", before(edge), false},
      {"a nanosecond older", before(edge + 1), true},
      {"a second older", before(edge + kSecond), true},
      {"long ago", {0, 0}, true},
      {"before 1970", {-86400, 999999999}, true},
      {"as far back as time goes", {LLONG_MIN, 0}, true},
      {"as far ahead", {LLONG_MAX, 999999999}, false},
  };
  const TrustWindow window(kStart, w);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(window.isLongBefore(c.time), c.trusted);
  }
  // No window: nothing, however old.
  EXPECT_FALSE(TrustWindow(kStart, -1).isLongBefore({0, 0}));
}

TEST(TrustWindowTest, ReadsTheWindowFromTheTwoSettings) {
  const tTempDir dir("trust");
  const std::string expire = dir / "expire", writeback = dir / "writeback";
  // The settings' texts, and the window they give in seconds; -1 for none.
  const struct {
    const char* expire;
    const char* writeback;
    int seconds;
  } kCases[] = {
      {"3000\n", "500\n", 35},
      {"0\n", "500\n", 5},
      {"60000\n", "100\n", 601},
      {"3000", "500", 35},
      {"3000\n", "0\n", -1},  // No periodic write-back.
      {"", "500\n", -1},
      {"3000\n", "", -1},
      {"-1\n", "500\n", -1},
      {"30 00\n", "500\n", -1},
      {"3000\n\n", "500\n", -1},
      {"3000\n", "5e2\n", -1},
      {"99999999999\n", "500\n", -1},
      {nullptr, "500\n", -1},  // Unreadable: missing.
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.expire ? c.expire : "(none)") + " / " +
                 c.writeback);
    ::unlink(expire.c_str());
    if (c.expire != nullptr) {
      ASSERT_TRUE(writeBytes(expire, c.expire));
    }
    ASSERT_TRUE(writeBytes(writeback, c.writeback));
    const TrustWindow window = TrustWindow::ofRun(kStart, expire, writeback);
    if (c.seconds < 0) {
      EXPECT_FALSE(window.isLongBefore({0, 0}));
      continue;
    }
    const std::int64_t edge =
        c.seconds * kSecond + TrustWindow::kGranularityNanoseconds;
    EXPECT_FALSE(window.isLongBefore(before(edge)));
    EXPECT_TRUE(window.isLongBefore(before(edge + 1)));
  }
}

// Both times must be old; and on tmpfs a mapped page, once dirty, never
// faults again, so no age is enough, nor on an overlay, which may be tmpfs
// underneath (a container's root: the test may run in one).
TEST(TrustWindowTest, TrustsAStatusOnlyWithBothTimesOldOnAFileSystemOfPages) {
  TrustWindow window(kStart, 35 * kSecond);
  const struct timespec old = {1000000000, 0};
  const tTempDir dir("trust");
  const std::string name = dir / "file";
  ASSERT_TRUE(writeBytes(name, "bytes"));
  const int fd = ::open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct statfs where;
  ASSERT_EQ(::fstatfs(fd, &where), 0);
  const bool pagesWrittenBack = where.f_type != TMPFS_MAGIC &&
                                where.f_type != RAMFS_MAGIC &&
                                where.f_type != OVERLAYFS_SUPER_MAGIC;
  struct stat info;
  ASSERT_EQ(::fstat(fd, &info), 0);
  info.st_mtim = info.st_ctim = old;
  EXPECT_EQ(window.trusts(fd, info), pagesWrittenBack);
  info.st_ctim = before(kSecond);
  EXPECT_FALSE(window.trusts(fd, info));
  info.st_ctim = old;
  info.st_mtim = before(kSecond);
  EXPECT_FALSE(window.trusts(fd, info));
  ::close(fd);

  const int memory = ::memfd_create("trust", 0);
  ASSERT_GE(memory, 0);
  ASSERT_EQ(::fstat(memory, &info), 0);
  info.st_mtim = info.st_ctim = old;
  EXPECT_FALSE(window.trusts(memory, info));
  ::close(memory);
}

}  // namespace
