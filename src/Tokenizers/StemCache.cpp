#include "Tokenizers/StemCache.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>

static_assert(StemCache::kLongestToken < 256 && StemCache::kLongestStem < 256,
              "a slot holds its lengths in a byte");

// Zeroed, so every slot starts empty: by calloc, which takes fresh pages
// that are zero already, so that a run that stems a few words (a query)
// touches only the few sets it uses instead of clearing the whole table.
StemCache::StemCache(std::size_t setCount)
    : memory(std::calloc(setCount + 1, sizeof(Set))), mask(setCount - 1) {
  // A hash picks a set by its low bits.
  assert(setCount > 0 && (setCount & mask) == 0);
  if (memory == nullptr) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(memory);
  sets = reinterpret_cast<Set*>((at + alignof(Set) - 1) &
                                ~std::uintptr_t{alignof(Set) - 1});
}

StemCache::~StemCache() { std::free(memory); }
