#include "Tokenizers/StemCache.h"

#include <cassert>

static_assert(StemCache::kLongestToken < 256 && StemCache::kLongestStem < 256,
              "a slot holds its lengths in a byte");

// Zeroed: every slot starts empty.
StemCache::StemCache(std::size_t slotCount)
    : slots(new Slot[slotCount]()), mask(slotCount - 1) {
  // A hash picks a slot by its low bits.
  assert(slotCount > 0 && (slotCount & mask) == 0);
}

StemCache::~StemCache() = default;
