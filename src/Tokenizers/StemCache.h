// The stems of recently seen tokens, so that a frequent word is stemmed once
// and not at each of its occurrences.
#ifndef TOKENIZERS_STEMCACHE_H_
#define TOKENIZERS_STEMCACHE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Tokenizers/TokenHash.h"

// A fixed number of sets of two slots, each slot holding one token's bytes
// and its stem. A token goes to the set its hash picks; when neither slot
// holds it, it evicts the one of the two used less recently. Tokens longer
// than kLongestToken, empty ones and those whose stem is longer than
// kLongestStem are never kept.
class StemCache {
 public:
  static constexpr std::size_t kLongestToken = 15;
  static constexpr std::size_t kLongestStem = 15;
  static constexpr std::size_t kSets = std::size_t{1} << 14;

  // REQUIRES: setCount is a power of two.
  explicit StemCache(std::size_t setCount = kSets);
  ~StemCache();
  StemCache(const StemCache&) = delete;
  StemCache& operator=(const StemCache&) = delete;

  // Sets stem to the stem of token: the one kept for these exact bytes, or
  // else what stemInPlace(stem) makes of a copy of token, which is then kept.
  // REQUIRES: stemInPlace gives the same stem for the same bytes every time;
  // token does not view stem.
  template <class StemInPlace>
  void stemInto(std::string_view token, std::string& stem,
                StemInPlace&& stemInPlace);
  // As stemInto, but views the stem where it lies: in the kept copy, or in
  // scratch, which is then set as stem would be. The view is valid until the
  // next call or until scratch changes.
  template <class StemInPlace>
  std::string_view stemOf(std::string_view token, std::string& scratch,
                          StemInPlace&& stemInPlace);
  // As stemOf, given hash == hashToken(token).
  template <class StemInPlace>
  std::string_view stemOf(std::string_view token, std::uint64_t hash,
                          std::string& scratch, StemInPlace&& stemInPlace);

  // Starts bringing in the slots where the token of this hash would be kept,
  // so that a later stemOf of it finds them near. Changes nothing.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&sets[hash & mask]);
  }

 private:
  struct Slot {
    std::uint8_t tokenLength;  // 0: the slot is empty.
    std::uint8_t stemLength;
    char token[kLongestToken];
    char stem[kLongestStem];

    bool holds(std::string_view word) const {
      return tokenLength == word.size() &&
             std::memcmp(token, word.data(), word.size()) == 0;
    }
    std::string_view stemView() const { return {stem, stemLength}; }
  };
  // The slot used last first: one cache line for both.
  struct alignas(64) Set {
    Slot slot[2];
  };

  void* memory;  // Owned; sets lies within it, aligned.
  Set* sets;
  std::size_t mask;  // One less than the number of sets.
};

template <class StemInPlace>
std::string_view StemCache::stemOf(std::string_view token, std::string& scratch,
                                   StemInPlace&& stemInPlace) {
  return stemOf(token, hashToken(token), scratch,
                std::forward<StemInPlace>(stemInPlace));
}

template <class StemInPlace>
std::string_view StemCache::stemOf(std::string_view token, std::uint64_t hash,
                                   std::string& scratch,
                                   StemInPlace&& stemInPlace) {
  if (token.empty() || token.size() > kLongestToken) {
    scratch.assign(token);
    stemInPlace(scratch);
    return scratch;
  }
  Set& set = sets[hash & mask];
  if (set.slot[0].holds(token)) return set.slot[0].stemView();
  if (set.slot[1].holds(token)) {
    std::swap(set.slot[0], set.slot[1]);
    return set.slot[0].stemView();
  }
  scratch.assign(token);
  stemInPlace(scratch);
  if (scratch.size() > kLongestStem) return scratch;
  set.slot[1] = set.slot[0];
  Slot& slot = set.slot[0];
  slot.tokenLength = static_cast<std::uint8_t>(token.size());
  std::memcpy(slot.token, token.data(), token.size());
  slot.stemLength = static_cast<std::uint8_t>(scratch.size());
  std::memcpy(slot.stem, scratch.data(), scratch.size());
  return scratch;
}

template <class StemInPlace>
void StemCache::stemInto(std::string_view token, std::string& stem,
                         StemInPlace&& stemInPlace) {
  const std::string_view kept =
      stemOf(token, stem, std::forward<StemInPlace>(stemInPlace));
  // A stem made afresh is in stem already.
  if (kept.data() != stem.data()) stem.assign(kept);
}

#endif  // TOKENIZERS_STEMCACHE_H_
