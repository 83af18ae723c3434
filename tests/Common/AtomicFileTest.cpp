#include "Common/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// Names another user could take beforehand, in a directory others may
// write, neither stop the store nor are written through or removed.
TEST_F(AtomicFileTest, NamesTakenBeforehandStopNothing) {
  const std::string victim = dir / "victim";
  writeBytes(victim, "precious");
  writeBytes(target, "old");
  ASSERT_EQ(::symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
  std::filesystem::create_directories(target + ".img.tmp/inside");
  ASSERT_TRUE(replaceFile(target, false, writing("new")));
  ASSERT_TRUE(replaceFile(target + ".img", false, writing("image")));
  EXPECT_EQ(readBytes(victim), "precious");
  EXPECT_EQ(readBytes(target), "new");
  EXPECT_EQ(readBytes(target + ".img"), "image");
  EXPECT_TRUE(std::filesystem::is_symlink(target + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(target + ".img.tmp/inside"));
}

// The new content is written to a file made for it beside the path, of a
// name no file had, that only its owner may read until the rename.
TEST_F(AtomicFileTest, WritesToANewFileOfItsOwnBesideThePath) {
  std::vector<std::string> names;
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name != "file") found.push_back(name);
    }
    return found;
  };
  for (int store = 0; store < 2; ++store) {
    ASSERT_TRUE(replaceFile(target, false, [&](int fd) {
      struct stat info;
      EXPECT_EQ(::fstat(fd, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(info.st_nlink, 1u);
      const std::vector<std::string> now = temporaries();
      EXPECT_EQ(now.size(), 1u);
      if (now.size() == 1) {
        EXPECT_TRUE(isTemporaryOf(target, now[0])) << now[0];
        EXPECT_NE(now[0], "file.tmp");
        names.push_back(now[0]);
      }
      return writing("new")(fd);
    }));
    EXPECT_TRUE(temporaries().empty());
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
}

// Only what a stopped run of this user left: its regular files under the
// names this program gives temporaries, the fixed ones of earlier versions
// included.
TEST_F(AtomicFileTest, RemovesOnlyThisUsersStaleTemporaries) {
  const std::string victim = dir / "victim";
  writeBytes(victim, "precious");
  struct tEntry {
    std::string name;
    char kind;  // 'f' a file, 'd' a directory, 'l' a link to victim.
    bool removed;
  };
  const std::vector<tEntry> kEntries = {
      {"file.tmp", 'f', true},
      {"file.tmp.a1B2c3", 'f', true},
      {"file.img.tmp", 'f', true},
      {"file.img.tmp.ZZZZZZ", 'f', true},
      {"file.tmp.a1B2c", 'f', false},
      {"file.tmp.a1B2c3d", 'f', false},
      {"file.tmp.a1-2c3", 'f', false},
      {"file.tmpa1B2c3", 'f', false},
      {"file.tmp.", 'f', false},
      {"file.corrupt", 'f', false},
      {"other.tmp", 'f', false},
      {"xfile.tmp", 'f', false},
      {"file.tmp.Dir123", 'd', false},
      {"file.tmp.Lnk123", 'l', false},
      {"file.img.tmp.Lnk456", 'l', false},
  };
  for (const tEntry& entry : kEntries) {
    const std::string at = dir / entry.name;
    if (entry.kind == 'f') writeBytes(at, "stale");
    if (entry.kind == 'd') std::filesystem::create_directory(at);
    if (entry.kind == 'l') {
      ASSERT_EQ(::symlink(victim.c_str(), at.c_str()), 0);
    }
  }
  removeStaleTemporaries({target, target + ".img"});
  for (const tEntry& entry : kEntries) {
    struct stat info;
    EXPECT_EQ(::lstat((dir / entry.name).c_str(), &info) != 0, entry.removed)
        << entry.name;
  }
  EXPECT_EQ(readBytes(victim), "precious");
}

TEST_F(AtomicFileTest, LeavesAnotherUsersStaleTemporaries) {
  if (::geteuid() != 0) {
    if (const char* strict = std::getenv("TRAWL_NO_SKIP");
        strict != nullptr && std::string(strict) == "1") {
      FAIL() << "needs root to give a file to another user (TRAWL_NO_SKIP)";
    }
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  for (const std::string name : {"file.tmp", "file.tmp.Other1"}) {
    writeBytes(dir / name, "theirs");
    ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
  }
  removeStaleTemporaries({target});
  EXPECT_EQ(readBytes(dir / "file.tmp"), "theirs");
  EXPECT_EQ(readBytes(dir / "file.tmp.Other1"), "theirs");
}

}  // namespace
