/*
 * Merges a term's stored postings with the removed docIDs and the fresh postings, all walked in
 * ascending docID order, into pieces: runs of stored postings and stretches of fresh ones. plan()
 * must come first, as it resets the pieces and counts that same() and locate() read. locate() then
 * follows the kept pieces through the old text line to find the bytes each is copied from.
 */
#include "Engine/TermPatch.h"

#include <algorithm>

void tTermPatch::plan(const CollectionImage& image,
                      const CollectionImage::tEntry& entry,
                      std::span<const UINT> removed, const tPostings* fresh) {
  pieces.clear();
  stored = count = 0;
  open = false;
  const tPosting* f = fresh != nullptr ? fresh->begin() : nullptr;
  const tPosting* const last = fresh != nullptr ? fresh->end() : nullptr;
  const UINT* gone = removed.data();
  const UINT* const goneEnd = gone + removed.size();
  constexpr UINT kNone = ~UINT{0};
  // Below the next docID that is fresh or removed a stored posting is kept,
  // and a list walks there at the speed of its decoding.
  UINT nextStop = 0;
  image.forEachPosting(entry, [&](tPosting p, const char* end) {
    // nextStop is above 0 only while a run is open, so this path can extend the run without
    // opening one. With 1, 2, 3 stored and 3 removed, 1 sets nextStop to 3, 2 passes here and 3
    // does not.
    if (p.docID < nextStop) {
      lastDocID = p.docID;
      lastEnd = end;
      ++stored;
      ++count;
      return;
    }
    while (f != last && f->docID < p.docID) addFresh(f++);
    while (gone != goneEnd && *gone < p.docID) ++gone;
    bool keep;
    // A docID both removed and fresh counts as fresh; its removal is stepped over below.
    if (f != last && f->docID == p.docID) {
      keep = f->termCount == p.termCount;
      if (!keep) addFresh(f);
      ++f;
    } else {
      keep = gone == goneEnd || *gone != p.docID;
      if (!keep) closeRun();
    }
    if (keep) {
      if (!open) {
        open = true;
        runFrom = stored;
        runFirst = p;
        runRestFrom = end;
      }
      lastDocID = p.docID;
      lastEnd = end;
      ++count;
    }
    // Counted only now, since closeRun() above takes stored as the run's exclusive end.
    ++stored;
    if (gone != goneEnd && *gone == p.docID) ++gone;
    const UINT nextFresh = f != last ? f->docID : kNone;
    const UINT nextGone = gone != goneEnd ? *gone : kNone;
    nextStop = open ? std::min(nextFresh, nextGone) : 0;
  });
  closeRun();
  while (f != last) addFresh(f++);
}

void tTermPatch::closeRun() {
  if (!open) return;
  pieces.push_back({.kept = true,
                    .from = runFrom,
                    .to = stored,
                    .first = runFirst,
                    .lastDocID = lastDocID,
                    .restFrom = runRestFrom,
                    .restTo = lastEnd});
  open = false;
}

void tTermPatch::addFresh(const tPosting* posting) {
  closeRun();
  // Postings of the run that follow one another in its list are one piece.
  if (!pieces.empty() && !pieces.back().kept &&
      pieces.back().fresh + pieces.back().n == posting) {
    ++pieces.back().n;
  } else {
    pieces.push_back({.kept = false, .fresh = posting, .n = 1});
  }
  ++count;
}

bool tTermPatch::same() const {
  // Equal counts alone do not prove it: one posting removed and another added balance out, but
  // leave a fresh piece.
  return count == stored &&
         (pieces.empty() || (pieces.size() == 1 && pieces[0].kept));
}

bool tTermPatch::locate(std::string_view oldLine, std::string_view term) {
  if (!pairsOfLine(oldLine, term, stored, pairs)) return false;
  std::size_t at = 0;
  UINT pair = 0;
  for (tPiece& piece : pieces) {
    if (!piece.kept) continue;
    // Steps over the pairs of stored postings dropped or replaced since the last kept run.
    at = pairAt(pairs, at, piece.from - pair);
    if (at == std::string_view::npos ||
        !pairIsOf(pairs.substr(at), piece.first.docID)) {
      return false;
    }
    piece.textFrom = at;
    at = pairAt(pairs, at, piece.to - piece.from);
    if (at == std::string_view::npos) return false;
    piece.textTo = at;
    pair = piece.to;
  }
  return pairAt(pairs, at, stored - pair) == pairs.size();
}
