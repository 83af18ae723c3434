#include "Common/InputFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "TempDir.h"

namespace {

// As the word tokenizer reads: blocks of 64 KiB until one comes back empty.
std::string readInBlocks(InputFile& file, std::size_t upTo = SIZE_MAX) {
  std::string text;
  std::vector<char> block(64 * 1024);
  while (text.size() < upTo) {
    const std::streamsize got = file.stream().rdbuf()->sgetn(
        block.data(), static_cast<std::streamsize>(block.size()));
    if (got <= 0) break;
    text.append(block.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::string pattern(std::size_t size, char salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  }
  return bytes;
}

// Keeps what it is given.
class tKept : public InputFile::tObserver {
 public:
  void read(const char* bytes, std::size_t n) override {
    kept.append(bytes, n);
  }
  std::string kept;
};

class InputFileTest : public ::testing::Test {
 protected:
  const tTempDir dir{"input"};
  const std::string name = dir / "text";
};

// Sizes about the reader's block and this buffer's own, where a read that
// fills the request exactly must not be taken for the end, nor a short one
// be read past.
TEST_F(InputFileTest, GivesEveryByteOfTheFileToTheStreamAndItsObserver) {
  for (const std::size_t size :
       {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, 131072, 200001}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    ASSERT_TRUE(writeBytes(name, bytes));
    InputFile inBlocks;
    ASSERT_EQ(inBlocks.open(name), InputFile::Status::kOpen);
    tKept seenInBlocks;
    inBlocks.observeReads(&seenInBlocks);
    EXPECT_EQ(readInBlocks(inBlocks), bytes);
    EXPECT_FALSE(inBlocks.stream().bad());
    EXPECT_EQ(seenInBlocks.kept, bytes);
    // Through the stream's own buffer, a byte at a time.
    InputFile byBytes;
    ASSERT_EQ(byBytes.open(name), InputFile::Status::kOpen);
    tKept seenByBytes;
    byBytes.observeReads(&seenByBytes);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(byBytes.stream()),
                          std::istreambuf_iterator<char>()),
              bytes);
    EXPECT_FALSE(byBytes.stream().bad());
    EXPECT_EQ(seenByBytes.kept, bytes);
    // The observer was the file's: the next file opened is not its.
    ASSERT_EQ(byBytes.open(name), InputFile::Status::kOpen);
    EXPECT_EQ(readInBlocks(byBytes), bytes);
    EXPECT_EQ(seenByBytes.kept, bytes);
  }
}

// What the file holds when a read reaches its size at opening is not its
// end when it has grown since.
TEST_F(InputFileTest, ReadsAFileThatGrowsWhileReadToItsNewEnd) {
  const std::string before = pattern(100000);
  const std::string added = pattern(5000, 3);
  ASSERT_TRUE(writeBytes(name, before));
  InputFile file;
  ASSERT_EQ(file.open(name), InputFile::Status::kOpen);
  tKept seen;
  file.observeReads(&seen);
  std::string text = readInBlocks(file, 1);
  ASSERT_LT(text.size(), before.size());
  {
    std::ofstream out(name, std::ios::binary | std::ios::app);
    out << added;
    ASSERT_TRUE(out.good());
  }
  text += readInBlocks(file);
  EXPECT_EQ(text, before + added);
  EXPECT_FALSE(file.stream().bad());
  EXPECT_EQ(seen.kept, before + added);
}

// /proc files report size 0 and give a page or so a read: no short read is
// their end.
TEST_F(InputFileTest, ReadsAProcFileThatComesInShortReadsToItsEnd) {
  const char* const proc = "/proc/self/smaps";
  std::vector<char> block(64 * 1024);
  const int fd = ::open(proc, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t first = ::read(fd, block.data(), block.size());
  const ssize_t second = ::read(fd, block.data(), block.size());
  ::close(fd);
  if (first <= 0 || second <= 0) GTEST_SKIP() << proc << " came in one read";
  InputFile file;
  ASSERT_EQ(file.open(proc), InputFile::Status::kOpen);
  ASSERT_EQ(file.status().st_size, 0);
  const std::string text = readInBlocks(file);
  EXPECT_GT(text.size(), static_cast<std::size_t>(first));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(file.stream().bad());
}

// A read that gives what there is before an error that the next read
// reports: here memory that ends in an unmapped page.
TEST_F(InputFileTest, AnErrorAfterAShortReadMarksTheStreamBad) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* const mapped = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const memory = static_cast<char*>(mapped);
  std::fill(memory, memory + page, 'm');
  InputFile file;
  ASSERT_EQ(file.open("/proc/self/mem"), InputFile::Status::kOpen);
  const auto at = reinterpret_cast<std::uintptr_t>(memory + page - 100);
  ASSERT_EQ(::lseek(file.descriptor(), static_cast<off_t>(at), SEEK_SET),
            static_cast<off_t>(at));
  ASSERT_EQ(::munmap(memory + page, page), 0);
  EXPECT_EQ(readInBlocks(file), std::string(100, 'm'));
  EXPECT_TRUE(file.stream().bad());
  ::munmap(memory, page);
}

}  // namespace
