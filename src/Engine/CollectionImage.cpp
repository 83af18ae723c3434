#include "Engine/CollectionImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Common/AtomicFile.h"
#include "Common/BlockChecksums.h"
#include "Common/FileTrust.h"
#include "Common/RegularFile.h"
#include "Engine/CollectionFile.h"

namespace {

constexpr char kMagic[8] = {'T', 'R', 'A', 'W', 'L', 'I', 'M', 'G'};
// Raised whenever the layout or the meaning of a field changes.
constexpr std::uint64_t kVersion = 8;
// Raised whenever the weights change, so that norms summed under one formula
// are never read under another.
constexpr std::uint64_t kWeighting = 1;
// Read back as another value on a machine of the other byte order.
constexpr std::uint64_t kByteOrder = 0x0102030405060708ull;
// Each page of the body has its own checksum: a run checks what it reads.
constexpr std::uint64_t kPageSize = 4096;
// Terms per block: front coding saves within a block, and a lookup reads a
// block's entries after a binary search over the blocks' first terms.
constexpr UINT kTermsPerBlock = 16;
constexpr std::uint64_t kWordsPerDoc = 12;
constexpr std::uint64_t kReleaseEvery = 4 << 20;

// A fuzzing build believes any image, so that its inputs reach the readers
// behind the checksums and the match with the text file: what they must
// survive is any bytes at all.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kChecksumsTell = false;
#else
constexpr bool kChecksumsTell = true;
#endif

// Every field is a 64-bit word, so that the header has no padding.
struct tHeader {
  char magic[8];
  std::uint64_t version;
  std::uint64_t byteOrder;
  std::uint64_t weighting;
  // The text file the image was derived from, as stat saw it once stored.
  tFileIdentity text;
  std::uint64_t numDocs;
  std::uint64_t numTerms;
  std::uint64_t numPostings;
  std::uint64_t numBlocks;
  std::uint64_t blockIndexAt;
  std::uint64_t docsAt;
  std::uint64_t urisAt;
  std::uint64_t uriBytes;
  std::uint64_t slotsAt;
  std::uint64_t numSlots;  // A power of two above numDocs.
  std::uint64_t checksAt;
  std::uint64_t imageSize;
  // Where the text file's URI lines start and end.
  std::uint64_t textURIsAt;
  std::uint64_t textURIsEnd;
  // Where the checksums of the text file's blocks are, and their XXH3.
  std::uint64_t textChecksAt;
  std::uint64_t textChecksCheck;
  std::uint64_t check;  // XXH3 of the bytes above.
};
constexpr std::uint64_t kHeaderSize = sizeof(tHeader);

}  // namespace

struct tHeaderFields {
  tHeader fields;
};

namespace {
static_assert(kHeaderSize == 8 * 28);
static_assert(sizeof(tFileIdentity) == 7 * 8, "a header's words, unpadded");
// Written and read as its bytes; its check covers all those before it.
static_assert(std::is_trivially_copyable_v<tHeader> &&
              offsetof(tHeader, check) + 8 == kHeaderSize);
// A norm is kept as its bits, in one word.
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// After the header, in this order:
//   term blocks     each: its term count, the bytes of its entries, where
//                   its first term's line starts in the text file, the
//                   entries (bytes shared with the term before, the rest's
//                   length and bytes, the number of postings, the bytes of
//                   their list unless it is short, the bytes of its line in
//                   the text file), then the lists; numbers are LEB128
//   block index     numBlocks + 1 words: where each block starts, then the
//                   end of the last
//   documents       kWordsPerDoc words each: the end of its URI in the URI
//                   bytes, its norm, its token count with the modification
//                   time's nanoseconds and two flags (bit 62: hash known,
//                   63: identity trusted), content hash (two words),
//                   stop-word list hash, device, inode, size, modification
//                   time's seconds, change time's seconds with its
//                   nanoseconds from bit 34, the tokenizer chain's version
//   URI bytes
//   URI slots       numSlots words: a URI's hash in the high half, its
//                   docID plus one in the low half, 0 when empty
//   page checks     one XXH3 word per kPageSize bytes from the header's end
//                   to the checks
//   text checks     one XXH3 word per BlockChecksums::kBlockSize bytes of
//                   the text file, from its start: what a store checks the
//                   lines it copies from there against; written with the
//                   header, once the text file is, and checked as a whole
// A list is, for each posting, the LEB128 number of its docID's gap (the
// first docID as it is, each next less the one before less one) shifted left
// by one, its low bit set where the count is above 1; then, where it is, the
// count less 2. Most counts are 1 and most gaps of long lists small: a
// posting mostly takes one byte.

std::uint64_t hashOf(const void* data, std::size_t n) {
  return XXH3_64bits(data, n);
}

std::uint64_t headerCheck(const tHeader& h) {
  return hashOf(&h, offsetof(tHeader, check));
}

void recordText(const struct stat& text, tHeader& h) {
  h.text = tFileIdentity::of(text);
}

bool sameText(const struct stat& text, const tHeader& h) {
  return h.text == tFileIdentity::of(text);
}

// At most three quarters full: short probes.
std::uint64_t slotCountFor(std::uint64_t n) {
  std::uint64_t slots = 2;
  while (3 * slots < 4 * n + 4) slots *= 2;
  return slots;
}

// Lists shorter than this, most of a collection's, do not give their bytes
// in their term's entry: reading them finds their end.
constexpr UINT kShortList = 4;

// The checksums of the blocks of the file at path, which must have the
// status text. False when it could not be read so.
bool checksumsOf(const std::string& path, const struct stat& text,
                 std::vector<std::uint64_t>& checksums) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  BlockChecksums sums;
  std::vector<char> block(BlockChecksums::kBlockSize);
  off_t at = 0;
  for (ssize_t got; (got = ::pread(fd, block.data(), block.size(), at)) > 0;) {
    sums.add(block.data(), static_cast<std::size_t>(got));
    at += got;
  }
  ::close(fd);
  checksums = sums.finish();
  return at == text.st_size;
}

}  // namespace

CollectionImage::~CollectionImage() { close(); }

std::string CollectionImage::pathFor(const std::string& textFile) {
  return textFile + ".img";
}

bool CollectionImage::write(const std::string& textFile,
                            const std::vector<tDocURI>& docs,
                            const tTermIndex& terms,
                            const std::vector<double>& norms,
                            const std::vector<tDocFacts>& facts) {
  const std::string path = pathFor(textFile);
  struct stat text;
  if (::stat(textFile.c_str(), &text) != 0 || !S_ISREG(text.st_mode) ||
      norms.size() != docs.size() ||
      (!facts.empty() && facts.size() != docs.size())) {
    ::unlink(path.c_str());
    return false;
  }
  const bool written = replaceFile(
      path, false,
      [&](int fd) {
        // Its lines in the text file are not known: only runs that copy
        // lines from the text file need them, and this image's file is made
        // to hold no such lines (a test's).
        tImageWriter out(fd);
        for (const tTermIndex::tEntry* entry : terms.inOrder()) {
          const tPostings& postings = entry->postings;
          out.addTerm(entry->term(),
                      postings.empty() ? nullptr : &*postings.begin(),
                      postings.size(), {0, 0});
        }
        const tDocFacts unknown;
        for (std::size_t d = 0; d < docs.size(); ++d) {
          out.addDocument(docs[d], norms[d],
                          facts.empty() ? unknown : facts[d]);
        }
        std::vector<std::uint64_t> textChecks;
        return checksumsOf(textFile, text, textChecks) && out.finishBody() &&
               out.writeHeader(text, {0, 0}, textChecks);
      },
      static_cast<mode_t>(text.st_mode & 07777));
  if (!written) ::unlink(path.c_str());
  return written && syncDirectoryOf(path);
}

tImageWriter::tImageWriter(int fd)
    : descriptor(fd),
      out(fd, true),
      offset(kHeaderSize),
      page(new char[kPageSize]) {
  // Written again by finish(), once every field is known.
  const tHeader blank{};
  out.put(&blank, sizeof blank);
}

tImageWriter::~tImageWriter() = default;

void tImageWriter::put(const void* data, std::size_t n) {
  const char* from = static_cast<const char*>(data);
  offset += n;
  while (n > 0) {
    const std::size_t part = std::min(n, kPageSize - inPage);
    std::memcpy(page.get() + inPage, from, part);
    inPage += part;
    from += part;
    n -= part;
    if (inPage == kPageSize) {
      checks.push_back(hashOf(page.get(), kPageSize));
      out.put(page.get(), kPageSize);
      inPage = 0;
    }
  }
}

namespace {

// The LEB128 bytes of value at to; returns their end.
char* putLeb128(char* to, std::uint64_t value) {
  while (value >= 0x80) {
    *to++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *to++ = static_cast<char>(value);
  return to;
}

void appendNumber(std::string& to, std::uint64_t value) {
  char bytes[10];
  to.append(bytes, putLeb128(bytes, value));
}

}  // namespace

void tImageWriter::putNumber(std::uint64_t value) {
  char bytes[10];
  put(bytes, static_cast<std::size_t>(putLeb128(bytes, value) - bytes));
}

void tImageWriter::addTerm(std::string_view term, const tPosting* first, UINT n,
                           tLine line) {
  const std::size_t before = lists.size();
  // Room for the longest list first, then its bytes through a pointer: a
  // posting takes at most ten, five for a 32-bit gap with its flag and five
  // for a count. A capacity check per byte took 3.2% of an indexing run of
  // the 3,000-file tree (perf), where the loop now takes 1.2% in all.
  lists.resize(before + std::size_t{n} * 10);
  char* at = lists.data() + before;
  for (UINT i = 0; i < n; ++i) {
    const std::uint64_t gap =
        i == 0 ? first[i].docID : first[i].docID - first[i - 1].docID - 1;
    const bool more = first[i].termCount > 1;
    at = putLeb128(at, (gap << 1) | (more ? 1 : 0));
    if (more) at = putLeb128(at, first[i].termCount - 2);
  }
  lists.resize(static_cast<std::size_t>(at - lists.data()));
  addEntry(term, n, lists.size() - before, line);
}

void tImageWriter::addEncodedTerm(std::string_view term, UINT n,
                                  std::string_view list, tLine line) {
  lists.append(list);
  addEntry(term, n, list.size(), line);
}

void tImageWriter::addEntry(std::string_view term, UINT n,
                            std::size_t listBytes, tLine line) {
  assert(!termsEnded);
  if (inBlock == 0) blockText = line.at;
  assert(line.at == blockText + blockLines);
  blockLines += line.bytes;
  std::size_t shared = 0;
  const std::size_t most = std::min(previous.size(), term.size());
  while (shared < most && previous[shared] == term[shared]) ++shared;
  if (inBlock == 0) shared = 0;
  appendNumber(entries, shared);
  appendNumber(entries, term.size() - shared);
  entries.append(term.substr(shared));
  appendNumber(entries, n);
  // A short list tells its own end.
  if (n >= kShortList) appendNumber(entries, listBytes);
  appendNumber(entries, line.bytes);
  previous.assign(term);
  ++termCount;
  postingCount += n;
  if (++inBlock == kTermsPerBlock) endBlock();
}

void tImageWriter::endBlock() {
  if (inBlock == 0) return;
  blockStarts.push_back(offset);
  putNumber(inBlock);
  putNumber(entries.size());
  putNumber(blockText);
  put(entries.data(), entries.size());
  put(lists.data(), lists.size());
  entries.clear();
  lists.clear();
  inBlock = 0;
  blockLines = 0;
}

void tImageWriter::endTerms() {
  if (termsEnded) return;
  endBlock();
  blockStarts.push_back(offset);
  for (const std::uint64_t start : blockStarts) put(&start, sizeof start);
  docsAt = offset;
  termsEnded = true;
}

void tImageWriter::addDocument(std::string_view uri, double norm,
                               const tDocFacts& facts) {
  endTerms();
  uris.append(uri);
  uriHashes.push_back(hashOf(uri.data(), uri.size()));
  std::uint64_t normBits;
  std::memcpy(&normBits, &norm, sizeof norm);
  // Nanoseconds take 30 bits, change times in seconds 34 (to the year
  // 2514), token counts 32.
  const std::uint64_t record[kWordsPerDoc] = {
      uris.size(),
      normBits,
      facts.tokenCount | (facts.file.modifiedNanoseconds << 32) |
          (facts.hashKnown ? 1ull << 62 : 0) |
          (facts.identityTrusted ? 1ull << 63 : 0),
      facts.contentHash[0],
      facts.contentHash[1],
      facts.stopWordsHash,
      facts.file.device,
      facts.file.inode,
      facts.file.size,
      facts.file.modifiedSeconds,
      facts.file.changedSeconds | (facts.file.changedNanoseconds << 34),
      facts.chainVersion};
  put(record, sizeof record);
}

bool tImageWriter::finishBody() {
  endTerms();
  header = std::make_unique<tHeaderFields>();
  tHeader& h = header->fields;
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.byteOrder = kByteOrder;
  h.weighting = kWeighting;
  h.numDocs = uriHashes.size();
  h.numTerms = termCount;
  h.numPostings = postingCount;
  h.numBlocks = blockStarts.size() - 1;
  h.blockIndexAt = blockStarts.back();
  h.docsAt = docsAt;
  h.urisAt = offset;
  put(uris.data(), uris.size());
  h.uriBytes = uris.size();
  h.slotsAt = offset;
  h.numSlots = slotCountFor(h.numDocs);
  {
    std::vector<std::uint64_t> slots(h.numSlots, 0);
    const std::uint64_t mask = h.numSlots - 1;
    for (std::size_t d = 0; d < uriHashes.size(); ++d) {
      std::uint64_t at = uriHashes[d] & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = (uriHashes[d] & 0xFFFFFFFF00000000ull) | (d + 1);
    }
    put(slots.data(), slots.size() * 8);
  }
  h.checksAt = offset;
  if (inPage > 0) {
    checks.push_back(hashOf(page.get(), inPage));
    out.put(page.get(), inPage);
    inPage = 0;
  }
  out.put(checks.data(), checks.size() * 8);
  h.imageSize = h.checksAt + 8 * checks.size();
  return out.finish();
}

bool tImageWriter::writeHeader(const struct stat& text, tLine uriLines,
                               const std::vector<std::uint64_t>& textChecks) {
  assert(header != nullptr);
  tHeader& h = header->fields;
  recordText(text, h);
  h.textURIsAt = uriLines.at;
  h.textURIsEnd = uriLines.at + uriLines.bytes;
  if (textChecks.size() !=
      BlockChecksums::blocksFor(static_cast<std::uint64_t>(text.st_size))) {
    return false;
  }
  const std::size_t checkBytes = 8 * textChecks.size();
  h.textChecksAt = h.imageSize;
  h.textChecksCheck = hashOf(textChecks.data(), checkBytes);
  h.imageSize += checkBytes;
  h.check = headerCheck(h);
  return (checkBytes == 0 || ::pwrite(descriptor, textChecks.data(), checkBytes,
                                      static_cast<off_t>(h.textChecksAt)) ==
                                 static_cast<ssize_t>(checkBytes)) &&
         ::pwrite(descriptor, &h, sizeof h, 0) ==
             static_cast<ssize_t>(sizeof h);
}

bool CollectionImage::open(const std::string& textFile) {
  close();
  // Believed only where this process could read the text file too: a run
  // that may not read the collection must not answer from its image. Its
  // identity is taken from what was opened. Nor is an image believed that
  // someone could have written who could not write the text file.
  struct stat text, info;
  int textFd, fd;
  if (openRegularFile(textFile, true, textFd, text) != tOpened::kOpen) {
    return false;
  }
  if (openRegularFile(pathFor(textFile), false, fd, info) != tOpened::kOpen) {
    ::close(textFd);
    return false;
  }
  const bool opened =
      isNoMoreWritableThan(fd, info, textFd, text) && open(fd, text);
  ::close(fd);
  ::close(textFd);
  return opened;
}

bool CollectionImage::open(int fd, const struct stat& text) {
  close();
  struct stat info;
  tHeader h;
  const bool readable =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) >= sizeof h &&
      ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  const std::uint64_t size =
      readable ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Every count is bounded by the size before it is multiplied, and every
  // section must start where the one before it ends.
  const auto sections = [&h, size] {
    if (h.numDocs > 0xFFFFFFFFu || h.numTerms >= 0xFFFFFFFFu ||
        h.numBlocks > size / 8 || h.numSlots > size / 8 ||
        h.numDocs > size / (8 * kWordsPerDoc) || h.uriBytes > size ||
        h.numBlocks != (h.numTerms + kTermsPerBlock - 1) / kTermsPerBlock ||
        h.numSlots <= h.numDocs || (h.numSlots & (h.numSlots - 1)) != 0) {
      return false;
    }
    const std::uint64_t pages =
        (h.checksAt - kHeaderSize + kPageSize - 1) / kPageSize;
    const std::uint64_t textBlocks = BlockChecksums::blocksFor(h.text.size);
    return h.textURIsAt <= h.textURIsEnd && h.textURIsEnd <= h.text.size &&
           h.blockIndexAt >= kHeaderSize && h.blockIndexAt <= size &&
           h.docsAt == h.blockIndexAt + 8 * (h.numBlocks + 1) &&
           h.urisAt == h.docsAt + 8 * kWordsPerDoc * h.numDocs &&
           h.slotsAt == h.urisAt + h.uriBytes &&
           h.checksAt == h.slotsAt + 8 * h.numSlots && h.checksAt <= size &&
           h.textChecksAt >= h.checksAt && h.textChecksAt <= size &&
           h.textChecksAt - h.checksAt == 8 * pages &&
           size - h.textChecksAt == 8 * textBlocks;
  };
  const bool sound =
      readable && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 &&
      h.version == kVersion && h.byteOrder == kByteOrder &&
      h.weighting == kWeighting &&
      (h.check == headerCheck(h) || !kChecksumsTell) && h.imageSize == size &&
      (sameText(text, h) || !kChecksumsTell) && sections();
  void* mapped =
      sound ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) return false;
  base = static_cast<const char*>(mapped);
  length = size;
  docCount = static_cast<UINT>(h.numDocs);
  termCount = static_cast<UINT>(h.numTerms);
  blockCount = h.numBlocks;
  blocksAt = kHeaderSize;
  blockIndexAt = h.blockIndexAt;
  docsAt = h.docsAt;
  urisAt = h.urisAt;
  uriBytes = h.uriBytes;
  slotsAt = h.slotsAt;
  slotCount = h.numSlots;
  checksAt = h.checksAt;
  textChecksAt = h.textChecksAt;
  textChecksCheck = h.textChecksCheck;
  textBytes = h.text.size;
  uriLines = {h.textURIsAt, h.textURIsEnd - h.textURIsAt};
  verified.assign(((checksAt - kHeaderSize) / kPageSize + 64) / 64, 0);
  return true;
}

std::vector<std::uint64_t> CollectionImage::textChecksums() const {
  std::vector<std::uint64_t> sums(BlockChecksums::blocksFor(textBytes));
  if (!sums.empty()) {
    std::memcpy(sums.data(), base + textChecksAt, 8 * sums.size());
  }
  if (hashOf(sums.data(), 8 * sums.size()) != textChecksCheck &&
      kChecksumsTell) {
    throw tFault{};
  }
  return sums;
}

void CollectionImage::close() {
  if (base != nullptr) ::munmap(const_cast<char*>(base), length);
  base = nullptr;
  length = 0;
  docCount = termCount = 0;
  verified.clear();
  decoded.clear();
}

const char* CollectionImage::bytes(std::uint64_t at, std::uint64_t n,
                                   std::uint64_t limit) const {
  if (at < kHeaderSize || limit > checksAt || at > limit || n > limit - at) {
    throw tFault{};
  }
  if (n > 0) {
    const std::uint64_t last = (at + n - 1 - kHeaderSize) / kPageSize;
    for (std::uint64_t p = (at - kHeaderSize) / kPageSize; p <= last; ++p) {
      std::uint64_t& bits = verified[p / 64];
      if (bits & (std::uint64_t{1} << (p % 64))) continue;
      const std::uint64_t from = kHeaderSize + p * kPageSize;
      const std::uint64_t to = std::min(from + kPageSize, checksAt);
      std::uint64_t check;
      std::memcpy(&check, base + checksAt + 8 * p, sizeof check);
      if (hashOf(base + from, to - from) != check && kChecksumsTell) {
        throw tFault{};
      }
      bits |= std::uint64_t{1} << (p % 64);
    }
  }
  return base + at;
}

std::uint64_t CollectionImage::number(std::uint64_t& at,
                                      std::uint64_t limit) const {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*bytes(at, 1, limit));
    ++at;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw tFault{};
}

std::uint64_t CollectionImage::checkedNumber(std::uint64_t& at,
                                             std::uint64_t limit) const {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < limit; shift += 7) {
    const auto byte = static_cast<unsigned char>(base[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw tFault{};
}

std::uint64_t CollectionImage::word(std::uint64_t at,
                                    std::uint64_t limit) const {
  std::uint64_t value;
  std::memcpy(&value, bytes(at, 8, limit), sizeof value);
  return value;
}

std::uint64_t CollectionImage::blockStart(std::uint64_t b) const {
  const std::uint64_t start = word(blockIndexAt + 8 * b, docsAt);
  if (start < blocksAt || start >= blockIndexAt) throw tFault{};
  return start;
}

std::uint64_t CollectionImage::blockEnd(std::uint64_t b) const {
  const std::uint64_t end = word(blockIndexAt + 8 * (b + 1), docsAt);
  if (end > blockIndexAt || end <= blockStart(b)) throw tFault{};
  return end;
}

std::uint64_t CollectionImage::decodeList(std::uint64_t at, std::uint64_t limit,
                                          std::uint64_t df,
                                          std::vector<tPosting>& out) const {
  if (df > docCount) throw tFault{};
  out.resize(df);
  if (df == 0) return 0;
  // At most twenty bytes a posting: the bytes that could hold them, checked
  // at once, then read within them.
  const std::uint64_t most = std::min(limit - at, 20 * df);
  const auto* first =
      reinterpret_cast<const unsigned char*>(bytes(at, most, limit));
  const unsigned char* next = first;
  const unsigned char* const last = first + most;
  const auto take = [&next, last]() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && next < last; shift += 7) {
      const unsigned char byte = *next++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw tFault{};
  };
  std::uint64_t docID = 0;
  for (std::uint64_t i = 0; i < df; ++i) {
    const std::uint64_t coded = take();
    const std::uint64_t gap = coded >> 1;
    if (gap >= docCount) throw tFault{};
    docID += gap + (i > 0 ? 1 : 0);
    std::uint64_t count = 1;
    if ((coded & 1) != 0) {
      const std::uint64_t more = take();
      if (more > 0xFFFFFFFFu - 2) throw tFault{};
      count = more + 2;
    }
    if (docID >= docCount) throw tFault{};
    out[i] = {static_cast<UINT>(docID), static_cast<UINT>(count)};
  }
  return static_cast<std::uint64_t>(next - first);
}

bool CollectionImage::tCursor::next() {
  if (index >= image->termCount) return false;
  if (index % kTermsPerBlock == 0) {
    const std::uint64_t b = index / kTermsPerBlock;
    at = image->blockStart(b);
    const std::uint64_t end = image->blockEnd(b);
    blockEnd = end;
    const std::uint64_t inBlock = image->number(at, end);
    const std::uint64_t entryBytes = image->number(at, end);
    const UINT left = image->termCount - index;
    if (inBlock != std::min(left, kTermsPerBlock) || entryBytes > end - at) {
      throw tFault{};
    }
    lineAt = image->number(at, end);
    if (lineAt > image->textBytes || entryBytes > end - at) throw tFault{};
    termsEnd = at + entryBytes;
    listAt = termsEnd;
    // Checked once for the block's entries, which are then read unchecked.
    image->bytes(at, entryBytes, termsEnd);
    // A store reads each page once: those behind need not add to its
    // memory.
    if (releasing && at - released >= kReleaseEvery) {
      image->release(released, at);
      released = at;
    }
  }
  const std::uint64_t shared = image->checkedNumber(at, termsEnd);
  const std::uint64_t rest = image->checkedNumber(at, termsEnd);
  if (shared > current.size() || (index % kTermsPerBlock == 0 && shared != 0) ||
      rest > termsEnd - at) {
    throw tFault{};
  }
  current.resize(shared);
  current.append(image->base + at, rest);
  at += rest;
  const std::uint64_t df = image->checkedNumber(at, termsEnd);
  const bool isShort = df < kShortList;
  const std::uint64_t listBytes =
      isShort ? 0 : image->checkedNumber(at, termsEnd);
  const std::uint64_t lineBytes = image->checkedNumber(at, termsEnd);
  if (lineBytes > image->textBytes - lineAt) throw tFault{};
  line = {lineAt, lineBytes};
  lineAt += lineBytes;
  // Without decoding, where the lists are is not followed.
  if (decodes) {
    const std::uint64_t taken = image->decodeList(listAt, blockEnd, df, list);
    if (!isShort && taken != listBytes) throw tFault{};
    raw = std::string_view(image->base + listAt, taken);  // Checked there.
    listAt += taken;
  }
  ++index;
  // A block's entries and lists end where it does.
  if ((index % kTermsPerBlock == 0 || index == image->termCount) &&
      (at != termsEnd || (decodes && listAt != blockEnd))) {
    throw tFault{};
  }
  return true;
}

std::uint64_t CollectionImage::blockFor(std::string_view term) const {
  const auto firstTerm = [this](std::uint64_t b) {
    std::uint64_t at = blockStart(b);
    const std::uint64_t end = blockEnd(b);
    number(at, end);
    number(at, end);
    number(at, end);
    if (number(at, end) != 0) throw tFault{};
    const std::uint64_t n = number(at, end);
    return std::string_view(bytes(at, n, end), n);
  };
  // The last block whose first term is not above term.
  std::uint64_t low = 0, high = blockCount;
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (firstTerm(mid) <= term) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return blockCount > 0 && firstTerm(low) <= term ? low : blockCount;
}

tPostingList CollectionImage::find(std::string_view term) const {
  auto known = decoded.find(std::string(term));
  if (known == decoded.end()) {
    std::vector<tPosting> found;
    const std::uint64_t b = blockFor(term);
    if (b < blockCount) {
      tCursor cursor(*this, static_cast<UINT>(b * kTermsPerBlock), true);
      for (UINT i = 0; i < kTermsPerBlock && cursor.next(); ++i) {
        if (cursor.term() == term) {
          found = cursor.postings();
          break;
        }
        if (cursor.term() > term) break;
      }
    }
    known = decoded.emplace(std::string(term), std::move(found)).first;
  }
  return tPostingList(known->second.data(),
                      static_cast<UINT>(known->second.size()));
}

bool CollectionImage::holds(std::string_view term) const {
  const std::uint64_t b = blockFor(term);
  if (b >= blockCount) return false;
  tCursor cursor(*this, static_cast<UINT>(b * kTermsPerBlock), false);
  for (UINT i = 0; i < kTermsPerBlock && cursor.next(); ++i) {
    if (cursor.term() == term) return true;
    if (cursor.term() > term) return false;
  }
  return false;
}

void CollectionImage::release(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t page =
      static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (from < to) {
    ::madvise(const_cast<char*>(base) + from, to - from, MADV_DONTNEED);
  }
}

double CollectionImage::norm(UINT docID) const {
  if (docID >= docCount) throw tFault{};
  const std::uint64_t bits =
      word(docsAt + 8 * (kWordsPerDoc * docID + 1), urisAt);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  if (!std::isfinite(value) || value < 0) throw tFault{};
  return value;
}

std::string_view CollectionImage::uri(UINT docID) const {
  if (docID >= docCount) throw tFault{};
  const std::uint64_t end = word(docsAt + 8 * kWordsPerDoc * docID, urisAt);
  const std::uint64_t start =
      docID == 0 ? 0 : word(docsAt + 8 * kWordsPerDoc * (docID - 1), urisAt);
  if (start > end || end > uriBytes) throw tFault{};
  return std::string_view(bytes(urisAt + start, end - start, slotsAt),
                          end - start);
}

tDocFacts CollectionImage::facts(UINT docID) const {
  if (docID >= docCount) throw tFault{};
  std::uint64_t w[kWordsPerDoc];
  std::memcpy(w, bytes(docsAt + 8 * kWordsPerDoc * docID, sizeof w, urisAt),
              sizeof w);
  tDocFacts f;
  f.tokenCount = static_cast<UINT>(w[2] & 0xFFFFFFFFu);
  f.file.modifiedNanoseconds = (w[2] >> 32) & 0x3FFFFFFF;
  f.hashKnown = ((w[2] >> 62) & 1) != 0;
  f.identityTrusted = ((w[2] >> 63) & 1) != 0;
  f.contentHash[0] = w[3];
  f.contentHash[1] = w[4];
  f.stopWordsHash = w[5];
  f.file.device = w[6];
  f.file.inode = w[7];
  f.file.size = w[8];
  f.file.modifiedSeconds = w[9];
  f.file.changedSeconds = w[10] & 0x3FFFFFFFFull;
  f.file.changedNanoseconds = w[10] >> 34;
  f.chainVersion = w[11];
  if (f.file.modifiedNanoseconds >= 1000000000 ||
      f.file.changedNanoseconds >= 1000000000) {
    throw tFault{};
  }
  return f;
}

bool CollectionImage::findURI(std::string_view name, UINT& docID) const {
  const std::uint64_t hash = hashOf(name.data(), name.size());
  const std::uint64_t mask = slotCount - 1;
  // At most every slot once: an image without an empty slot must still end.
  for (std::uint64_t probe = 0, at = hash & mask; probe < slotCount;
       ++probe, at = (at + 1) & mask) {
    const std::uint64_t slot = word(slotsAt + 8 * at, checksAt);
    if (slot == 0) return false;
    if ((slot >> 32) != (hash >> 32)) continue;
    const std::uint64_t d = (slot & 0xFFFFFFFFu) - 1;
    if (d >= docCount) throw tFault{};
    if (uri(static_cast<UINT>(d)) == name) {
      docID = static_cast<UINT>(d);
      return true;
    }
  }
  return false;
}
