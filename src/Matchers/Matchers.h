// The matchers a run may choose, by name: one row each.
#ifndef MATCHERS_MATCHERS_H_
#define MATCHERS_MATCHERS_H_

#include <memory>
#include <span>
#include <string_view>

#include "Common/TrawlGlobal.h"
#include "Matchers/Matcher.h"

// Makes a matcher that admits at most maxResults documents; the caller owns
// it.
using tMakeMatcher = std::unique_ptr<Matcher> (*)(UINT maxResults);

struct tMatcherChoice {
  std::string_view name;  // As -m and the search form take it.
  tMakeMatcher make;
};

// Every matcher, in the order the usage text names them.
std::span<const tMatcherChoice> matchers();
// The matcher called name, exactly (the front end folds the case itself);
// null when there is none.
const tMatcherChoice* findMatcher(std::string_view name);

#endif  // MATCHERS_MATCHERS_H_
