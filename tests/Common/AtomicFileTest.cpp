#include "Common/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/trawl-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    target = dir + "/file";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  static void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static auto writing(const std::string& text, bool ok = true) {
    return [text, ok](int fd) {
      return ::write(fd, text.data(), text.size()) ==
                 static_cast<ssize_t>(text.size()) &&
             ok;
    };
  }

  std::string dir;
  std::string target;
};

TEST_F(AtomicFileTest, ReplacesAndKeepsPermissions) {
  put(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(get(target), "new");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt"));
}

// Regression: a collection of mode 0000 was replaced by one of mode 0000,
// which the next run could not read either and set aside over the first.
TEST_F(AtomicFileTest, OwnerCanAlwaysReadTheNewFile) {
  put(target, "old");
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
  put(target, "old");
  EXPECT_FALSE(replaceFile(target, true, writing("partial", false)));
  EXPECT_EQ(get(target), "old");
  EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(target + ".corrupt"));
}

TEST_F(AtomicFileTest, KeepsTheOldFileAside) {
  put(target, "unreadable");
  put(target + ".corrupt", "older");
  ASSERT_TRUE(replaceFile(target, true, writing("new")));
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(get(target + ".corrupt"), "unreadable");
}

TEST_F(AtomicFileTest, NeverWritesThroughALink) {
  const std::string victim = dir + "/victim";
  put(victim, "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  ASSERT_TRUE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(get(victim), "precious");
  EXPECT_EQ(get(target), "new");
}

TEST_F(AtomicFileTest, TemporaryPathTakenByADirectory) {
  put(target, "old");
  std::filesystem::create_directories(target + ".tmp/inside");
  EXPECT_FALSE(replaceFile(target, false, writing("new")));
  EXPECT_EQ(get(target), "old");
  EXPECT_TRUE(std::filesystem::is_directory(target + ".tmp/inside"));
}

}  // namespace
