// Matches the documents that hold at least one term of the query.
#ifndef MATCHERS_ANYMATCHER_H_
#define MATCHERS_ANYMATCHER_H_

#include "Matchers/Matcher.h"

class AnyMatcher : public Matcher {
 public:
  using Matcher::Matcher;
  UINT match(const tTermList& terms, tMatchSet& matches) override;
};

#endif  // MATCHERS_ANYMATCHER_H_
