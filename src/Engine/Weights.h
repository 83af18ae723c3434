// The TF-IDF weights, computed one way wherever they are summed: a norm
// summed from a document's list and one built term by term come out the
// same to the bit (the build keeps floating-point contraction off, so that
// no compiler flag fuses a multiplication into an addition on one path
// only).
#ifndef ENGINE_WEIGHTS_H_
#define ENGINE_WEIGHTS_H_

#include <cmath>

#include "Common/TrawlGlobal.h"

// The TF-IDF weight of a term held tf times, where df of numDocs documents
// hold it:
//   weight = ln(numDocs / df) * (1 + ln tf)
// computed as idfWeight(numDocs, df) * tfWeight(tf), so that work over many
// postings can take the factors apart and still get the same bits.
inline double idfWeight(double numDocs, UINT df) {
  return std::log(numDocs / static_cast<double>(df));
}
inline double tfWeight(UINT tf) {
  return 1 + std::log(static_cast<double>(tf));
}
inline double tfidfWeight(double numDocs, UINT df, UINT tf) {
  return idfWeight(numDocs, df) * tfWeight(tf);
}

// Adds the square of the weight of factors idf and tf to squares, a norm
// being summed in ascending term order; returns the weight.
inline double addWeight(double& squares, double idf, double tf) {
  const double weight = idf * tf;
  squares += weight * weight;
  return weight;
}

// The factors of the weights over numDocs documents, the small ones looked
// up: the same bits as computed, without a logarithm for most postings.
class tWeightFactors {
 public:
  explicit tWeightFactors(double numDocs) : docs(numDocs) {
    for (UINT tf = 1; tf < kSmallTf; ++tf) smallTf[tf] = tfWeight(tf);
    for (UINT df = 1; df < kSmallDf; ++df) smallIdf[df] = idfWeight(docs, df);
  }
  double idf(UINT df) const {
    return df < kSmallDf ? smallIdf[df] : idfWeight(docs, df);
  }
  double tf(UINT tf) const {
    return tf < kSmallTf ? smallTf[tf] : tfWeight(tf);
  }

 private:
  static constexpr UINT kSmallDf = 1024, kSmallTf = 64;
  double docs;
  double smallTf[kSmallTf];
  double smallIdf[kSmallDf];
};

#endif  // ENGINE_WEIGHTS_H_
