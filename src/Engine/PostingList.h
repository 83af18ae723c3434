// A read-only view of one term's postings, wherever they are kept.
#ifndef ENGINE_POSTINGLIST_H_
#define ENGINE_POSTINGLIST_H_

#include <algorithm>
#include <cstddef>

#include "Common/TrawlGlobal.h"
#include "Engine/Postings.h"

// Ascending, unique docIDs, each with a termCount of at least 1. The
// postings it views must outlive it and stay unchanged. An absent term has
// the empty list: no query can tell the two apart.
class tPostingList {
 public:
  using const_iterator = const tPosting*;

  tPostingList() = default;
  tPostingList(const tPosting* first, UINT count) : from(first), n(count) {}
  explicit tPostingList(const tPostings& postings)
      : from(postings.empty() ? nullptr : &*postings.begin()),
        n(postings.size()) {}

  const_iterator begin() const { return from; }
  const_iterator end() const { return from + n; }
  UINT size() const { return n; }
  bool empty() const { return n == 0; }

  // The entry for docID, or null.
  const tPosting* find(UINT docID) const {
    const tPosting* at = std::lower_bound(begin(), end(), docID, below);
    return at != end() && at->docID == docID ? at : nullptr;
  }
  bool hasKey(UINT docID) const { return find(docID) != nullptr; }

  // The first entry from `at` on whose docID is not below docID, the
  // entries before `at` being below it: for documents looked up in
  // ascending order. Galloping, a step doubling until it passes docID, then
  // a binary search within the last step: a near entry costs a few steps, a
  // far one the logarithm of its distance.
  const_iterator seek(const_iterator at, UINT docID) const {
    std::size_t step = 1;
    while (static_cast<std::size_t>(end() - at) > step &&
           at[step].docID < docID) {
      at += step;
      step *= 2;
    }
    const const_iterator limit =
        static_cast<std::size_t>(end() - at) > step ? at + step : end();
    return std::lower_bound(at, limit, docID, below);
  }

 private:
  static bool below(const tPosting& posting, UINT docID) {
    return posting.docID < docID;
  }

  const tPosting* from = nullptr;
  UINT n = 0;
};

#endif  // ENGINE_POSTINGLIST_H_
