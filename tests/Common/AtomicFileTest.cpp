#include "Common/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  static auto writing(const std::string& text, bool ok = true) {
    return [text, ok](int fd) {
      return ::write(fd, text.data(), text.size()) ==
                 static_cast<ssize_t>(text.size()) &&
             ok;
    };
  }

  const tTempDir dir{"atomic"};
  const std::string target = dir / "file";
};

TEST_F(AtomicFileTest, ReplacesAndKeepsPermissions) {
  writeBytes(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(readBytes(target), "new");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt"));
}

// Regression: a collection of mode 0000 was replaced by one of mode 0000,
// which the next run could not read either and set aside over the first.
TEST_F(AtomicFileTest, OwnerCanAlwaysReadTheNewFile) {
  writeBytes(target, "old");
  ::chmod(target.c_str(), 0000);
  ASSERT_TRUE(replaceFile(target, true, writing("new")));
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0400u);
  ::chmod(target.c_str(), 0222);
  ASSERT_TRUE(replaceFile(target, false, writing("newer")));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0622u);
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFile) {
  writeBytes(target, "old");
  EXPECT_FALSE(replaceFile(target, true, writing("partial", false)));
  EXPECT_EQ(readBytes(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt"));
}

// Regression: a second file set aside replaced the first one kept.
TEST_F(AtomicFileTest, KeepsEveryOldFileAsideUnderTheFirstFreeName) {
  writeBytes(target, "first");
  ASSERT_TRUE(replaceFile(target, true, writing("new")));
  EXPECT_EQ(readBytes(target + ".corrupt"), "first");
  writeBytes(target, "second");
  writeBytes(target + ".corrupt.3", "kept by hand");
  ASSERT_TRUE(replaceFile(target, true, writing("new")));
  writeBytes(target, "third");
  ASSERT_TRUE(replaceFile(target, true, writing("newest")));
  EXPECT_EQ(readBytes(target), "newest");
  EXPECT_EQ(readBytes(target + ".corrupt"), "first");
  EXPECT_EQ(readBytes(target + ".corrupt.2"), "second");
  EXPECT_EQ(readBytes(target + ".corrupt.3"), "kept by hand");
  EXPECT_EQ(readBytes(target + ".corrupt.4"), "third");
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt.5"));
}

// A run stopped between keeping the old file and renaming left it under
// both names: it is not kept twice.
TEST_F(AtomicFileTest, AFileKeptAlreadyIsNotKeptAgain) {
  writeBytes(target + ".corrupt", "older");
  writeBytes(target, "stopped");
  ASSERT_EQ(::link(target.c_str(), (target + ".corrupt.2").c_str()), 0);
  ASSERT_TRUE(replaceFile(target, true, writing("new")));
  EXPECT_EQ(readBytes(target), "new");
  EXPECT_EQ(readBytes(target + ".corrupt"), "older");
  EXPECT_EQ(readBytes(target + ".corrupt.2"), "stopped");
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt.3"));
}

TEST_F(AtomicFileTest, NeverWritesThroughALink) {
  const std::string victim = dir / "victim";
  writeBytes(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(readBytes(victim), "precious");
  EXPECT_EQ(readBytes(target), "new");
}

TEST_F(AtomicFileTest, TemporaryPathTakenByADirectory) {
  writeBytes(target, "old");
  std::filesystem::create_directories(target + ".tmp/inside");
  EXPECT_FALSE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(readBytes(target), "old");
  EXPECT_TRUE(std::filesystem::is_directory(target + ".tmp/inside"));
}

}  // namespace
