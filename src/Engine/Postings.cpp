#include "Engine/Postings.h"

#include <algorithm>

namespace {

// The first entry whose docID is not below docID, in any sorted range.
template <class Iterator>
Iterator firstNotBelow(Iterator begin, Iterator end, UINT docID) {
  return std::lower_bound(
      begin, end, docID,
      [](const tPosting& entry, UINT id) { return entry.docID < id; });
}

}  // namespace

std::vector<tPosting>::iterator tPostings::lowerBound(UINT docID) {
  return firstNotBelow(entries.begin(), entries.end(), docID);
}

const tPosting* tPostings::find(UINT docID) const {
  const auto at = firstNotBelow(entries.begin(), entries.end(), docID);
  return at != entries.end() && at->docID == docID ? &*at : nullptr;
}

bool tPostings::addOccurrence(UINT docID) {
  if (!entries.empty() && entries.back().docID == docID) {
    ++entries.back().termCount;
    return false;
  }
  if (entries.empty() || entries.back().docID < docID) {
    entries.push_back({docID, 1});
    return true;
  }
  auto at = lowerBound(docID);
  if (at->docID == docID) {
    ++at->termCount;
    return false;
  }
  entries.insert(at, {docID, 1});
  return true;
}

void tPostings::set(UINT docID, UINT termCount) {
  if (entries.empty() || entries.back().docID < docID) {
    entries.push_back({docID, termCount});
    return;
  }
  auto at = lowerBound(docID);
  if (at != entries.end() && at->docID == docID) {
    at->termCount = termCount;
  } else {
    entries.insert(at, {docID, termCount});
  }
}

void tPostings::erase(UINT docID) {
  auto at = lowerBound(docID);
  if (at != entries.end() && at->docID == docID) entries.erase(at);
}

void tPostings::restoreOrder() {
  const auto notAscending = [](const tPosting& a, const tPosting& b) {
    return a.docID >= b.docID;
  };
  if (std::adjacent_find(entries.begin(), entries.end(), notAscending) ==
      entries.end()) {
    return;
  }
  // Stable, so that of equal docIDs the one read last stays last.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const tPosting& a, const tPosting& b) { return a.docID < b.docID; });
  std::size_t kept = 0;
  for (const tPosting& entry : entries) {
    if (kept > 0 && entries[kept - 1].docID == entry.docID) {
      entries[kept - 1] = entry;
    } else {
      entries[kept++] = entry;
    }
  }
  entries.resize(kept);
}
