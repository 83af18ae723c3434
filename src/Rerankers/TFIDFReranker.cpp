#include "Rerankers/TFIDFReranker.h"

#include <algorithm>
#include <cmath>

#include "Engine/SearchEngine.h"

void TFIDFReranker::rerank(const tTermList& terms, const tMatchSet& matches,
                           std::vector<tMatchedDoc>& results) {
  results.clear();
  const SearchEngine& engine = SearchEngine::published();
  tSpaceVector query;
  for (const std::string& term : terms) query[term] += 1;
  const double numDocs = static_cast<double>(engine.numDocs());
  query.norm = 0;
  for (auto& [term, weight] : query) {
    const UINT df = engine.postingsOf(term).size();
    // A term no document holds meets nothing in any document vector.
    weight = df > 0 ? tfidfWeight(numDocs, df, static_cast<UINT>(weight)) : 0;
    query.norm += weight * weight;
  }
  query.norm = std::sqrt(query.norm);

  std::vector<UINT> docIDs;
  docIDs.reserve(matches.size());
  for (const tMatch& match : matches) docIDs.push_back(match.docID);
  const std::vector<double> norms = engine.docNorms(docIDs);
  // The dot product only meets the query's terms, so the document vector
  // needs no others; its norm still covers all of the document's terms.
  tSpaceVector document;
  std::size_t i = 0;
  for (const tMatch& match : matches) {
    engine.buildDocVectorOver(match.docID, query, norms[i++], document);
    results.push_back({match.docID, match.matchScore, query.cosine(document)});
  }
  std::sort(results.begin(), results.end());
}
