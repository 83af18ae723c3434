#include "Engine/TermIndex.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Blocks are addressed in units of eight bytes, the alignment of an entry: a
// reference is the block number above kUnitBits and the unit below, plus one.
constexpr unsigned kUnitBits = 13;
constexpr std::size_t kBlockBytes = std::size_t{8} << kUnitBits;
// Longer terms go to an allocation of their own, so that a block wastes little
// at its end.
constexpr std::size_t kInlineBytes = 512;

// A fast string hash, eight bytes at a step.
std::uint32_t hashOf(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t hash = text.size() * kMultiplier;
  const char* at = text.data();
  std::size_t left = text.size();
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, left);
    hash = (hash ^ word) * kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ull;
  hash ^= hash >> 32;
  return static_cast<std::uint32_t>(hash);
}

constexpr std::size_t roundUp(std::size_t bytes) {
  return (bytes + 7) & ~std::size_t{7};
}

bool termLess(const tTermIndex::tEntry* a, const tTermIndex::tEntry* b) {
  // string_view compares as memcmp does: unsigned bytes.
  return a->term < b->term;
}

}  // namespace

tTermIndex::~tTermIndex() { clear(); }

tTermIndex::tEntry* tTermIndex::entryAt(std::uint32_t ref) const {
  const std::uint32_t unit = ref - 1;
  std::byte* at = blocks[unit >> kUnitBits].get() +
                  std::size_t{unit & ((1u << kUnitBits) - 1)} * 8;
  return std::launder(reinterpret_cast<tEntry*>(at));
}

std::uint32_t tTermIndex::add(std::string_view term) {
  const bool inlined = term.size() <= kInlineBytes;
  const std::size_t bytes =
      roundUp(sizeof(tEntry) + (inlined ? term.size() : 0));
  if (blocks.empty() || kBlockBytes - blockUsed < bytes) {
    if ((blocks.size() + 1) << kUnitBits > 0xFFFFFFFFu) {
      throw std::length_error("too many terms");
    }
    blocks.emplace_back(new std::byte[kBlockBytes]);
    blockUsed = 0;
  }
  std::byte* at = blocks.back().get() + blockUsed;
  char* text;
  if (inlined) {
    text = reinterpret_cast<char*>(at + sizeof(tEntry));
  } else {
    longTerms.emplace_back(new char[term.size()]);
    text = longTerms.back().get();
  }
  if (!term.empty()) std::memcpy(text, term.data(), term.size());
  entries.push_back(new (at) tEntry{std::string_view(text, term.size()), {}});
  const std::uint32_t ref = static_cast<std::uint32_t>(
      ((blocks.size() - 1) << kUnitBits | blockUsed / 8) + 1);
  blockUsed += bytes;
  return ref;
}

const tPostings* tTermIndex::find(std::string_view term) const {
  if (slots.empty()) return nullptr;
  const std::uint32_t hash = hashOf(term);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) return nullptr;
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      const tEntry* entry = entryAt(static_cast<std::uint32_t>(slot));
      if (entry->term == term) return &entry->postings;
    }
  }
}

tPostings& tTermIndex::enter(std::string_view term) {
  if (2 * (entries.size() + 1) > slots.size()) grow();
  const std::uint32_t hash = hashOf(term);
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) break;
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      tEntry* entry = entryAt(static_cast<std::uint32_t>(slot));
      if (entry->term == term) return entry->postings;
    }
  }
  slots[at] = static_cast<std::uint64_t>(hash) << 32 | add(term);
  return entries.back()->postings;
}

void tTermIndex::grow() {
  std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots.size() * 2));
  old.swap(slots);
  const std::size_t mask = slots.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = (slot >> 32) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
}

void tTermIndex::clear() {
  for (tEntry* entry : entries) entry->~tEntry();
  entries.clear();
  blocks.clear();
  blockUsed = 0;
  longTerms.clear();
  slots.clear();
  ordered.clear();
}

const std::vector<const tTermIndex::tEntry*>& tTermIndex::inOrder() const {
  const std::size_t known = ordered.size();
  if (known == entries.size()) return ordered;
  ordered.insert(ordered.end(), entries.begin() + known, entries.end());
  const auto added = ordered.begin() + known;
  // Terms read from a collection file arrive in order already: checking costs
  // less than sorting, and a merge of ordered runs is linear.
  if (!std::is_sorted(added, ordered.end(), termLess)) {
    std::sort(added, ordered.end(), termLess);
  }
  if (known > 0 && termLess(*added, *(added - 1))) {
    std::inplace_merge(ordered.begin(), added, ordered.end(), termLess);
  }
  return ordered;
}
