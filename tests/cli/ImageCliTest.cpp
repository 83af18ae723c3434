// Query runs answer from the collection's image only while it matches the
// collection file, and then exactly as the file would: every other image is
// passed over, whatever is wrong with it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

#include "cli/CliExpected.h"
#include "cli/CliRunner.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kCol = "collection_none_nostopwords.col";
const std::string kImage = kCol + ".img";

const std::vector<std::vector<std::string>> kQueries = {
    {"-q", "vector"},
    {"-m", "all", "-q", "vector space"},
    {"-q", "space model of retrieval for ranking"},
    {"-m", "all", "-q", "the model vector weights ranking"},
    {"-h", "/docs/?a=<b>&", "-q", "cosine ranking"},
    {"-q", "nothing-holds-this"},
    {},
};

class ImageCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("a.txt", "the vector space model of retrieval");
    write("b.txt", "ranking by cosine of tf idf weights, vector by vector");
    write("c.txt", "a model for ranking: space, weights and the cosine");
    ASSERT_EQ(index({"a.txt", "b.txt"}).status, 0);
    ASSERT_EQ(index({"c.txt"}).status, 0);
    ASSERT_TRUE(exists(kImage));
  }

  tRun index(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"-s", "none", "-n"};
    args.insert(args.end(), files.begin(), files.end());
    return run(args);
  }
  tRun query(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-s", "none", "-n"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }

  // What every query run says with the image as it is now, and with the
  // collection file alone.
  void expectAnswersAsTheFile(const std::string& why) {
    for (const auto& args : kQueries) {
      const tRun withImage = query(args);
      const std::string aside = root / "image-aside";
      std::error_code error;
      fs::rename(path(kImage), aside, error);
      const tRun fileAlone = query(args);
      if (!error) fs::rename(aside, path(kImage));
      EXPECT_EQ(withImage.out, fileAlone.out) << why;
      EXPECT_EQ(withImage.status, fileAlone.status) << why;
      EXPECT_EQ(withImage.err, "") << why;
    }
  }
};

TEST_F(ImageCliTest, AMatchingImageAnswersAsTheFile) {
  const tRun answer = query({"-q", "vector"});
  EXPECT_EQ(answer.status, 0);
  EXPECT_THAT(answer.out, HasSubstr(loadedFrom(kCol, 3)));
  EXPECT_THAT(answer.out, HasSubstr("a.txt"));
  expectAnswersAsTheFile("the image written by the last store");
}

// As a run stopped between storing the file and its image leaves them: the
// image is of the collection before.
TEST_F(ImageCliTest, AnImageOfAnEarlierCollectionIsPassedOver) {
  fs::copy_file(path(kImage), root / "earlier.img");
  write("d.txt", "vector vector vector");
  ASSERT_EQ(index({"d.txt"}).status, 0);
  fs::copy_file(root / "earlier.img", path(kImage),
                fs::copy_options::overwrite_existing);
  EXPECT_THAT(query({"-q", "vector"}).out, HasSubstr("d.txt"));
  expectAnswersAsTheFile("an image of the collection before");
}

TEST_F(ImageCliTest, DamagedOrForeignImagesArePassedOver) {
  const std::string good = read(kImage);
  ASSERT_GT(good.size(), 200u);
  // The image of another collection, of the same documents but stemmed.
  ASSERT_EQ(run({"-n", "a.txt", "b.txt", "c.txt"}).status, 0);
  const std::string foreign = read("collection_porter_nostopwords.col.img");
  std::string flippedHeader = good;
  flippedHeader[40] ^= 1;
  const struct {
    const char* what;
    std::string content;
  } kImages[] = {
      {"empty", ""},
      {"cut inside the header", good.substr(0, 100)},
      {"cut short by a byte", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"one byte longer", good + '\0'},
      {"a header byte changed", flippedHeader},
      {"of another collection", foreign},
      {"text", std::string(good.size(), 'x')},
  };
  for (const auto& image : kImages) {
    write(kImage, image.content);
    expectAnswersAsTheFile(image.what);
  }
}

TEST_F(ImageCliTest, ImagesThatAreNotRegularFilesArePassedOver) {
  fs::rename(path(kImage), root / "real.img");
  fs::create_symlink(root / "real.img", path(kImage));
  expectAnswersAsTheFile("a symbolic link to the right image");
  fs::remove(path(kImage));
  fs::create_directory(path(kImage));
  expectAnswersAsTheFile("a directory");
  fs::remove(path(kImage));
  ASSERT_EQ(::mkfifo(path(kImage).c_str(), 0600), 0);
  expectAnswersAsTheFile("a FIFO, which must not block the run");
}

// Edited in place to the same size, its modification time put back: only
// the change time tells, and the run must read the edited file.
TEST_F(ImageCliTest, AnEditedCollectionIsReadAgain) {
  struct stat before;
  ASSERT_EQ(::stat(path(kCol).c_str(), &before), 0);
  std::string text = read(kCol);
  const auto at = text.find("a.txt\n");
  ASSERT_NE(at, std::string::npos);
  text[at] = 'z';
  write(kCol, text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path(kCol).c_str(), times, 0), 0);
  const tRun answer = query({"-q", "vector"});
  EXPECT_THAT(answer.out, HasSubstr("z.txt"));
  EXPECT_THAT(answer.out, Not(HasSubstr("a.txt")));
  expectAnswersAsTheFile("a collection edited in place");
}

TEST_F(ImageCliTest, TouchingOrCopyingTheCollectionOnlyCostsTime) {
  const struct timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path(kCol).c_str(), times, 0), 0);
  expectAnswersAsTheFile("a collection touched");
  fs::copy_file(path(kCol), root / "copy.col");
  fs::rename(root / "copy.col", path(kCol));
  expectAnswersAsTheFile("a collection replaced by its copy");
}

TEST_F(ImageCliTest, TheImageTakesTheCollectionsPermissionBits) {
  // Only root may store into a collection its owner may not write.
  const unsigned readOnly = ::geteuid() == 0 ? 0400u : 0600u;
  for (const unsigned bits : {0640u, 0604u, readOnly}) {
    fs::permissions(path(kCol), static_cast<fs::perms>(bits));
    ASSERT_EQ(index({"a.txt"}).status, 0);
    EXPECT_EQ(mode(kCol), bits);
    EXPECT_EQ(mode(kImage), bits);
  }
}

// The file is the collection: a store whose image cannot be written still
// succeeds, and leaves no image of the collection before; the next store
// writes one.
TEST_F(ImageCliTest, AnImageThatCannotBeWrittenIsRemoved) {
  const std::string temporary = kImage + ".tmp.*";
  const std::vector<tFailure> kFailures = {
      {"mkostemp", 1, temporary, "ENOSPC"}, {"write", 1, temporary, "EFBIG"},
      {"pwrite", 1, temporary, "EIO"},      {"fsync", 1, temporary, "EIO"},
      {"rename", 1, temporary, "ENOSPC"},
  };
  for (const tFailure& failure : kFailures) {
    SCOPED_TRACE(failure.call);
    write("d.txt", "vector space " + failure.call);
    const tRun stored =
        runFailing({"-s", "none", "-n", "d.txt", "-q", "vector"}, failure);
    EXPECT_THAT(stored.failed, HasSubstr(failure.call + " 1 "));
    EXPECT_EQ(stored.status, 0);
    EXPECT_THAT(stored.out, HasSubstr(kStored));
    EXPECT_THAT(stored.out, HasSubstr("d.txt"));
    EXPECT_FALSE(exists(kImage));
    EXPECT_THAT(temporaries(), ::testing::IsEmpty());
    EXPECT_THAT(query({"-q", "vector"}).out, HasSubstr("d.txt"));
    ASSERT_EQ(index({"d.txt"}).status, 0);
    EXPECT_TRUE(exists(kImage));
    expectAnswersAsTheFile("the image written once it could be");
  }
}

}  // namespace
