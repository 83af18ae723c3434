#include "Tokenizers/StemCache.h"

#include <cassert>

static_assert(StemCache::kLongestToken < 256 && StemCache::kLongestStem < 256,
              "a slot holds its lengths in a byte");

// Zeroed: every slot starts empty.
StemCache::StemCache(std::size_t setCount)
    : sets(new Set[setCount]()), mask(setCount - 1) {
  // A hash picks a set by its low bits.
  assert(setCount > 0 && (setCount & mask) == 0);
}

StemCache::~StemCache() = default;
