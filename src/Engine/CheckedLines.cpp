#include "Engine/CheckedLines.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/BlockChecksums.h"

namespace {

constexpr std::uint64_t kBlock = BlockChecksums::kBlockSize;
// Blocks read at once: one read serves the many short runs of lines that a
// store copies between those it formats.
constexpr std::uint64_t kWindowBlocks = 16;

}  // namespace

tCheckedLines::tCheckedLines(int fd, std::uint64_t bytes,
                             std::vector<std::uint64_t> sums)
    : descriptor(fd), size(bytes), present(0), checksums(std::move(sums)) {
  if (checksums.size() != BlockChecksums::blocksFor(size)) {
    throw CollectionImage::tFault{};
  }
  // What lies past the file's end is not read, nor given room: only the
  // image says how long the lines there are.
  struct stat info;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    present = std::min(size, static_cast<std::uint64_t>(info.st_size));
  }
}

bool tCheckedLines::view(tLine lines, std::string_view& bytes) {
  if (lines.bytes == 0 || lines.at > size || lines.bytes > size - lines.at) {
    throw CollectionImage::tFault{};
  }
  // The line feed before them is checked too, so their blocks are its.
  const std::uint64_t from = lines.at > 0 ? lines.at - 1 : 0;
  const std::uint64_t first = from / kBlock;
  const std::uint64_t last = (lines.at + lines.bytes - 1) / kBlock;
  if (first < firstBlock || last >= firstBlock + sound.size()) {
    load(first, last);
  }
  for (std::uint64_t b = first; b <= last; ++b) {
    if (!sound[b - firstBlock]) return false;
  }
  const char* start = buffer.data() + (lines.at - firstBlock * kBlock);
  if ((lines.at > 0 && start[-1] != '\n') || start[lines.bytes - 1] != '\n') {
    throw CollectionImage::tFault{};
  }
  bytes = std::string_view(start, lines.bytes);
  return true;
}

void tCheckedLines::load(std::uint64_t first, std::uint64_t last) {
  const std::uint64_t blocks = std::min(
      std::max(kWindowBlocks, last - first + 1), checksums.size() - first);
  const std::uint64_t wanted =
      present > first * kBlock
          ? std::min(blocks * kBlock, present - first * kBlock)
          : 0;
  // Blocks read already from first on move to the front, not read again:
  // a line that straddles the window's end starts in its last block.
  std::uint64_t kept = 0;
  std::vector<char> keptSound;
  if (first >= firstBlock && first < firstBlock + sound.size()) {
    const std::uint64_t skipped = (first - firstBlock) * kBlock;
    kept = filled - skipped;
    keptSound.assign(
        sound.begin() + static_cast<std::ptrdiff_t>(first - firstBlock),
        sound.end());
    std::memmove(buffer.data(), buffer.data() + skipped, kept);
  }
  if (buffer.size() < wanted) buffer.resize(wanted);
  const std::uint64_t got =
      kept + readAt(first * kBlock + kept, buffer.data() + kept, wanted - kept);
  sound = std::move(keptSound);
  for (std::uint64_t b = first + sound.size(); b < first + blocks; ++b) {
    const std::uint64_t at = (b - first) * kBlock;
    const std::uint64_t n = std::min(kBlock, size - b * kBlock);
    bool whole = at + n <= got;
    // A block that could not be read (a bad sector, say) is unsound alone:
    // those after it are read on their own.
    if (!whole && at >= got && at + n <= wanted) {
      whole = readAt(b * kBlock, buffer.data() + at, n) == n;
    }
    sound.push_back(whole &&
                    BlockChecksums::of(buffer.data() + at, n) == checksums[b]);
  }
  firstBlock = first;
  filled = wanted;
}

std::uint64_t tCheckedLines::readAt(std::uint64_t at, char* to,
                                    std::uint64_t n) const {
  std::uint64_t done = 0;
  while (done < n) {
    const ssize_t got =
        ::pread(descriptor, to + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}
