#include "Tokenizers/StemCache.h"

#include <sys/mman.h>
#include <unistd.h>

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
namespace {

// Maps the whole pages within n bytes at from, writable, with their bytes
// as they are (zero, fresh from calloc).
void mapForWrites(void* from, std::size_t n) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t first = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + n) & ~(page - 1);
  if (end <= first) return;
  void* const start = reinterpret_cast<void*>(first);
  if (::madvise(start, end - first, MADV_POPULATE_WRITE) == 0) return;
  // A kernel without it: a write to each page maps it the same.
  for (std::uintptr_t p = first; p < end; p += page) {
    auto* const byte = reinterpret_cast<volatile char*>(p);
    *byte = *byte;
  }
}

}  // namespace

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

void StemCache::prepareForWrites() {
  mapForWrites(memory, (mask + 2) * sizeof(Set));
  mapForWrites(marks, 2 * (mask + 1) * sizeof(std::uint32_t));
}

void StemCache::forgetMarks() {
  std::memset(marks, 0, 2 * (mask + 1) * sizeof *marks);
}
