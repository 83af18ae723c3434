// Chooses the documents that answer a query, before any ranking.
#ifndef MATCHERS_MATCHER_H_
#define MATCHERS_MATCHER_H_

#include <set>

#include "Common/TrawlGlobal.h"

// A matched document and how many entries of the query's term list it holds.
struct tMatch {
  UINT docID;
  mutable double matchScore;  // Not part of the order; grows in place.
};

struct tMatchByDocID {
  bool operator()(const tMatch& a, const tMatch& b) const {
    return a.docID < b.docID;
  }
};

// At most one entry per document, in ascending docID.
using tMatchSet = std::set<tMatch, tMatchByDocID>;

class Matcher {
 public:
  explicit Matcher(UINT limit) : maxResults(limit) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  virtual ~Matcher() = default;

  // Empties matches, fills it with at most maxResults documents of the
  // published engine's collection and returns how many documents matched,
  // which may be more.
  virtual UINT match(const tTermList& terms, tMatchSet& matches) = 0;

 protected:
  UINT maxResults;
};

#endif  // MATCHERS_MATCHER_H_
