// Matches the documents that hold every term of the query.
#ifndef MATCHERS_ALLMATCHER_H_
#define MATCHERS_ALLMATCHER_H_

#include "Matchers/Matcher.h"

class AllMatcher : public Matcher {
 public:
  using Matcher::Matcher;
  UINT match(const tTermList& terms, tMatchSet& matches) override;
};

#endif  // MATCHERS_ALLMATCHER_H_
