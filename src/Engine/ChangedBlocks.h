// The term lines and term blocks of a store from a trusted image.
#ifndef ENGINE_CHANGEDBLOCKS_H_
#define ENGINE_CHANGEDBLOCKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CheckedLines.h"
#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/ImageWriter.h"
#include "Engine/RunAdditions.h"
#include "Engine/TermPatch.h"

// Writes the term lines of the text file, and the term blocks of the image,
// of the stored collection in image changed by what a run added: a block
// that no term of the run falls in, and that held no term of a document
// indexed again, is copied as it is (its lines through the checked buffer,
// its bytes by the kernel with their checksums); the others are put
// together from their stored entries and the run's terms, decoding only
// the lists that change. The blocks are taken in ranges, each made apart
// and written in order: on threads of their own where there are several,
// the same bytes as on one.
class tChangedBlocks {
 public:
  // storedImage holds the first storedDocs documents of the numDocs the
  // store writes, on threads threads (this one among them); the
  // collaborators stay the caller's and must outlive this.
  tChangedBlocks(const CollectionImage& storedImage,
                 const tRunAdditions& runAdditions, UINT storedDocs,
                 UINT numDocs, unsigned threads = 1);
  tChangedBlocks(const tChangedBlocks&) = delete;
  tChangedBlocks& operator=(const tChangedBlocks&) = delete;
  ~tChangedBlocks();

  // The number of terms the store ends with, stored and new. Throws
  // CollectionImage::tFault, also for a block of more terms than a store
  // leaves in one, or std::bad_alloc past the most terms a file can number.
  UINT termsAfter();
  // Writes the term lines to text, copying the stored ones through old,
  // and, where img is not null, the term blocks to img. After termsAfter().
  // Throws CollectionImage::tFault, or what a thread threw.
  void write(tCollectionWriter& text, tCheckedLines& old, tImageWriter* img);

  // After write(): each of the run's terms' identity, by its place in the
  // run's order (tRunAdditions::inOrder); the term-table word
  // (tImageWriter::termWord) of each stored term whose entry changed, by
  // ascending identity; and those of the new terms, in the order of their
  // identities.
  const std::vector<UINT>& freshIDs() const { return freshID; }
  const std::vector<std::pair<UINT, std::uint64_t>>& changedWords() const {
    return changed;
  }
  const std::vector<std::uint64_t>& newWords() const { return added; }

 private:
  // A term of a block that changes, as the store leaves it.
  struct tTerm {
    std::string_view term;
    UINT id;
    bool isNew;
    bool same;           // As stored: its line may be copied.
    std::size_t stored;  // Its place in the stored block.
    std::string_view encoded;
    // A stored term the run changes: its line and list put together from
    // the old ones (the patch at patchOf[patch]), or, where the old lines
    // cannot be had, its postings merged from the stored ones and the
    // run's. Those are more, also a new term's.
    bool patched = false;
    std::size_t patch = 0;
    const tPostings* more = nullptr;
  };
  // A range of blocks, the first of the blocks that change at or after its
  // first, and about as many bytes as its lines will take, at most.
  struct tRange {
    std::uint64_t from = 0, to = 0;
    std::size_t touchedFrom = 0;
    std::uint64_t bytes = 0;
  };
  struct tMaker;
  struct tMade;
  // What a thread throws to leave a range of a store that stops.
  struct tStopped {};

  bool isReindexed(UINT docID) const { return additions.isReindexed(docID); }
  // The ranges, cut where they hold enough to be worth a thread's while.
  std::vector<tRange> rangesToWrite() const;
  // Makes range's lines and blocks into made, with maker's buffers.
  void make(const tRange& range, tMaker& maker, tMade& made);
  // Puts what copies the stored blocks gathered in maker's run, unchanged,
  // and empties it.
  void copyRun(tMaker& maker, tMade& made) const;
  // The terms block b ends with, from its stored entries and the run's
  // terms that fall in it, from the run's term at next on, new ones
  // numbered from nextID on; false where they are the stored ones as they
  // were.
  bool changedTerms(std::uint64_t b, std::size_t& next, UINT& nextID,
                    tMaker& maker);
  // Makes block b, whose terms are maker's now, splitting it, where it grew
  // too long, into blocks numbered from nextBlock on.
  void makeChanged(const CollectionImage::tBlock& info, UINT& nextBlock,
                   tMaker& maker, tMade& made);
  // Writes what maker made of a range so far, where it writes as it goes
  // and that has grown large; between blocks.
  void spill(tMaker& maker, tMade& made);
  // A stored term's postings as the run leaves them, into merged, where
  // its old line cannot be had.
  void mergeFromImage(const tTerm& term, tMaker& maker) const;
  // Write what made holds, in the collection's order: its lines, returning
  // where they start, and, after them, its blocks.
  std::uint64_t putText(const tMade& made, tCollectionWriter& text);
  void putImage(const tMade& made, std::uint64_t base, tImageWriter& img) const;

  const CollectionImage& image;
  const tRunAdditions& additions;
  const std::vector<const tTermIndex::tEntry*>& fresh;
  const UINT imageDocs;
  const UINT docs;
  const unsigned threads;

  // The block each term of the run goes to, and the blocks that change.
  std::vector<std::uint64_t> placeOf, touched;
  // For each of those: the identity of its first new term, and that of
  // the first block it splits into, should it grow too long.
  std::vector<UINT> firstNewID, firstSplitID;
  // The terms of the documents indexed again, and those documents.
  std::vector<UINT> lost, reindexed;

  std::vector<UINT> freshID;
  std::vector<std::pair<UINT, std::uint64_t>> changed;
  std::vector<std::uint64_t> added;
};

#endif  // ENGINE_CHANGEDBLOCKS_H_
