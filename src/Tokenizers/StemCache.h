// The stems of recently seen tokens, so that a frequent word is stemmed once
// and not at each of its occurrences.
#ifndef TOKENIZERS_STEMCACHE_H_
#define TOKENIZERS_STEMCACHE_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Tokenizers/TokenHash.h"

// A fixed number of slots, each holding one token's bytes and its stem; a
// token goes to the slot its hash picks and evicts what was there. Tokens
// longer than kLongestToken, and empty ones, are never kept.
class StemCache {
 public:
  static constexpr std::size_t kLongestToken = 30;
  static constexpr std::size_t kLongestStem = 32;
  static constexpr std::size_t kSlots = std::size_t{1} << 14;

  // REQUIRES: slotCount is a power of two.
  explicit StemCache(std::size_t slotCount = kSlots);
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

 private:
  struct Slot {
    std::uint8_t tokenLength;  // 0: the slot is empty.
    std::uint8_t stemLength;
    char token[kLongestToken];
    char stem[kLongestStem];
  };

  std::unique_ptr<Slot[]> slots;
  std::size_t mask;  // One less than the number of slots.
};

template <class StemInPlace>
void StemCache::stemInto(std::string_view token, std::string& stem,
                         StemInPlace&& stemInPlace) {
  if (token.empty() || token.size() > kLongestToken) {
    stem.assign(token);
    stemInPlace(stem);
    return;
  }
  Slot& slot = slots[hashToken(token) & mask];
  if (slot.tokenLength == token.size() &&
      std::memcmp(slot.token, token.data(), token.size()) == 0) {
    stem.assign(slot.stem, slot.stemLength);
    return;
  }
  stem.assign(token);
  stemInPlace(stem);
  if (stem.size() > kLongestStem) {
    slot.tokenLength = 0;
    return;
  }
  slot.tokenLength = static_cast<std::uint8_t>(token.size());
  std::memcpy(slot.token, token.data(), token.size());
  slot.stemLength = static_cast<std::uint8_t>(stem.size());
  std::memcpy(slot.stem, stem.data(), stem.size());
}

#endif  // TOKENIZERS_STEMCACHE_H_
