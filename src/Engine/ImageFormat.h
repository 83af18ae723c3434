// The layout of a collection's image, shared by its reader and its writer.
#ifndef ENGINE_IMAGEFORMAT_H_
#define ENGINE_IMAGEFORMAT_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace image {

// After the header, in this order:
//   term blocks     in ascending order of their terms, each on its own: its
//                   term count, the bytes of its entries, its first term's
//                   identity plus one where its terms' identities follow one
//                   another, else 0 and the bytes of the identities: each
//                   entry's rank among them in a byte, then they in
//                   ascending order, as steps less one from the one before
//                   (the first as it is); then the entries (bytes shared
//                   with the term before, the rest's length and bytes, the
//                   bytes of its list unless the list is short), then the
//                   lists; numbers LEB128. The number of a term's
//                   postings is the term table's. A term's line in the text
//                   file is what its postings format to, so only the block
//                   table says where a block's lines are. No byte of a block
//                   says where it is, in the image or in the text file: a
//                   store that leaves a block alone copies it whole.
//   document lists  for each document in docID order, its terms in
//                   ascending byte order: the identity less the one before
//                   (from 0) shifted left by one, its low bit set where the
//                   count is above 1, where that is above 0; else the flag
//                   alone, then the one before less the identity; then,
//                   where it is, the count less 2
//   block table     kBlockWords words per block in term order: where it is
//                   in the image, where its first line is in the text file,
//                   its XXH3, its identity with its term count
//   block places    one 32-bit word per block identity: its place in the
//                   block table (padded to a whole word)
//   term table      by term identity: its document frequency (32 bits),
//                   padded to a whole word, then, by identity again, its
//                   block's identity (24 bits), padded likewise: a query's
//                   norms read the first alone
//   documents       kWordsPerDoc words each: the end of its URI in the URI
//                   bytes, where its list is and its bytes, the list's XXH3,
//                   its number of terms, its token count with the
//                   modification time's nanoseconds and two flags (bit 62:
//                   hash known, 63: identity trusted), content hash (two
//                   words), stop-word list hash, device, inode, size,
//                   modification time's seconds, change time's seconds with
//                   its nanoseconds from bit 34, the tokenizer chain's
//                   version
//   URI bytes
//   URI slots       numSlots words: a URI's hash in the high half, its
//                   docID plus one in the low half, 0 when empty
//   page checks     one XXH3 word per kPageSize bytes of the tables, from
//                   the block table to the page checks
//   text checks     one XXH3 word per BlockChecksums::kBlockSize bytes of
//                   the text file, from its start; written with the header,
//                   once the text file is, and checked as a whole
// A posting list is, for each posting, the LEB128 number of its docID's gap
// (the first docID as it is, each next less the one before less one)
// shifted left by one, its low bit set where the count is above 1; then,
// where it is, the count less 2. Most counts are 1 and most gaps of long
// lists small: a posting mostly takes one byte.
//
// A term's identity is given once, when it is first stored, and never
// changes: a document's list names its terms by it however many terms are
// added before them. A block's identity likewise: a block that grows too
// long is split, the first part keeping it.

inline constexpr char kMagic[8] = {'T', 'R', 'A', 'W', 'L', 'I', 'M', 'G'};
// Raised whenever the layout or the meaning of a field changes.
inline constexpr std::uint64_t kVersion = 10;
// Raised whenever the weights change.
inline constexpr std::uint64_t kWeighting = 1;
// Read back as another value on a machine of the other byte order.
inline constexpr std::uint64_t kByteOrder = 0x0102030405060708ull;
// Each page of the tables has its own checksum: a run checks what it reads.
// A query's norms read an entry here and there of the term table, most of
// whose pages they touch: a page of 1 KiB costs them a quarter of the
// hashing of one of 4 KiB, for 0.8% of the tables in checksums.
inline constexpr std::uint64_t kPageSize = 1024;
// Terms of a block as a full store makes it: front coding saves within a
// block, and a lookup reads a block's entries after a binary search over
// the blocks' first terms. A store that adds terms to a block splits it
// into blocks of this many once it holds more than kMostTermsPerBlock.
inline constexpr std::uint64_t kTermsPerBlock = 64;
inline constexpr std::uint64_t kMostTermsPerBlock = 2 * kTermsPerBlock;
inline constexpr std::uint64_t kBlockWords = 4;
inline constexpr std::uint64_t kFrequencyBytes = 4, kBlockOfTermBytes = 3;
inline constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 24;
inline std::uint64_t wholeWords(std::uint64_t bytes) {
  return (bytes + 7) / 8 * 8;
}
inline std::uint64_t frequenciesBytes(std::uint64_t terms) {
  return wholeWords(kFrequencyBytes * terms);
}
inline std::uint64_t termTableBytes(std::uint64_t terms) {
  return frequenciesBytes(terms) + wholeWords(kBlockOfTermBytes * terms);
}
inline constexpr std::uint64_t kWordsPerDoc = 15;
// Lists shorter than this, most of a collection's, do not give their bytes
// in their term's entry: reading them finds their end.
inline constexpr std::uint64_t kShortList = 4;

// Every field is a 64-bit word, so that the header has no padding.
struct tHeader {
  char magic[8];
  std::uint64_t version;
  std::uint64_t byteOrder;
  std::uint64_t weighting;
  // The text file the image was derived from, as stat saw it once stored.
  // device, inode, size, modification and change times (seconds, then
  // nanoseconds).
  std::uint64_t text[7];
  std::uint64_t numDocs;
  std::uint64_t numTerms;
  std::uint64_t numBlocks;
  std::uint64_t listsAt;
  std::uint64_t blockTableAt;
  std::uint64_t placesAt;
  std::uint64_t termTableAt;
  std::uint64_t docsAt;
  std::uint64_t urisAt;
  std::uint64_t uriBytes;
  std::uint64_t slotsAt;
  std::uint64_t numSlots;  // A power of two above numDocs.
  std::uint64_t checksAt;
  std::uint64_t imageSize;
  // Where the text file's URI lines start and end, and its term lines end.
  std::uint64_t textURIsAt;
  std::uint64_t textURIsEnd;
  std::uint64_t textTermsEnd;
  // Where the checksums of the text file's blocks are, and their XXH3.
  std::uint64_t textChecksAt;
  std::uint64_t textChecksCheck;
  std::uint64_t check;  // XXH3 of the bytes above.
};
inline constexpr std::uint64_t kHeaderSize = sizeof(tHeader);
static_assert(kHeaderSize == 8 * 31);
// Written and read as its bytes; its check covers all those before it.
static_assert(std::is_trivially_copyable_v<tHeader> &&
              offsetof(tHeader, check) + 8 == kHeaderSize);
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

// At most three quarters full: short probes.
inline std::uint64_t slotCountFor(std::uint64_t n) {
  std::uint64_t slots = 2;
  while (3 * slots < 4 * n + 4) slots *= 2;
  return slots;
}

// The LEB128 bytes of value at to; returns their end. A number takes at
// most kMostNumberBytes.
inline constexpr std::size_t kMostNumberBytes = 10;
inline char* putNumber(char* to, std::uint64_t value) {
  while (value >= 0x80) {
    *to++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *to++ = static_cast<char>(value);
  return to;
}

// The one reader of those numbers: the one at next, before last; next moves
// past it. Throws fault when it does not end there or passes 64 bits.
template <class Fault>
std::uint64_t takeNumber(const unsigned char*& next,
                         const unsigned char* last) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && next < last; shift += 7) {
    const unsigned char byte = *next++;
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw Fault{};
}

std::uint64_t hashOf(const void* data, std::size_t n);

}  // namespace image

#endif  // ENGINE_IMAGEFORMAT_H_
