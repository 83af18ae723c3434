// Writes a collection's image in one pass, from what the run formats and
// from what it copies whole out of the image before.
#ifndef ENGINE_IMAGEWRITER_H_
#define ENGINE_IMAGEWRITER_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/BufferedWriter.h"
#include "Common/TrawlGlobal.h"
#include "Engine/CollectionImage.h"
#include "Engine/Postings.h"

// One term block of an image being encoded: on its own, so that blocks can
// be encoded on several threads and put in the image in order.
class tBlockEncoder {
 public:
  // A block of identity id, then its terms: ascending byte order, each line
  // right after the one before, postings ascending by docID.
  void beginBlock(UINT id);
  void addTerm(std::string_view term, UINT termID, const tPosting* first,
               UINT n, tLine line);
  // The same, the n postings as an entry of the image before held them.
  void addEncodedTerm(std::string_view term, UINT termID, UINT n,
                      std::string_view encoded, tLine line);
  // The same, the list put together piece by piece: from listMark() on,
  // bytes of another image's list, each gap as it stands, and postings
  // encoded with their gaps from the docID at after (the first's own where
  // it is null); then the term with its n postings.
  std::size_t listMark() const { return lists.size(); }
  void putListBytes(std::string_view encoded) { lists.append(encoded); }
  void putPostings(const tPosting* first, UINT n, const UINT* after) {
    appendPostings(first, n, after);
  }
  void addListedTerm(std::string_view term, UINT termID, UINT n,
                     std::size_t mark, tLine line) {
    addEntry(term, termID, n, lists.size() - mark, line);
  }
  UINT termsInBlock() const { return inBlock; }
  // The block's bytes, and what the block table records of it but where
  // it is in the image; false, for none, where it has no terms.
  bool endBlock(std::string& bytes, CollectionImage::tBlock& info);

 private:
  // Encodes n postings onto lists, their gaps counted from the docID at
  // after where that is not null, else from the first's.
  void appendPostings(const tPosting* first, UINT n, const UINT* after);
  // Adds term's entry, its n postings being the last listBytes of lists.
  void addEntry(std::string_view term, UINT termID, UINT n,
                std::size_t listBytes, tLine line);

  // The block's term entries and postings.
  std::string entries, lists;
  std::string previous;
  UINT inBlock = 0, blockID = 0;
  std::vector<UINT> ids;            // Of the block's terms,
  std::vector<std::size_t> starts;  // and where their entries start.
  // Reused from block to block: the identities in order, and the ranks and
  // steps that give them.
  std::vector<std::pair<UINT, std::size_t>> sorted;
  std::string given;
  tLine blockLines;
};

// The parts come in the image's order: the term blocks, the documents'
// lists, the term table, the documents; then the rest but the header, and
// the header once the text file it mirrors is in place.
class tImageWriter {
 public:
  // fd stays the caller's and must stay open until writeHeader().
  explicit tImageWriter(int fd);
  tImageWriter(const tImageWriter&) = delete;
  tImageWriter& operator=(const tImageWriter&) = delete;
  ~tImageWriter();

  // A block of identity id, then its terms, as tBlockEncoder takes them.
  void beginBlock(UINT id);
  void addTerm(std::string_view term, UINT termID, const tPosting* first,
               UINT n, tLine line) {
    block.addTerm(term, termID, first, n, line);
  }
  void addEncodedTerm(std::string_view term, UINT termID, UINT n,
                      std::string_view encoded, tLine line) {
    block.addEncodedTerm(term, termID, n, encoded, line);
  }
  std::size_t listMark() const { return block.listMark(); }
  void putListBytes(std::string_view encoded) { block.putListBytes(encoded); }
  void putPostings(const tPosting* first, UINT n, const UINT* after) {
    block.putPostings(first, n, after);
  }
  void addListedTerm(std::string_view term, UINT termID, UINT n,
                     std::size_t mark, tLine line) {
    block.addListedTerm(term, termID, n, mark, line);
  }
  void endBlock();
  // Terms in a block as big as it should grow in a store that makes them
  // anew.
  UINT termsInBlock() const { return block.termsInBlock(); }
  // A block encoded apart (tBlockEncoder::endBlock), its lines' place
  // counted from textBase on.
  void putBlock(std::string_view bytes, CollectionImage::tBlock info,
                std::uint64_t textBase);
  // The n blocks from first on, as the image open at from holds them one
  // after another, whole; their lines now start at textAt.
  void copyBlocks(int from, const CollectionImage::tBlock* first, std::size_t n,
                  std::uint64_t textAt);
  UINT numBlocks() const { return static_cast<UINT>(blocks.size()); }

  // A document's list being made: its terms in ascending byte order, as
  // identities and counts.
  struct tList {
    std::string bytes;
    std::int64_t previous = 0;
    UINT terms = 0;
    void add(UINT termID, UINT count);
  };
  // Then each document's list, by ascending docID.
  void addList(const tList& list);
  // The n lists from first on, as the image open at from holds them one
  // after another, whole.
  void copyLists(int from, const CollectionImage::tList* first, std::size_t n);

  // Then the term table: one entry per term identity, from the first,
  // termWord() of its document frequency and its block's identity. An image
  // of more than image::kMostBlocks blocks is not written.
  static std::uint64_t termWord(UINT df, UINT blockID) {
    return df | (std::uint64_t{blockID} << 32);
  }
  // Given in two passes: every term's frequency, then every term's block.
  void addFrequencies(const std::uint64_t* words, std::size_t n);
  void addBlocksOfTerms(const std::uint64_t* words, std::size_t n);
  // The same, n of them as the term table holds them.
  void addPackedFrequencies(const char* bytes, std::size_t n);
  void addPackedBlocksOfTerms(const char* bytes, std::size_t n);
  // Then the documents, by ascending docID, one per list.
  void addDocument(std::string_view uri, const tDocFacts& facts);

  // Writes the rest but the header. False when a write failed, or the
  // parts do not add up.
  bool finishBody();
  // Writes the header, recording text as the status of the text file the
  // image mirrors, once that file is in place, where its URIs' lines are,
  // where its term lines end, and textChecks, the checksum of each of its
  // blocks (BlockChecksums). False when it failed, or textChecks are not as
  // many as text's blocks.
  bool writeHeader(const struct stat& text, tLine uriLines,
                   std::uint64_t termsEnd,
                   const std::vector<std::uint64_t>& textChecks);

 private:
  // Bytes of the tables, checked page by page.
  void put(const void* data, std::size_t n);
  // Bytes of blocks and lists, checked by their own checksums.
  void putRaw(const void* data, std::size_t n);
  void copyRaw(int from, std::uint64_t at, std::uint64_t n);
  void startTables();
  void endTermTable();

  int descriptor;
  BufferedWriter out;
  std::uint64_t offset;  // Of the next byte.
  bool copied = true;    // False once a copy failed.
  // The page being written, hashed when full.
  std::unique_ptr<char[]> page;
  std::size_t inPage = 0;
  std::vector<std::uint64_t> checks;
  tBlockEncoder block;     // The block being gathered,
  std::string blockBytes;  // and its bytes once it ends.
  std::uint64_t termCount = 0;
  std::vector<CollectionImage::tBlock> blocks;
  // Where each list went.
  std::vector<CollectionImage::tList> docLists;
  std::uint64_t listsAt = 0, tablesAt = 0, termTableAt = 0, docsAt = 0;
  std::uint64_t termWords = 0, blocksOfTerms = 0;
  bool frequenciesEnded = false;
  UINT docCount = 0;
  std::vector<std::uint64_t> uriHashes;  // For the lookup of URIs.
  std::string uris;
  std::unique_ptr<struct tHeaderFields> header;  // Once the body is out.
};

#endif  // ENGINE_IMAGEWRITER_H_
