/*
 * Opens a binary image kept beside a collection's text file and answers from its read-only
 * mapping: terms, postings, document lists, norms, URIs and file facts. Opening checks the header
 * and the bounds of the sections; the contents are checked later, a page or a block at a time,
 * when first touched, and bitmaps remember what has passed. Tables go through bytes(), term blocks
 * through checkedRun(), and whatever does not add up is thrown as a Fault, whereas an image that
 * cannot be opened is just false. A term is found by searching the blocks' first terms and then
 * decoding one block. Readers need a successful open() first, and views into the mapping end with
 * close().
 */
#include "Engine/CollectionImage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "Common/BlockChecksums.h"
#include "Common/FileTrust.h"
#include "Common/RegularFile.h"
#include "Engine/Weights.h"

using image::kBlockWords;
using image::kHeaderSize;
using image::kPageSize;
using image::kWordsPerDoc;

namespace {

// The offset in the image that a cursor's pass must have reached before it gives pages back,
// 4194304 bytes; how often it does so afterwards is set by the block count in tCursor::next().
constexpr std::uint64_t kReleaseEvery = 4 << 20;

// A fuzzing build believes any image, so that its inputs reach the readers
// behind the checksums and the match with the text file: what they must
// survive is any bytes at all.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kChecksumsTell = false;
#else
// Only comparisons of checksums and of the text file's identity depend on this. Bounds and counts
// are tested in either build, so decoding must never lean on a checksum alone to stay inside the
// mapping.
constexpr bool kChecksumsTell = true;
#endif

using Fault = CollectionImage::tFault;

// Several threads of a store read one image: a bit set by one tells the
// others only that a check held, of bytes that do not change, so no order
// is needed.
bool isSet(const std::vector<std::uint64_t>& bits, std::uint64_t i) {
  // atomic_ref needs a non-const object, hence the cast; the word is only loaded. Bit 70, for
  // example, is bit 6 of word 1.
  std::atomic_ref<std::uint64_t> word(const_cast<std::uint64_t&>(bits[i / 64]));
  return (word.load(std::memory_order_relaxed) >> (i % 64)) & 1;
}
// An atomic OR, because threads may set different bits of one word at once and a plain read and
// write back could drop one of them.
void set(std::vector<std::uint64_t>& bits, std::uint64_t i) {
  std::atomic_ref<std::uint64_t>(bits[i / 64])
      .fetch_or(std::uint64_t{1} << (i % 64), std::memory_order_relaxed);
}

}  // namespace

// One hash serves the header, pages, blocks and URI slots, so a change here makes the values
// stored in existing images disagree.
std::uint64_t image::hashOf(const void* data, std::size_t n) {
  return XXH3_64bits(data, n);
}

CollectionImage::~CollectionImage() { close(); }

std::string CollectionImage::pathFor(const std::string& textFile) {
  return textFile + ".img";
}

// Closes what was open first, so that false leaves no image behind. The overload called at the end
// duplicates the descriptor it is given, which is why both files can be closed here whatever the
// result.
bool CollectionImage::open(const std::string& textFile) {
  close();
  // Believed only where this process could read the text file too: a run
  // that may not read the collection must not answer from its image. Its
  // identity is taken from what was opened. Nor is an image believed that
  // someone could have written who could not write the text file.
  struct stat text, info;
  int textFd, imageFd;
  if (openRegularFile(textFile, true, textFd, text) != tOpened::kOpen) {
    return false;
  }
  if (openRegularFile(pathFor(textFile), false, imageFd, info) !=
      tOpened::kOpen) {
    ::close(textFd);
    return false;
  }
  const bool opened =
      isNoMoreWritableThan(imageFd, info, textFd, text) && open(imageFd, text);
  ::close(imageFd);
  ::close(textFd);
  return opened;
}

// Takes the image from an open descriptor, which stays the caller's, and compares it with the text
// file's status in text. No member is set until every test and the mapping have succeeded, so on
// false the object stays closed.
bool CollectionImage::open(int from, const struct stat& text) {
  close();
  struct stat info;
  image::tHeader h;
  // pread() leaves the caller's file position alone. A file shorter than the header, or a short
  // read, counts as unreadable, and size is then 0.
  const bool readable =
      ::fstat(from, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) >= sizeof h &&
      ::pread(from, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  const std::uint64_t size =
      readable ? static_cast<std::uint64_t>(info.st_size) : 0;
  tFileIdentity recorded;
  std::memcpy(&recorded, h.text, sizeof recorded);
  // Every count is bounded by the size before it is multiplied, and every
  // section must start where the one before it ends.
  const auto sections = [&h, &recorded, size] {
    // Dividing size, rather than multiplying the counts, keeps the products below from
    // overflowing. The slots must be a power of two because findURI() masks instead of dividing,
    // and more than the documents, so that one slot per document leaves an empty one to end a
    // search; this also rules out zero slots.
    if (h.numDocs > 0xFFFFFFFFu || h.numTerms >= 0xFFFFFFFFu ||
        h.numBlocks > h.numTerms || (h.numTerms > 0 && h.numBlocks == 0) ||
        h.numBlocks > size / (8 * kBlockWords) || h.numTerms > size / 8 ||
        h.numSlots > size / 8 || h.numDocs > size / (8 * kWordsPerDoc) ||
        h.uriBytes > size || h.numSlots <= h.numDocs ||
        (h.numSlots & (h.numSlots - 1)) != 0) {
      return false;
    }
    // Four bytes a block, with the number of entries rounded up to even so that the section's
    // length is a multiple of 8: three blocks take 16 bytes, as four do.
    const std::uint64_t places = 4 * (h.numBlocks + (h.numBlocks & 1));
    const std::uint64_t textBlocks = BlockChecksums::blocksFor(recorded.size);
    // From the block table on, each start is fixed by the length of the section before it. Only
    // the document lists, between listsAt and blockTableAt, have a free length; list() checks each
    // list against these two ends.
    if (!(h.listsAt >= kHeaderSize &&
          (h.numBlocks > 0) == (h.listsAt > kHeaderSize) &&
          h.blockTableAt >= h.listsAt && h.blockTableAt <= size &&
          h.placesAt == h.blockTableAt + 8 * kBlockWords * h.numBlocks &&
          h.termTableAt == h.placesAt + places &&
          h.docsAt == h.termTableAt + image::termTableBytes(h.numTerms) &&
          h.urisAt == h.docsAt + 8 * kWordsPerDoc * h.numDocs &&
          h.slotsAt == h.urisAt + h.uriBytes &&
          h.checksAt == h.slotsAt + 8 * h.numSlots && h.checksAt <= size)) {
      return false;
    }
    // The span covered by page checksums, rounded up: one page and one byte more count as two
    // pages.
    const std::uint64_t pages =
        (h.checksAt - h.blockTableAt + kPageSize - 1) / kPageSize;
    // The text file's sections must be in order and inside its recorded size. The page checksums
    // must fill their section exactly, and the text's block checksums must reach exactly to the
    // end of the image.
    return h.textURIsAt <= h.textURIsEnd && h.textURIsEnd <= h.textTermsEnd &&
           h.textTermsEnd <= recorded.size && h.textChecksAt >= h.checksAt &&
           h.textChecksAt <= size && h.textChecksAt - h.checksAt == 8 * pages &&
           size - h.textChecksAt == 8 * textBlocks;
  };
  // The order matters: nothing in h means anything unless readable holds, and sections()
  // interprets fields only once the version and byte order are known to be this code's. The
  // header's checksum covers the bytes before its own field.
  const bool sound =
      readable && std::memcmp(h.magic, image::kMagic, sizeof h.magic) == 0 &&
      h.version == image::kVersion && h.byteOrder == image::kByteOrder &&
      h.weighting == image::kWeighting &&
      (h.check == image::hashOf(&h, offsetof(image::tHeader, check)) ||
       !kChecksumsTell) &&
      h.imageSize == size &&
      (recorded == tFileIdentity::of(text) || !kChecksumsTell) && sections();
  if (!sound) return false;
  // An own descriptor lets the caller close from while the image is in use; it is not passed on
  // through exec.
  const int own = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return false;
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, from, 0);
  if (mapped == MAP_FAILED) {
    ::close(own);
    return false;
  }
  base = static_cast<const char*>(mapped);
  length = size;
  fd = own;
  docCount = static_cast<UINT>(h.numDocs);
  termCount = static_cast<UINT>(h.numTerms);
  blockCount = h.numBlocks;
  listsAt = h.listsAt;
  blockTableAt = h.blockTableAt;
  placesAt = h.placesAt;
  termTableAt = h.termTableAt;
  // The term table is two arrays, one after the other: all the document frequencies, then all the
  // block numbers.
  blocksOfTermsAt = termTableAt + image::frequenciesBytes(h.numTerms);
  docsAt = h.docsAt;
  urisAt = h.urisAt;
  uriByteCount = h.uriBytes;
  slotsAt = h.slotsAt;
  slotCount = h.numSlots;
  checksAt = h.checksAt;
  textChecksAt = h.textChecksAt;
  textChecksCheck = h.textChecksCheck;
  textBytes = recorded.size;
  termLinesEnd = h.textTermsEnd;
  uriLines = {h.textURIsAt, h.textURIsEnd - h.textURIsAt};
  // One bit a page, all clear as nothing has been checked yet. The quotient rounds down, and
  // adding 64 before dividing makes room for a last, partial page too: with 64 full pages and a
  // part, bit 64 needs the second word.
  verified.assign(((checksAt - blockTableAt) / kPageSize + 64) / 64, 0);
  blocksSeen.assign(blockCount / 64 + 1, 0);
  listsSeen.assign(docCount / 64 + 1, 0);
  return true;
}

// Returns a copy of the checksums recorded for the text file's blocks. They lie behind the range
// that bytes() covers, so they are checked here as a whole against a hash from the header, at each
// call.
std::vector<std::uint64_t> CollectionImage::textChecksums() const {
  std::vector<std::uint64_t> sums(BlockChecksums::blocksFor(textBytes));
  if (!sums.empty()) {
    std::memcpy(sums.data(), base + textChecksAt, 8 * sums.size());
  }
  if (image::hashOf(sums.data(), 8 * sums.size()) != textChecksCheck &&
      kChecksumsTell) {
    throw Fault{};
  }
  return sums;
}

// May be called repeatedly, as base and fd are reset. The bitmaps must go with the mapping: a bit
// left set would vouch for bytes of the next image that nobody has checked.
void CollectionImage::close() {
  if (base != nullptr) ::munmap(const_cast<char*>(base), length);
  if (fd >= 0) ::close(fd);
  fd = -1;
  base = nullptr;
  length = 0;
  docCount = termCount = 0;
  blockCount = 0;
  verified.clear();
  blocksSeen.clear();
  listsSeen.clear();
  decoded.clear();
}

// Returns the n bytes at offset at, which must lie between the block table and limit, the end of
// the caller's section. Comparing n with limit - at, after at is known not to exceed limit, avoids
// a sum that could overflow.
const char* CollectionImage::bytes(std::uint64_t at, std::uint64_t n,
                                   std::uint64_t limit) const {
  if (at < blockTableAt || limit > checksAt || at > limit || n > limit - at) {
    throw Fault{};
  }
  if (n > 0) {
    // All pages the range touches are checked, not just the first: eight bytes starting two bytes
    // before a page's end need both pages.
    const std::uint64_t last = (at + n - 1 - blockTableAt) / kPageSize;
    for (std::uint64_t p = (at - blockTableAt) / kPageSize; p <= last; ++p) {
      if (isSet(verified, p)) continue;
      const std::uint64_t from = blockTableAt + p * kPageSize;
      // The last page may be cut short by the checksums that follow it.
      const std::uint64_t to = std::min(from + kPageSize, checksAt);
      std::uint64_t check;
      std::memcpy(&check, base + checksAt + 8 * p, sizeof check);
      // The bit is set only after the hash has matched, so a page that failed is hashed again, and
      // fails again, at the next call.
      if (image::hashOf(base + from, to - from) != check && kChecksumsTell) {
        throw Fault{};
      }
      set(verified, p);
    }
  }
  return base + at;
}

// Copied instead of read through a pointer, since at need not be a multiple of 8.
std::uint64_t CollectionImage::word(std::uint64_t at,
                                    std::uint64_t limit) const {
  std::uint64_t value;
  std::memcpy(&value, bytes(at, 8, limit), sizeof value);
  return value;
}

// Does for the data before the block table what bytes() does for the tables, but with one checksum
// for the whole run. An index i in seen must always stand for the same run, as its bit skips the
// hash from then on.
const unsigned char* CollectionImage::checkedRun(
    std::uint64_t at, std::uint64_t n, std::uint64_t from, std::uint64_t to,
    std::uint64_t check, std::vector<std::uint64_t>& seen,
    std::uint64_t i) const {
  if (at < from || at > to || n > to - at) throw Fault{};
  if (!isSet(seen, i)) {
    if (image::hashOf(base + at, n) != check && kChecksumsTell) throw Fault{};
    set(seen, i);
  }
  return reinterpret_cast<const unsigned char*>(base + at);
}

CollectionImage::tBlock CollectionImage::block(std::uint64_t b) const {
  if (b >= blockCount) throw Fault{};
  std::uint64_t row[kBlockWords];
  std::memcpy(row,
              bytes(blockTableAt + 8 * kBlockWords * b, sizeof row, placesAt),
              sizeof row);
  // A row stores only where its block starts; the end is the start in the next row. The last block
  // ends where the document lists begin, and its text lines end with the term lines.
  std::uint64_t nextAt = listsAt, nextText = termLinesEnd;
  if (b + 1 < blockCount) {
    nextAt = word(blockTableAt + 8 * kBlockWords * (b + 1), placesAt);
    nextText = word(blockTableAt + 8 * kBlockWords * (b + 1) + 8, placesAt);
  }
  tBlock out;
  // The row holds the offset in the image, the offset in the text file, the checksum, and two
  // halves: 0x0000000500000002 means id 2 with 5 terms.
  out.imageAt = row[0];
  out.lines.at = row[1];
  out.check = row[2];
  out.id = static_cast<UINT>(row[3] & 0xFFFFFFFFu);
  out.terms = static_cast<UINT>(row[3] >> 32);
  // The first block must follow the header directly, and each must end after it starts, so no
  // block is empty. The checksum is only handed on here; checkedRun() compares it.
  if ((b == 0 && row[0] != kHeaderSize) || row[0] < kHeaderSize ||
      nextAt <= row[0] || nextAt > listsAt || row[1] > nextText ||
      nextText > termLinesEnd || out.id >= blockCount || out.terms == 0 ||
      out.terms > termCount) {
    throw Fault{};
  }
  out.bytes = nextAt - row[0];
  out.lines.bytes = nextText - row[1];
  return out;
}

// Goes from the term to its block's id, and from the id through the places table to the block's
// position in term order, which is what block() and entriesInto() take.
std::uint64_t CollectionImage::blockOfTerm(UINT termID) const {
  if (termID >= termCount) throw Fault{};
  if (termID >= termCount) throw Fault{};
  // Zeroed first, because the copy fills just kBlockOfTermBytes bytes and any others must count as
  // nothing.
  std::uint64_t id = 0;
  std::memcpy(&id,
              bytes(blocksOfTermsAt + image::kBlockOfTermBytes * termID,
                    image::kBlockOfTermBytes, docsAt),
              image::kBlockOfTermBytes);
  if (id >= blockCount) throw Fault{};
  std::uint32_t place;
  std::memcpy(&place, bytes(placesAt + 4 * id, 4, termTableAt), 4);
  // The block found must name the same id, so that the places table and the block table confirm
  // each other.
  if (place >= blockCount || block(place).id != id) throw Fault{};
  return place;
}

UINT CollectionImage::documentFrequency(UINT termID) const {
  if (termID >= termCount) throw Fault{};
  if (termID >= termCount) throw Fault{};
  std::uint32_t df;
  std::memcpy(&df,
              bytes(termTableAt + image::kFrequencyBytes * termID,
                    image::kFrequencyBytes, docsAt),
              sizeof df);
  // The bound protects callers that size memory by this number. Zero passes here, whereas norm()
  // refuses it.
  if (df > docCount) throw Fault{};
  return static_cast<UINT>(df);
}

// Reads df postings and moves next past them, which is how callers learn where a list ends. df is
// tested before the resize, so that a wrong count cannot ask for more room than the collection has
// documents.
void CollectionImage::decodeList(const unsigned char*& next,
                                 const unsigned char* last, std::uint64_t df,
                                 std::vector<tPosting>& out) const {
  if (df > docCount) throw Fault{};
  out.resize(df);
  walkList(next, last, df,
           [&out](std::uint64_t i, tPosting p, const unsigned char*) {
             out[i] = p;
           });
}

// Decodes block b into the front of out and returns how many entries it has. out only grows, so
// that its strings and vectors are reused; entries past the returned number are left over from
// earlier blocks. With kTerms the lists are not read and encoded is not set.
std::size_t CollectionImage::entriesInto(std::uint64_t b,
                                         std::vector<tEntry>& out, tRead read,
                                         const std::string_view* only) const {
  const tBlock info = block(b);
  const unsigned char* next = checkedRun(info.imageAt, info.bytes, kHeaderSize,
                                         listsAt, info.check, blocksSeen, b);
  const unsigned char* const end = next + info.bytes;
  const std::uint64_t n = image::takeNumber<Fault>(next, end);
  const std::uint64_t entryBytes = image::takeNumber<Fault>(next, end);
  // Zero when the identities are given one by one; otherwise one more than the first identity, the
  // rest following on: 11 with three terms means 10, 11 and 12.
  const std::uint64_t first = image::takeNumber<Fault>(next, end);
  const std::uint64_t givenBytes =
      first == 0 ? image::takeNumber<Fault>(next, end) : 0;
  // 256 is the size of byRank and the most that one-byte ranks can tell apart. The given part must
  // have room for its n rank bytes, and consecutive identities must all stay below termCount.
  if (n != info.terms || n > 256 ||
      entryBytes > static_cast<std::uint64_t>(end - next) ||
      givenBytes > entryBytes || (first == 0 && givenBytes < n) ||
      first > termCount || (first > 0 && n > termCount - (first - 1))) {
    throw Fault{};
  }
  const unsigned char* const termsEnd = next + entryBytes;
  // The identities by rank, where the block gives them one by one.
  UINT byRank[256];
  // One byte for each term in the block's order, pointing into the ascending identities that
  // follow: ranks 2, 0, 1 over 4, 5, 8 give the terms the identities 8, 4 and 5.
  const unsigned char* ranks = next;
  if (first == 0) {
    const unsigned char* const givenEnd = next + givenBytes;
    next += n;
    std::uint64_t id = 0;
    for (std::uint64_t r = 0; r < n; ++r) {
      // Each number after the first is the gap less one, so identities cannot repeat: 4, 0, 2
      // stand for 4, 5 and 8.
      id += image::takeNumber<Fault>(next, givenEnd) + (r > 0 ? 1 : 0);
      if (id >= termCount) throw Fault{};
      byRank[r] = static_cast<UINT>(id);
    }
    if (next != givenEnd) throw Fault{};
  }
  // Two positions advance side by side: next through the entries, listAt through the posting lists
  // stored after all of them.
  const unsigned char* listAt = termsEnd;
  if (out.size() < n) out.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    tEntry& e = out[i];
    if (first > 0) {
      e.id = static_cast<UINT>(first - 1 + i);
    } else if (ranks[i] < n) {
      e.id = byRank[ranks[i]];
    } else {
      throw Fault{};
    }
    const std::uint64_t shared = image::takeNumber<Fault>(next, termsEnd);
    const std::uint64_t rest = image::takeNumber<Fault>(next, termsEnd);
    // A term is stored as the length it shares with the one before and its remaining bytes: after
    // "commit", 4 and "on" make "common". The first entry must share nothing, since its string may
    // still hold a term of an earlier block.
    const std::string& before = i > 0 ? out[i - 1].term : e.term;
    if ((i == 0 && shared != 0) || shared > before.size() ||
        rest > static_cast<std::uint64_t>(termsEnd - next)) {
      throw Fault{};
    }
    if (i > 0)
      e.term.assign(before, 0, shared);
    else
      e.term.clear();
    e.term.append(reinterpret_cast<const char*>(next), rest);
    next += rest;
    // The list's length in postings comes from the term table, not from the block. Lists below
    // kShortList have no byte length stored, so their end is known only by reading them.
    const std::uint64_t df = documentFrequency(e.id);
    const bool isShort = df < image::kShortList;
    const std::uint64_t listBytes =
        isShort ? 0 : image::takeNumber<Fault>(next, termsEnd);
    e.postings.clear();
    // Where only the terms are wanted, a short list is not read to find
    // where the next begins.
    if (read == tRead::kTerms) continue;
    const unsigned char* const listFrom = listAt;
    if (read == tRead::kPostings || (only != nullptr && *only == e.term)) {
      decodeList(listAt, end, df, e.postings);
      // A stored byte length must agree with what decoding used up, or the lists after it would be
      // read from different places depending on the mode.
      if (!isShort &&
          static_cast<std::uint64_t>(listAt - listFrom) != listBytes) {
        throw Fault{};
      }
    } else {
      if (isShort) {
        // Its end is found only by reading it.
        walkList(listAt, end, df,
                 [](std::uint64_t, tPosting, const unsigned char*) {});
      } else if (listBytes > static_cast<std::uint64_t>(end - listAt)) {
        throw Fault{};
      } else {
        listAt += listBytes;
      }
    }
    // A view into the mapping, not a copy; decode() can turn it into postings later.
    e.encoded = std::string_view(reinterpret_cast<const char*>(listFrom),
                                 static_cast<std::size_t>(listAt - listFrom));
  }
  // Entries and lists end where the block does.
  if (next != termsEnd || (read != tRead::kTerms && listAt != end)) {
    throw Fault{};
  }
  return static_cast<std::size_t>(n);
}

// Decodes a list that entriesInto() left encoded. The frequency is looked up again by the entry's
// id, and the bytes must be used up exactly.
void CollectionImage::decode(const tEntry& entry,
                             std::vector<tPosting>& out) const {
  const auto* next =
      reinterpret_cast<const unsigned char*>(entry.encoded.data());
  const unsigned char* const last = next + entry.encoded.size();
  decodeList(next, last, documentFrequency(entry.id), out);
  if (next != last) throw Fault{};
}

// Reads just the start of the block: the first entry shares no prefix, so its term stands there
// whole and can be returned as a view, without building a string.
std::string_view CollectionImage::firstTerm(std::uint64_t b) const {
  const tBlock info = block(b);
  const unsigned char* next = checkedRun(info.imageAt, info.bytes, kHeaderSize,
                                         listsAt, info.check, blocksSeen, b);
  const unsigned char* const end = next + info.bytes;
  image::takeNumber<Fault>(next, end);
  image::takeNumber<Fault>(next, end);
  if (image::takeNumber<Fault>(next, end) == 0) {
    // Past the identities the block gives.
    const std::uint64_t given = image::takeNumber<Fault>(next, end);
    if (given > static_cast<std::uint64_t>(end - next)) throw Fault{};
    next += given;
  }
  if (image::takeNumber<Fault>(next, end) != 0) throw Fault{};
  const std::uint64_t n = image::takeNumber<Fault>(next, end);
  if (n > static_cast<std::uint64_t>(end - next)) throw Fault{};
  return std::string_view(reinterpret_cast<const char*>(next), n);
}

// Returns the one block that can hold term, the last whose first term is not above it, or
// blockCount when term sorts before the first block. from is a starting point: when its first term
// is already above term, the block before it is the answer untested, so from may be at most one
// past the right block.
std::uint64_t CollectionImage::blockFor(std::string_view term,
                                        std::uint64_t from) const {
  if (from >= blockCount) return blockCount;
  if (term < firstTerm(from)) return from == 0 ? blockCount : from - 1;
  // Galloping from the block known to start below: a store looks up its
  // terms in ascending order, most of them near the one before.
  std::uint64_t low = from, step = 1, high = blockCount;
  // Steps double until a first term is above term: from block 10 the tests are at 11, 13 and 17.
  // If 17 is the first one above, the search below is left with 13 to 16.
  while (low + step < blockCount) {
    if (term < firstTerm(low + step)) {
      high = low + step;
      break;
    }
    low += step;
    step *= 2;
  }
  // The last block whose first term is not above term: in [low, high).
  while (high - low > 1) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (firstTerm(mid) <= term) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

// Decoded lists are kept until close(), and so are misses, as empty lists, so that asking again
// for an absent term reads nothing. decoded is changed here without a lock, so calls that may
// insert must not overlap.
tPostingList CollectionImage::find(std::string_view term) const {
  auto known = decoded.find(std::string(term));
  if (known == decoded.end()) {
    std::vector<tPosting> found;
    const std::uint64_t b = blockFor(term);
    if (b < blockCount) {
      std::vector<tEntry> all;
      // Only the list of term itself is decoded; the others in the block are merely stepped over.
      entries(b, all, tRead::kEncoded, &term);
      for (tEntry& e : all) {
        if (e.term == term) {
          found = std::move(e.postings);
          break;
        }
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
  std::vector<tEntry> all;
  entries(b, all, tRead::kTerms);
  for (const tEntry& e : all) {
    if (e.term == term) return true;
  }
  return false;
}

bool CollectionImage::tCursor::next() {
  // started keeps the first call from skipping entry 0. After the last block entries stays empty,
  // so further calls return false again.
  if (started && ++at < entries.size()) return true;
  started = true;
  at = 0;
  entries.clear();
  while (entries.empty()) {
    if (blockAt >= image->blockCount) return false;
    image->entries(blockAt, entries, tRead::kPostings);
    // A pass reads each page once: those behind need not add to its memory.
    const tBlock info = image->block(blockAt);
    // Releases only up to the start of the block just read, whose bytes the current entries'
    // encoded views still point to.
    if (info.imageAt >= kReleaseEvery && blockAt % 1024 == 0) {
      image->release(image::kHeaderSize, info.imageAt);
    }
    ++blockAt;
  }
  return true;
}

void CollectionImage::release(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t page =
      static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Start rounded up and end down, so that only pages wholly inside the range go: with pages of
  // 4096 bytes, 100 to 10000 becomes 4096 to 8192. The addresses stay valid, as a later access
  // reads the file again.
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (from < to) {
    ::madvise(const_cast<char*>(base) + from, to - from, MADV_DONTNEED);
  }
}

CollectionImage::tList CollectionImage::list(UINT docID) const {
  const tDocWords w = docWords(docID);
  tList l;
  l.at = w[1];
  l.bytes = w[2];
  l.check = w[3];
  // A list must lie between the term blocks and the block table, and cannot have more terms than
  // bytes, since a term takes at least one. The list's own checksum is only passed on.
  if (w[4] > termCount || w[1] < listsAt || w[1] > blockTableAt ||
      w[2] > blockTableAt - w[1] || w[4] > w[2]) {
    throw Fault{};
  }
  l.terms = static_cast<UINT>(w[4]);
  return l;
}

// Builds the factors anew at each call; for many documents, build them once and use the other
// overload.
double CollectionImage::norm(UINT docID) const {
  return norm(docID, tWeightFactors(docCount));
}

double CollectionImage::norm(UINT docID, const tWeightFactors& factors) const {
  // Each term's entry of the term table is checked and fetched as the list
  // is read, and summed a stretch later, in the list's order: the heavy
  // query (the 100 documents with the most terms, 3.8 million entries on
  // the kernel sources) spent 20% of its time waiting for them, 37% in
  // logarithms; 150 ms then, 71 ms fetched ahead with the small factors
  // looked up.
  constexpr std::size_t kAhead = 64;
  std::pair<UINT, UINT> ahead[kAhead];
  double squares = 0;
  const auto sum = [&](const std::pair<UINT, UINT>& term) {
    // Read straight from the mapping, without bytes(): the page was checked when the term entered
    // the ring.
    UINT df;
    std::memcpy(&df, base + termTableAt + image::kFrequencyBytes * term.first,
                sizeof df);
    if (df == 0 || df > docCount) throw Fault{};
    addWeight(squares, factors.idf(df), factors.tf(term.second));
  };
  std::size_t read = 0;
  forEachTermOf(docID, [&](UINT termID, UINT count) {
    const std::uint64_t at = termTableAt + image::kFrequencyBytes * termID;
    const std::uint64_t page = (at - blockTableAt) / kPageSize;
    // Within one checked page, as all are: no call.
    if (!isSet(verified, page)) bytes(at, image::kFrequencyBytes, docsAt);
    __builtin_prefetch(base + at);
    // The ring is full once 64 terms are in: the 65th takes slot 0, so the first term is summed
    // before it is overwritten.
    std::pair<UINT, UINT>& slot = ahead[read++ % kAhead];
    if (read > kAhead) sum(slot);
    slot = {termID, count};
  });
  // Sums what is still waiting, oldest first: after 70 terms, numbers 6 to 69 counted from 0.
  // Keeping to the list's order matters because floating-point sums depend on it.
  for (std::size_t i = read > kAhead ? read - kAhead : 0; i < read; ++i) {
    sum(ahead[i % kAhead]);
  }
  return std::sqrt(squares);
}

// The raw entries of n terms from at on, for reading many at once. Unlike documentFrequency(),
// this does not compare the values with docCount.
const char* CollectionImage::frequencyBytes(UINT at, UINT n) const {
  if (at > termCount || n > termCount - at) throw Fault{};
  return bytes(termTableAt + image::kFrequencyBytes * at,
               image::kFrequencyBytes * std::uint64_t{n}, docsAt);
}

// The values are not compared with blockCount here, as blockOfTerm() does for a single term.
const char* CollectionImage::blockOfTermBytes(UINT at, UINT n) const {
  if (at > termCount || n > termCount - at) throw Fault{};
  return bytes(blocksOfTermsAt + image::kBlockOfTermBytes * at,
               image::kBlockOfTermBytes * std::uint64_t{n}, docsAt);
}

// A document's record: word 0 is where its URI ends, words 1 to 4 describe its term list, as
// list() reads them, and words 5 to 14 hold what facts() unpacks.
CollectionImage::tDocWords CollectionImage::docWords(UINT docID) const {
  if (docID >= docCount) throw Fault{};
  // Copied out: the tables are not aligned to words.
  tDocWords words;
  std::memcpy(
      words.data(),
      bytes(docsAt + 8 * kWordsPerDoc * docID, 8 * kWordsPerDoc, urisAt),
      sizeof words);
  return words;
}

std::string_view CollectionImage::uriBytes(std::uint64_t at,
                                           std::uint64_t n) const {
  if (at > uriByteCount || n > uriByteCount - at) throw Fault{};
  return std::string_view(bytes(urisAt + at, n, slotsAt), n);
}

std::string_view CollectionImage::uri(UINT docID) const {
  const std::uint64_t end = docWords(docID)[0];
  // Only ends are stored, and a URI starts where the one before it ends: with ends 12 and 30,
  // document 1 has the bytes 12 to 29.
  const std::uint64_t start = docID == 0 ? 0 : docWords(docID - 1)[0];
  if (start > end || end > uriByteCount) throw Fault{};
  return uriBytes(start, end - start);
}

tDocFacts CollectionImage::facts(UINT docID) const {
  const tDocWords words = docWords(docID);
  const std::uint64_t* w = words.data() + 5;
  tDocFacts f;
  // This word packs the token count into 32 bits, nanoseconds into 30 and two flags into the top
  // bits. The word w[8] has 34 bits of seconds below 30 bits of nanoseconds.
  f.tokenCount = static_cast<UINT>(w[0] & 0xFFFFFFFFu);
  f.file.modifiedNanoseconds = (w[0] >> 32) & 0x3FFFFFFF;
  f.hashKnown = ((w[0] >> 62) & 1) != 0;
  f.identityTrusted = ((w[0] >> 63) & 1) != 0;
  f.contentHash[0] = w[1];
  f.contentHash[1] = w[2];
  f.stopWordsHash = w[3];
  f.file.device = w[4];
  f.file.inode = w[5];
  f.file.size = w[6];
  f.file.modifiedSeconds = w[7];
  f.file.changedSeconds = w[8] & 0x3FFFFFFFFull;
  f.file.changedNanoseconds = w[8] >> 34;
  f.chainVersion = w[9];
  // Thirty bits reach 1073741823, so a value of a full second or more can be stored and has to be
  // refused.
  if (f.file.modifiedNanoseconds >= 1000000000 ||
      f.file.changedNanoseconds >= 1000000000) {
    throw Fault{};
  }
  return f;
}

// Looks name up in an open-addressed hash table, going on to the next slot after a mismatch and
// from the last to the first. docID is set only when true is returned.
bool CollectionImage::findURI(std::string_view name, UINT& docID) const {
  const std::uint64_t hash = image::hashOf(name.data(), name.size());
  const std::uint64_t mask = slotCount - 1;
  // At most every slot once: an image without an empty slot must still end.
  for (std::uint64_t probe = 0, at = hash & mask; probe < slotCount;
       ++probe, at = (at + 1) & mask) {
    const std::uint64_t slot = word(slotsAt + 8 * at, checksAt);
    if (slot == 0) return false;
    // A slot has the hash's upper half above the document's number plus one, so that 0 can mean
    // empty. Comparing the halves first spares reading most URIs that differ.
    if ((slot >> 32) != (hash >> 32)) continue;
    // A low half of 8 means document 7. A low half of 0 wraps round to a huge number, which the
    // next test refuses.
    const std::uint64_t d = (slot & 0xFFFFFFFFu) - 1;
    if (d >= docCount) throw Fault{};
    if (uri(static_cast<UINT>(d)) == name) {
      docID = static_cast<UINT>(d);
      return true;
    }
  }
  return false;
}
