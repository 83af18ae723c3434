// One term's postings: the documents that hold it and how often.
#ifndef ENGINE_POSTINGS_H_
#define ENGINE_POSTINGS_H_

#include <vector>

#include "Common/TrawlGlobal.h"

struct tPosting {
  UINT docID;
  UINT termCount;  // At least 1.
};

// An ordered map from docID to termCount, iterated in ascending docID. Kept as
// a sorted array: indexing appends to it, and readers walk it in order.
class tPostings {
 public:
  using const_iterator = std::vector<tPosting>::const_iterator;

  const_iterator begin() const { return entries.begin(); }
  const_iterator end() const { return entries.end(); }
  // The number of documents that hold the term.
  UINT size() const { return static_cast<UINT>(entries.size()); }
  bool empty() const { return entries.empty(); }

  // The entry for docID, or null.
  const tPosting* find(UINT docID) const;
  bool hasKey(UINT docID) const { return find(docID) != nullptr; }

  // Counts one more occurrence in docID; true when it is the first. Constant
  // time when docID is the highest so far, as it is while a new document is
  // indexed.
  bool addOccurrence(UINT docID);
  // Sets the count of docID, replacing an earlier one.
  void set(UINT docID, UINT termCount);
  void erase(UINT docID);
  void clear() { entries.clear(); }

  // For readers that append entries in any order: sorts them by docID, the
  // last of equal docIDs winning.
  void appendUnordered(UINT docID, UINT termCount) {
    entries.push_back({docID, termCount});
  }
  void restoreOrder();

 private:
  std::vector<tPosting>::iterator lowerBound(UINT docID);

  std::vector<tPosting> entries;  // Ascending docID, unique.
};

#endif  // ENGINE_POSTINGS_H_
