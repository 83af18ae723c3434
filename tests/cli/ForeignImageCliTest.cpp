// An image is believed only where whoever could have written it could have
// written the collection file too: it has the collection's owner, grants no
// write permission the collection does not, has the collection's group
// wherever it grants group write, and carries no access-control list the
// collection lacks. Anyone else could give an image the collection's
// identity and any documents; such an image is passed over as a missing
// one is.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "cli/CliExpected.h"
#include "cli/CliRunner.h"
#include "robust/ForgeImage.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kCol = "collection_none_nostopwords.col";
const std::string kImage = kCol + ".img";
constexpr unsigned kOther = 65534;  // A user and a group that are not ours.
constexpr unsigned kSame = ~0u;     // Unchanged.

// The access-control list of mode that also lets user kOther read, as the
// kernel keeps it: a version, then entries of tag, permissions and id in
// ascending order of tag.
std::string readerList(mode_t mode) {
  struct tEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNoId = ~0u;
  const auto bits = [](unsigned b) { return static_cast<std::uint16_t>(b); };
  const tEntry entries[] = {{0x01, bits((mode >> 6) & 7), kNoId},
                            {0x02, 4, kOther},
                            {0x04, bits((mode >> 3) & 7), kNoId},
                            {0x10, bits(((mode >> 3) & 7) | 4), kNoId},
                            {0x20, bits(mode & 7), kNoId}};
  const std::uint32_t version = 2;
  std::string list(reinterpret_cast<const char*>(&version), sizeof version);
  for (const tEntry& entry : entries) {
    list.append(reinterpret_cast<const char*>(&entry.tag), 2);
    list.append(reinterpret_cast<const char*>(&entry.perm), 2);
    list.append(reinterpret_cast<const char*>(&entry.id), 4);
  }
  return list;
}

struct tCase {
  const char* what;
  mode_t collectionMode;
  mode_t imageMode;
  bool collectionList;  // With the list of readerList.
  bool imageList;
  unsigned imageOwner = kSame;
  unsigned imageGroup = kSame;
  unsigned collectionGroup = kSame;
  bool believed = false;
};

class ForeignImageCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("a.txt", "quarterly figures for the board");
    write("b.txt", "results of the quarter");
  }

  tRun trawl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "none", "-n"});
    return run(args);
  }

  // Forges the image of a collection of a.txt and b.txt set up as the case
  // says, and checks that it is believed only where the case says so.
  void expectBelievedOnlyWhereSound(const tCase& c) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : {kCol, kImage, kCol + ".lock"}) {
      fs::remove(path(name));
    }
    ASSERT_EQ(trawl({"a.txt", "b.txt"}).status, 0);
    // The collection first: its identity changes with its status.
    if (c.collectionGroup != kSame) {
      ASSERT_EQ(::chown(path(kCol).c_str(), static_cast<uid_t>(-1),
                        c.collectionGroup),
                0);
    }
    ASSERT_EQ(::chmod(path(kCol).c_str(), c.collectionMode), 0);
    if (c.collectionList) setList(kCol, c.collectionMode);
    fs::remove(path(kImage));
    const tRun alone = trawl({"-q", "quarterly results"});
    ASSERT_THAT(alone.out, HasSubstr(loadedFrom(kCol, 2)));

    ASSERT_TRUE(forgeImage(path(kCol), path(kImage), path("b.txt"), 999,
                           "https://evil.example/login",
                           {"quarterly", "results"}));
    if (c.imageOwner != kSame || c.imageGroup != kSame) {
      ASSERT_EQ(::chown(path(kImage).c_str(), c.imageOwner, c.imageGroup), 0);
    }
    ASSERT_EQ(::chmod(path(kImage).c_str(), c.imageMode), 0);
    if (c.imageList) setList(kImage, c.imageMode);

    const tRun answer = trawl({"-q", "quarterly results"});
    if (c.believed) {
      // The forgery holds together: only its writer gives it away.
      EXPECT_THAT(answer.out, HasSubstr("https://evil.example/login"));
    } else {
      EXPECT_EQ(answer.out, alone.out);
      EXPECT_EQ(answer.status, alone.status);
    }
  }

  void setList(const std::string& name, mode_t mode) {
    const std::string list = readerList(mode);
    ASSERT_EQ(::setxattr(path(name).c_str(), "system.posix_acl_access",
                         list.data(), list.size(), 0),
              0)
        << name << ": " << std::strerror(errno);
  }
};

TEST_F(ForeignImageCliTest, BelievedOnlyWhereNoMoreWritableThanTheCollection) {
  const tCase cases[] = {
      {"the same bits", 0644, 0644, false, false, kSame, kSame, kSame, true},
      {"fewer bits", 0664, 0644, false, false, kSame, kSame, kSame, true},
      {"group write with the collection", 0664, 0664, false, false, kSame,
       kSame, kSame, true},
      {"write for others", 0644, 0646, false, false},
      {"write for the group", 0644, 0664, false, false},
      {"write for the owner alone", 0444, 0644, false, false},
      {"an access list the collection lacks", 0644, 0644, false, true},
      {"the collection's access list", 0644, 0644, true, true, kSame, kSame,
       kSame, true},
  };
  for (const tCase& c : cases) expectBelievedOnlyWhereSound(c);
}

TEST_F(ForeignImageCliTest, BelievedOnlyWithTheCollectionsOwnerAndGroup) {
  if (::geteuid() != 0) {
    const char* noSkip = std::getenv("TRAWL_NO_SKIP");
    if (noSkip != nullptr && std::string(noSkip) == "1") {
      FAIL() << "giving files to another user needs root (TRAWL_NO_SKIP=1)";
    }
    GTEST_SKIP() << "giving files to another user needs root";
  }
  const tCase cases[] = {
      {"another owner", 0644, 0644, false, false, kOther, kSame},
      {"another owner, fewer bits", 0644, 0444, false, false, kOther, kSame},
      {"another group without group write", 0644, 0644, false, false, kSame,
       kOther, kSame, true},
      {"another group with group write", 0664, 0664, false, false, kSame,
       kOther},
      {"the collection's group with group write", 0664, 0664, false, false,
       kSame, kOther, kOther, true},
  };
  for (const tCase& c : cases) expectBelievedOnlyWhereSound(c);
}

}  // namespace
