// The stems of recently seen tokens, so that a frequent word is stemmed once
// and not at each of its occurrences.
#ifndef TOKENIZERS_STEMCACHE_H_
#define TOKENIZERS_STEMCACHE_H_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// A fixed number of sets of two slots, each slot holding one token's bytes
// and what it becomes: its stem, or the mark that it is a stop word. A token
// goes to the set its key picks; when neither slot holds it, it evicts the one
// of the two used less recently. Tokens longer than kLongestToken, empty ones
// and those whose stem is longer than kLongestStem are never kept.
class StemCache {
 public:
  static constexpr std::size_t kLongestToken = 15;
  static constexpr std::size_t kLongestStem = 15;
  static constexpr std::size_t kSets = std::size_t{1} << 14;
  // A quarter of kSets: where a chain has stemmed few words yet.
  static constexpr std::size_t kFirstSets = kSets / 4;

  // A token of 1 to kLongestToken bytes as a slot holds it: its bytes in
  // order, zero bytes up to the last, and its length in the last, so that
  // two keys are equal exactly when their tokens are.
  struct Key {
    std::uint64_t low;
    std::uint64_t high;
    bool operator==(const Key&) const = default;
  };
  // What a token becomes: its stem, text[0..length), or when length is
  // kStopWord no term at all.
  struct Entry {
    char text[kLongestStem];
    std::uint8_t length;
  };
  static constexpr std::uint8_t kStopWord = 0x80;
  // REQUIRES: setCount is a power of two.
  explicit StemCache(std::size_t setCount = kSets);
  ~StemCache();
  StemCache(const StemCache&) = delete;
  StemCache& operator=(const StemCache&) = delete;
  // Maps every page now, writable: a fresh page first read is the shared
  // page of zeros, and the write that follows replaces it, which every
  // processor running another thread of the process must be told of.
  void prepareForWrites();
  std::size_t setCount() const { return mask + 1; }

  // The key of the length bytes at token, read in two fixed-size loads.
  // REQUIRES: 1 <= length <= kLongestToken; 16 bytes can be read at token.
  static Key keyOf(const char* token, std::size_t length);
  // The set where the token of key is kept, if it is.
  std::size_t setOf(const Key& key) const;
  // What the token of key was kept as, or null; valid until the next keep.
  // REQUIRES: set == setOf(key).
  const Entry* find(std::size_t set, const Key& key);
  // Starts loading set, which find or keep is soon to probe.
  void prefetch(std::size_t set) const { __builtin_prefetch(&sets[set]); }
  // Each slot holds a number besides, for a user of the cache (a
  // tokenizer's marks), zero when the slot takes a token: apart from the
  // slots, so that they stay two to a cache line.
  // The mark of the token of key, or null when the cache does not hold it.
  // REQUIRES: set == setOf(key).
  std::uint32_t* markOf(std::size_t set, const Key& key);
  // Sets every mark to zero.
  void forgetMarks();
  // Keeps entry for the token of key, evicting the set's older slot.
  // REQUIRES: set == setOf(key); find(set, key) is null; entry.length is
  // kStopWord or at most kLongestStem.
  void keep(std::size_t set, const Key& key, const Entry& entry);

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

 private:
  struct Slot {
    Key key;  // All zero: the slot is empty.
    Entry entry;
  };
  // The slot used last first: one cache line for both.
  struct alignas(64) Set {
    Slot slot[2];
  };
  static_assert(sizeof(Slot) == 32 && sizeof(Set) == 64,
                "a set fills one cache line");
  // For each length, the bits of a key's two words that hold a token's bytes.
  struct KeyMask {
    std::uint64_t low;
    std::uint64_t high;
  };
  static const std::array<KeyMask, kLongestToken + 1> kKeyMasks;

  void* memory;  // Owned; sets lies within it, aligned.
  Set* sets;
  std::uint32_t* marks;  // Owned; two for each set, as its slots.
  std::size_t mask;      // One less than the number of sets.
};

// The masks take byte i of the token to byte i of the key only where the
// first byte in memory is the lowest of a word.
static_assert(std::endian::native == std::endian::little,
              "keys are built for little-endian words");
static_assert(StemCache::kLongestToken < 16,
              "a key has a byte for the length after the token's bytes");

// Two fixed loads and masks instead of a copy of the token's length: no
// branch on the length, whose class changes from word to word.
inline StemCache::Key StemCache::keyOf(const char* token, std::size_t length) {
  const KeyMask& mask = kKeyMasks[length];
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, token, 8);
  std::memcpy(&high, token + 8, 8);
  return {low & mask.low, (high & mask.high) | std::uint64_t{length} << 56};
}

inline std::size_t StemCache::setOf(const Key& key) const {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash =
      (key.low ^ (key.high << 32 | key.high >> 32)) * kMultiplier;
  hash ^= hash >> 29;
  hash *= kMultiplier;
  return static_cast<std::size_t>(hash ^ hash >> 32) & mask;
}

inline const StemCache::Entry* StemCache::find(std::size_t set,
                                               const Key& key) {
  Set& at = sets[set];
  if (at.slot[0].key == key) return &at.slot[0].entry;
  if (at.slot[1].key == key) {
    std::swap(at.slot[0], at.slot[1]);
    std::swap(marks[2 * set], marks[2 * set + 1]);
    return &at.slot[0].entry;
  }
  return nullptr;
}

inline std::uint32_t* StemCache::markOf(std::size_t set, const Key& key) {
  const Set& at = sets[set];
  if (at.slot[0].key == key) return &marks[2 * set];
  if (at.slot[1].key == key) return &marks[2 * set + 1];
  return nullptr;
}

inline void StemCache::keep(std::size_t set, const Key& key,
                            const Entry& entry) {
  Set& at = sets[set];
  at.slot[1] = at.slot[0];
  at.slot[0] = {key, entry};
  marks[2 * set + 1] = marks[2 * set];
  marks[2 * set] = 0;
}

template <class StemInPlace>
std::string_view StemCache::stemOf(std::string_view token, std::string& scratch,
                                   StemInPlace&& stemInPlace) {
  if (token.empty() || token.size() > kLongestToken) {
    scratch.assign(token);
    stemInPlace(scratch);
    return scratch;
  }
  char padded[16] = {};  // keyOf reads 16 bytes; token may have fewer.
  std::memcpy(padded, token.data(), token.size());
  const Key key = keyOf(padded, token.size());
  const std::size_t set = setOf(key);
  if (const Entry* kept = find(set, key)) return {kept->text, kept->length};
  scratch.assign(token);
  stemInPlace(scratch);
  if (scratch.size() > kLongestStem) return scratch;
  Entry entry{};
  std::memcpy(entry.text, scratch.data(), scratch.size());
  entry.length = static_cast<std::uint8_t>(scratch.size());
  keep(set, key, entry);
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
