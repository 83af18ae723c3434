/*
 * Pairs each matcher's name with a function that constructs it, in one constant table.
 */
#include "Matchers/Matchers.h"

#include "Matchers/AllMatcher.h"
#include "Matchers/AnyMatcher.h"

namespace {

// Each instantiation is a plain function, so the table can hold its address.
template <class Kind>
std::unique_ptr<Matcher> construct(UINT maxResults) {
  return std::make_unique<Kind>(maxResults);
}

constexpr tMatcherChoice kMatchers[] = {{"all", construct<AllMatcher>},
                                        {"any", construct<AnyMatcher>}};

}  // namespace

std::span<const tMatcherChoice> matchers() { return kMatchers; }

const tMatcherChoice* findMatcher(std::string_view name) {
  for (const tMatcherChoice& matcher : kMatchers) {
    // Points into static storage, so callers may keep it.
    if (matcher.name == name) return &matcher;
  }
  return nullptr;
}
