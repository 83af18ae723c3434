// A compact binary image of a stored collection, beside its text file, from
// which a run answers without parsing the whole text.
#ifndef ENGINE_COLLECTIONIMAGE_H_
#define ENGINE_COLLECTIONIMAGE_H_

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/BufferedWriter.h"
#include "Common/TrawlGlobal.h"
#include "Engine/DocFacts.h"
#include "Engine/ImageFormat.h"
#include "Engine/PostingList.h"
#include "Engine/TermIndex.h"
#include "Engine/Weights.h"

// A run of bytes of the text file: a term's line, or the URIs' lines.
struct tLine {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;
};

// The text file stays the collection: the image only mirrors the one it was
// derived from, and is believed only while that file is still the very same
// (device, inode, size, modification and change times) and its own header
// holds together. Every block of terms, every document's list and every
// page of the tables carries a checksum, checked where a run first reads
// it, and every length read from it is bounded before it is used, so that a
// query costs what it reads, never the size of the collection, and no
// damaged byte can change an answer: it faults instead. Deleting the image
// loses nothing. Several threads may read an open image at once, but for
// find(), which keeps what it decoded.
class CollectionImage {
 public:
  // Raised where a part of the image that a run reaches does not hold
  // together; the run then answers from the text file instead.
  struct tFault {};

  CollectionImage() = default;
  CollectionImage(const CollectionImage&) = delete;
  CollectionImage& operator=(const CollectionImage&) = delete;
  ~CollectionImage();

  // The image's file name for the collection's text file.
  static std::string pathFor(const std::string& textFile);

  // Maps the image of textFile. False, holding nothing, when there is none,
  // it does not match textFile as it is now, or someone may have written
  // it who could not have written textFile.
  bool open(const std::string& textFile);
  // Maps the image open at fd when it matches text, the text file's status;
  // fd stays the caller's, the image keeps its own descriptor of the file.
  bool open(int fd, const struct stat& text);
  void close();
  bool isOpen() const { return base != nullptr; }

  UINT numDocs() const { return docCount; }
  UINT numTerms() const { return termCount; }
  // The postings of term; empty when no document holds it.
  tPostingList find(std::string_view term) const;
  // What buildDocVector's norm is for docID in the collection the image
  // holds: summed over the document's list, factors being those of the
  // image's number of documents.
  double norm(UINT docID) const;
  double norm(UINT docID, const tWeightFactors& factors) const;
  std::string_view uri(UINT docID) const;
  tDocFacts facts(UINT docID) const;
  // The lines of the URIs in the text file it mirrors.
  tLine uriLinesInText() const { return uriLines; }
  // The size of the text file it mirrors, and the checksum of each of that
  // file's blocks (BlockChecksums) as it was written. Throws tFault when
  // the checksums do not hold together.
  std::uint64_t textSize() const { return textBytes; }
  std::vector<std::uint64_t> textChecksums() const;
  // Whether the image holds term, its postings left undecoded.
  bool holds(std::string_view term) const;
  // The document of uri, or false when the image has none.
  bool findURI(std::string_view uri, UINT& docID) const;

  // Calls visit(termID, count) for each term of docID, in ascending byte
  // order of the terms.
  template <class Visit>
  void forEachTermOf(UINT docID, Visit visit) const;
  // The document frequency of the term of identity termID.
  UINT documentFrequency(UINT termID) const;

  // A block of terms as the store handles it whole.
  struct tBlock {
    std::uint64_t imageAt = 0, bytes = 0;  // In the image.
    tLine lines;                           // In the text file.
    std::uint64_t check = 0;
    UINT id = 0, terms = 0;
  };
  // A term as a block holds it.
  struct tEntry {
    std::string term;
    UINT id = 0;
    std::vector<tPosting> postings;
    // Its postings as the block holds them, checked with it; valid while
    // the image is open.
    std::string_view encoded;
  };
  // A document's list as the store copies it whole.
  struct tList {
    std::uint64_t at = 0, bytes = 0, check = 0;
    UINT terms = 0;
  };
  std::uint64_t numBlocks() const { return blockCount; }
  // The block at place b of the term order. Throws tFault.
  tBlock block(std::uint64_t b) const;
  // The place of the block that holds the term of identity termID.
  std::uint64_t blockOfTerm(UINT termID) const;
  // The first term of the block at place b, valid while the image is open.
  // Throws tFault.
  std::string_view firstTerm(std::uint64_t b) const;
  // The place of the last block whose first term is not above term, from
  // place from on (the blocks before it are known to lie below term); 0
  // when there is none.
  std::uint64_t blockFor(std::string_view term, std::uint64_t from = 0) const;
  // What entries() reads of each entry: its term and identity; also where
  // its encoded postings lie; also its postings.
  enum class tRead { kTerms, kEncoded, kPostings };
  // The entries of the block at place b, read as far as read says, or with
  // the postings of only the entry of term only where that is not null.
  // Throws tFault.
  void entries(std::uint64_t b, std::vector<tEntry>& out, tRead read,
               const std::string_view* only = nullptr) const {
    out.resize(entriesInto(b, out, read, only));
  }
  // The same into the first of out's entries, returning how many: the
  // others, and the room of their terms, stay for the next block, so that
  // a store reading block after block seldom allocates.
  std::size_t entriesInto(std::uint64_t b, std::vector<tEntry>& out, tRead read,
                          const std::string_view* only = nullptr) const;
  tList list(UINT docID) const;
  // Decodes the postings of an entry that entries() gave without them.
  // Throws tFault.
  void decode(const tEntry& entry, std::vector<tPosting>& out) const;
  // Calls visit(posting, end) for each posting of an entry that entries()
  // gave, end being where its bytes in entry.encoded end, checked as
  // decode() checks them. Throws tFault.
  template <class Visit>
  void forEachPosting(const tEntry& entry, Visit visit) const {
    const auto* next =
        reinterpret_cast<const unsigned char*>(entry.encoded.data());
    const unsigned char* const last = next + entry.encoded.size();
    walkList(next, last, documentFrequency(entry.id),
             [&](std::uint64_t, tPosting p, const unsigned char* end) {
               visit(p, reinterpret_cast<const char*>(end));
             });
    if (next != last) throw tFault{};
  }
  // The image's own descriptor, for a store to copy blocks and lists from.
  int descriptor() const { return fd; }
  // The fixed-width tables, for a store to copy with changes, every page
  // they lie in checked: n entries of the term table from `at` on as it
  // holds them (frequencies, or blocks of terms), a document's words, the
  // URI bytes.
  const char* frequencyBytes(UINT at, UINT n) const;
  const char* blockOfTermBytes(UINT at, UINT n) const;
  using tDocWords = std::array<std::uint64_t, image::kWordsPerDoc>;
  tDocWords docWords(UINT docID) const;
  std::string_view uriBytes(std::uint64_t at, std::uint64_t n) const;
  // Lets the kernel drop the mapped pages of [from, to), or of the whole
  // image: a store reads each once, and need not hold what it read.
  void release(std::uint64_t from, std::uint64_t to) const;
  void releaseAll() const { release(0, length); }

  // The terms in ascending order with their postings, read once from the
  // first on: what a pass over the whole collection reads.
  class tCursor {
   public:
    explicit tCursor(const CollectionImage& from) : image(&from) {}
    // Moves to the next term; false after the last. Throws tFault.
    bool next();
    std::string_view term() const { return entries[at].term; }
    const std::vector<tPosting>& postings() const {
      return entries[at].postings;
    }

   private:
    const CollectionImage* image;
    std::uint64_t blockAt = 0;  // Of the next block.
    std::size_t at = 0;
    bool started = false;
    std::vector<tEntry> entries;
  };

 private:
  // The n bytes at offset at of the tables, every page they touch checked.
  // Throws tFault when they pass limit or a page does not hold together.
  const char* bytes(std::uint64_t at, std::uint64_t n,
                    std::uint64_t limit) const;
  std::uint64_t word(std::uint64_t at, std::uint64_t limit) const;
  // The bytes of a block or list at [at, at + n) within region [from, to),
  // checked against check once: bit i of seen tells it was.
  const unsigned char* checkedRun(std::uint64_t at, std::uint64_t n,
                                  std::uint64_t from, std::uint64_t to,
                                  std::uint64_t check,
                                  std::vector<std::uint64_t>& seen,
                                  std::uint64_t i) const;
  // Reads the df postings of the list at next, before last, giving each to
  // keep(i, posting, end), end being where its bytes end; returns the last
  // docID.
  template <class Keep>
  std::uint64_t walkList(const unsigned char*& next, const unsigned char* last,
                         std::uint64_t df, Keep keep) const {
    if (df > docCount) throw tFault{};
    std::uint64_t docID = 0;
    for (std::uint64_t i = 0; i < df; ++i) {
      const std::uint64_t coded = image::takeNumber<tFault>(next, last);
      const std::uint64_t gap = coded >> 1;
      if (gap >= docCount) throw tFault{};
      docID += gap + (i > 0 ? 1 : 0);
      std::uint64_t count = 1;
      if ((coded & 1) != 0) {
        const std::uint64_t more = image::takeNumber<tFault>(next, last);
        if (more > 0xFFFFFFFFu - 2) throw tFault{};
        count = more + 2;
      }
      if (docID >= docCount) throw tFault{};
      keep(i, tPosting{static_cast<UINT>(docID), static_cast<UINT>(count)},
           next);
    }
    return docID;
  }
  // Decodes the df postings of the list at next, before last, into out.
  void decodeList(const unsigned char*& next, const unsigned char* last,
                  std::uint64_t df, std::vector<tPosting>& out) const;

  const char* base = nullptr;
  std::size_t length = 0;
  int fd = -1;
  UINT docCount = 0;
  UINT termCount = 0;
  std::uint64_t blockCount = 0, listsAt = 0, blockTableAt = 0, placesAt = 0,
                termTableAt = 0, blocksOfTermsAt = 0, docsAt = 0, urisAt = 0,
                uriByteCount = 0, slotsAt = 0, slotCount = 0, checksAt = 0,
                textChecksAt = 0, textChecksCheck = 0, textBytes = 0,
                termLinesEnd = 0;
  tLine uriLines;
  // One bit per page of the tables, per block and per list: set once its
  // checksum held.
  mutable std::vector<std::uint64_t> verified, blocksSeen, listsSeen;
  // Lists decoded already, so that each costs its checks once per run.
  mutable std::unordered_map<std::string, std::vector<tPosting>> decoded;
};

template <class Visit>
void CollectionImage::forEachTermOf(UINT docID, Visit visit) const {
  const tList l = list(docID);
  const unsigned char* next = checkedRun(l.at, l.bytes, listsAt, blockTableAt,
                                         l.check, listsSeen, docID);
  const unsigned char* const last = next + l.bytes;
  std::int64_t id = 0;
  for (UINT i = 0; i < l.terms; ++i) {
    const std::uint64_t coded = image::takeNumber<tFault>(next, last);
    if ((coded >> 1) != 0) {
      id += static_cast<std::int64_t>(coded >> 1);
    } else {
      id -= static_cast<std::int64_t>(image::takeNumber<tFault>(next, last) &
                                      0xFFFFFFFFu);
    }
    UINT count = 1;
    if ((coded & 1) != 0) {
      const std::uint64_t more = image::takeNumber<tFault>(next, last);
      if (more > 0xFFFFFFFFu - 2) throw tFault{};
      count = static_cast<UINT>(more + 2);
    }
    if (id < 0 || static_cast<std::uint64_t>(id) >= termCount) throw tFault{};
    visit(static_cast<UINT>(id), count);
  }
  if (next != last) throw tFault{};
}

#endif  // ENGINE_COLLECTIONIMAGE_H_
