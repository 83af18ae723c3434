#include "Tokenizers/StemCache.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

static_assert(StemCache::kLongestStem < StemCache::kStopWord,
              "an entry's length byte tells a stem from a stop word");

const std::array<StemCache::KeyMask, StemCache::kLongestToken + 1>
    StemCache::kKeyMasks = [] {
      std::array<KeyMask, kLongestToken + 1> masks{};
      for (std::size_t length = 0; length < masks.size(); ++length) {
        for (std::size_t i = 0; i < length; ++i) {
          std::uint64_t& word = i < 8 ? masks[length].low : masks[length].high;
          word |= std::uint64_t{0xFF} << 8 * (i % 8);
        }
      }
      return masks;
    }();

// Zeroed, so every slot starts empty: by calloc, which takes fresh pages
// that are zero already, so that a run that stems a few words (a query)
// touches only the few sets it uses instead of clearing the whole table.
StemCache::StemCache(std::size_t setCount)
    : memory(std::calloc(setCount + 1, sizeof(Set))),
      marks(static_cast<std::uint32_t*>(
          std::calloc(2 * setCount, sizeof(std::uint32_t)))),
      mask(setCount - 1) {
  // A hash picks a set by its low bits.
  assert(setCount > 0 && (setCount & mask) == 0);
  if (memory == nullptr || marks == nullptr) {
    std::free(memory);
    std::free(marks);
    throw std::bad_alloc();
  }
  const auto at = reinterpret_cast<std::uintptr_t>(memory);
  sets = reinterpret_cast<Set*>((at + alignof(Set) - 1) &
                                ~std::uintptr_t{alignof(Set) - 1});
}

StemCache::~StemCache() {
  std::free(memory);
  std::free(marks);
}

void StemCache::forgetMarks() {
  std::memset(marks, 0, 2 * (mask + 1) * sizeof *marks);
}
