// Scores each matched document by the cosine of its TF-IDF vector with the
// query's.
#ifndef RERANKERS_TFIDFRERANKER_H_
#define RERANKERS_TFIDFRERANKER_H_

#include "Rerankers/Reranker.h"

class TFIDFReranker : public Reranker {
 public:
  void rerank(const tTermList& terms, const tMatchSet& matches,
              std::vector<tMatchedDoc>& results) override;
};

#endif  // RERANKERS_TFIDFRERANKER_H_
