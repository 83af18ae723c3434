// The hash of a token's bytes that the tokenizers' own tables index by.
#ifndef TOKENIZERS_TOKENHASH_H_
#define TOKENIZERS_TOKENHASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

// Mixes every byte and the length, so that all bits of the result depend on
// the whole token: tables may index by its low bits. Reads only the token's
// own bytes. The value may differ between builds; it is never stored.
inline std::uint64_t hashToken(std::string_view token) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* at = token.data();
  std::size_t left = token.size();
  std::uint64_t hash = kMultiplier ^ left;
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  // The rest in at most two reads; with the length already mixed in, the
  // overlapping or repeated bytes still tell every tail apart.
  if (left >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, at, 4);
    std::memcpy(&tail, at + left - 4, 4);
    hash = (hash ^ (head | std::uint64_t{tail} << 32)) * kMultiplier;
  } else if (left > 0) {
    const auto byte = [at](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(at[i])};
    };
    hash = (hash ^ (byte(0) | byte(left / 2) << 8 | byte(left - 1) << 16)) *
           kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= kMultiplier;
  return hash ^ hash >> 29;
}

#endif  // TOKENIZERS_TOKENHASH_H_
