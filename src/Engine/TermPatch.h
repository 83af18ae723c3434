// How a stored term's postings change in a store that visits only what
// changed.
#ifndef ENGINE_TERMPATCH_H_
#define ENGINE_TERMPATCH_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Engine/CollectionImage.h"
#include "Engine/ImageWriter.h"
#include "Engine/PostingList.h"
#include "Engine/Postings.h"

// A stored term's postings as runs of the stored ones, kept as they are,
// and the run's postings between them. Its new line and list are put
// together from the old ones' bytes: a long line of a common term that one
// document left costs a copy, not its formatting and encoding again.
class tTermPatch {
 public:
  // Plans the change of entry, a term of image: its postings of the
  // documents in removed (ascending) are taken out, fresh's (null for none)
  // put in. A fresh posting equal to the stored one it replaces keeps that
  // one. Throws CollectionImage::tFault.
  void plan(const CollectionImage& image, const CollectionImage::tEntry& entry,
            std::span<const UINT> removed, const tPostings* fresh);
  // Whether the term ends with the postings it was stored with.
  bool same() const;
  UINT postings() const { return count; }
  // Finds the kept runs' pairs in oldLine, the stored line of term with its
  // stored postings; false where it is not their line. oldLine must stay
  // as it is until the line is written.
  bool locate(std::string_view oldLine, std::string_view term);
  // After locate(): into a tCollectionWriter or a tLineFormatter, and a
  // tImageWriter or a tBlockEncoder.
  template <class Text>
  void writeLine(Text& text, std::string_view term) const;
  template <class Blocks>
  void writeList(Blocks& img, std::string_view term, UINT termID,
                 tLine line) const;

 private:
  struct tPiece {
    bool kept;
    // Kept: the stored postings [from, to), the first of them, the last's
    // docID, the bytes of all but the first in the stored list, and where
    // their pairs lie in the stored line (locate). Else n fresh postings
    // from first on.
    UINT from = 0, to = 0;
    tPosting first{};
    UINT lastDocID = 0;
    const char* restFrom = nullptr;
    const char* restTo = nullptr;
    std::size_t textFrom = 0, textTo = 0;
    const tPosting* fresh = nullptr;
    UINT n = 0;
  };
  void addFresh(const tPosting* posting);
  // Ends the run of kept postings, if one is open.
  void closeRun();

  std::vector<tPiece> pieces;
  UINT stored = 0;  // Postings stored.
  UINT count = 0;   // Postings after the change.
  // The run of kept postings being gathered: its first, where its other
  // postings' bytes start, and its last, where their bytes end.
  bool open = false;
  UINT runFrom = 0;
  tPosting runFirst{};
  const char* runRestFrom = nullptr;
  UINT lastDocID = 0;
  const char* lastEnd = nullptr;
  std::string_view pairs;  // The stored line's pairs (locate).
};

template <class Text>
void tTermPatch::writeLine(Text& text, std::string_view term) const {
  text.beginTermLine(term, count);
  for (const tPiece& piece : pieces) {
    if (piece.kept) {
      text.copyPairs(
          pairs.substr(piece.textFrom, piece.textTo - piece.textFrom));
    } else {
      text.addPairs(piece.fresh, piece.n);
    }
  }
  text.endTermLine();
}

template <class Blocks>
void tTermPatch::writeList(Blocks& img, std::string_view term, UINT termID,
                           tLine line) const {
  const std::size_t mark = img.listMark();
  // The docID each piece's first gap counts from.
  UINT before = 0;
  const UINT* after = nullptr;
  for (const tPiece& piece : pieces) {
    if (piece.kept) {
      // Only the run's first gap changes; the rest are copied.
      img.putPostings(&piece.first, 1, after);
      img.putListBytes(std::string_view(
          piece.restFrom,
          static_cast<std::size_t>(piece.restTo - piece.restFrom)));
      before = piece.lastDocID;
    } else {
      img.putPostings(piece.fresh, piece.n, after);
      before = piece.fresh[piece.n - 1].docID;
    }
    after = &before;
  }
  img.addListedTerm(term, termID, count, mark, line);
}

#endif  // ENGINE_TERMPATCH_H_
