#include "Engine/StoreTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/ImageWriter.h"
#include "TempDir.h"

namespace {

class StoreTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writeBytes(text, "old text"));
    ASSERT_TRUE(writeBytes(image, "old image"));
    ASSERT_EQ(::chmod(text.c_str(), 0640), 0);
  }

  // Writes the bodies of an empty collection, as a store of one writes
  // them, through the transaction's descriptors: the text file's to out.
  static void writeEmpty(tStoreTransaction& pair, tCollectionWriter& out) {
    out.beginTerms(0);
    if (tImageWriter* const img = pair.imageWriter()) {
      img->endBlock();
      img->addFrequencies(nullptr, 0);
      img->addBlocksOfTerms(nullptr, 0);
    }
  }

  // The names in the directory that are not the pair or a file kept aside.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name != "col" && name != "col.img" &&
          name.rfind("col.corrupt", 0) != 0) {
        stray.push_back(name);
      }
    }
    return stray;
  }

  const tTempDir dir{"store"};
  const std::string text = dir / "col";
  const std::string image = CollectionImage::pathFor(text);
};

// A store stopped at any step leaves the old pair, the new text file alone
// or the new pair, and never a temporary.
TEST_F(StoreTransactionTest, EveryEndLeavesAWholePairAndNoTemporary) {
  enum class tStop { kBeforeCommit, kTextFails, kImageFails, kNone };
  const struct {
    tStop stop;
    tStoreTransaction::tStored stored;
    bool newText, oldImage, newImage;
  } cases[] = {
      {tStop::kBeforeCommit, tStoreTransaction::tStored::kNothing, false, true,
       false},
      {tStop::kTextFails, tStoreTransaction::tStored::kNothing, false, true,
       false},
      {tStop::kImageFails, tStoreTransaction::tStored::kTextAlone, true, false,
       false},
      {tStop::kNone, tStoreTransaction::tStored::kPair, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stop));
    SetUp();
    {
      tStoreTransaction pair(text, false);
      ASSERT_TRUE(pair.begun());
      ASSERT_NE(pair.imageWriter(), nullptr);
      // A descriptor that takes no write, put in place of the temporary's,
      // stands for a full disk.
      const int readOnly = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(readOnly, 0);
      if (c.stop == tStop::kTextFails) {
        ASSERT_GE(::dup2(readOnly, pair.textFd()), 0);
      } else if (c.stop == tStop::kImageFails) {
        ASSERT_GE(::dup2(readOnly, pair.imageFd()), 0);
      }
      tCollectionWriter out(pair.textFd(), 0);
      writeEmpty(pair, out);
      if (c.stop != tStop::kBeforeCommit) {
        EXPECT_EQ(pair.commit(out, {0, 0}, out.offset()), c.stored);
      }
      ::close(readOnly);
      if (c.stored == tStoreTransaction::tStored::kPair) {
        // What the engine reads again: the image just renamed, open.
        struct stat opened, named;
        ASSERT_EQ(::fstat(pair.imageFd(), &opened), 0);
        ASSERT_EQ(::stat(image.c_str(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino);
        CollectionImage reopened;
        EXPECT_TRUE(reopened.open(pair.imageFd(), pair.textStatus()));
      }
    }
    EXPECT_EQ(readBytes(text) != "old text", c.newText);
    EXPECT_EQ(std::filesystem::exists(image) && readBytes(image) == "old image",
              c.oldImage);
    if (c.newImage) {
      CollectionImage stored;
      EXPECT_TRUE(stored.open(text));
    } else if (!c.oldImage) {
      EXPECT_FALSE(std::filesystem::exists(image));
    }
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
  }
}

// The new text file keeps the old one's bits and the owner's read bit, the
// image takes the new text file's, and the old file, kept, is kept whole.
TEST_F(StoreTransactionTest, KeepsTheOldFileAndItsPermissions) {
  ASSERT_EQ(::chmod(text.c_str(), 0220), 0);
  {
    tStoreTransaction pair(text, true);
    ASSERT_TRUE(pair.begun());
    tCollectionWriter out(pair.textFd(), 0);
    writeEmpty(pair, out);
    ASSERT_EQ(pair.commit(out, {0, 0}, out.offset()),
              tStoreTransaction::tStored::kPair);
  }
  struct stat newText, newImage;
  ASSERT_EQ(::stat(text.c_str(), &newText), 0);
  ASSERT_EQ(::stat(image.c_str(), &newImage), 0);
  EXPECT_EQ(newText.st_mode & 07777, 0620u);
  EXPECT_EQ(newImage.st_mode & 07777, 0620u);
  EXPECT_EQ(readBytes(text + ".corrupt"), "old text");
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

// Only what this user could have written in place may be replaced: the
// probe opens it for writing, never through a link, never blocking.
TEST_F(StoreTransactionTest, ReplacesOnlyWhatThisUserCouldWriteInPlace) {
  ASSERT_EQ(::symlink(text.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "directory").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    std::string name;
    bool replaced;
  } cases[] = {
      {"col", true},        {"missing", true}, {"link", false},
      {"directory", false}, {"fifo", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tStoreTransaction::mayReplace(dir / c.name), c.replaced)
        << c.name;
  }
}

TEST_F(StoreTransactionTest, LeavesAnotherUsersFileWhereAnyoneMayMakeOne) {
  if (::geteuid() != 0) {
    if (const char* strict = std::getenv("TRAWL_NO_SKIP");
        strict != nullptr && std::string(strict) == "1") {
      FAIL() << "needs root to give a file to another user (TRAWL_NO_SKIP)";
    }
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(text.c_str(), 0666), 0);
  ASSERT_EQ(::chown(text.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(tStoreTransaction::mayReplace(text));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_TRUE(tStoreTransaction::mayReplace(text));
}

}  // namespace
