// Orders the matched documents of a query, best first.
#ifndef RERANKERS_RERANKER_H_
#define RERANKERS_RERANKER_H_

#include <vector>

#include "Common/TrawlGlobal.h"
#include "Matchers/Matcher.h"

// One result record.
struct tMatchedDoc {
  UINT docID;
  double matchScore;   // Copied from the document's tMatch.
  double rerankScore;  // The reranker's score.

  // More matched terms first, then the higher rerankScore, then the lower
  // docID, so that equal scores always come out in one order.
  bool operator<(const tMatchedDoc& other) const {
    if (matchScore > other.matchScore) return true;
    if (other.matchScore > matchScore) return false;
    if (rerankScore > other.rerankScore) return true;
    if (other.rerankScore > rerankScore) return false;
    return docID < other.docID;
  }
};

class Reranker {
 public:
  Reranker() = default;
  Reranker(const Reranker&) = delete;
  Reranker& operator=(const Reranker&) = delete;
  virtual ~Reranker() = default;

  // Empties results and fills it with one record per entry of matches, in
  // its final order.
  virtual void rerank(const tTermList& terms, const tMatchSet& matches,
                      std::vector<tMatchedDoc>& results) = 0;
};

#endif  // RERANKERS_RERANKER_H_
