#include "Engine/TermIndex.h"

#include <algorithm>
#include <cstring>

namespace {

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

constexpr std::uint64_t slotFor(std::uint32_t hash, std::size_t position) {
  return (static_cast<std::uint64_t>(hash) << 32) | (position + 1);
}

}  // namespace

std::size_t tTermIndex::slotOf(std::string_view term,
                               std::uint32_t hash) const {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) return at;
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      const std::string& known = entries[(slot & 0xFFFFFFFFu) - 1].term;
      if (known.size() == term.size() &&
          std::memcmp(known.data(), term.data(), term.size()) == 0) {
        return at;
      }
    }
  }
}

const tPostings* tTermIndex::find(std::string_view term) const {
  if (slots.empty()) return nullptr;
  const std::uint64_t slot = slots[slotOf(term, hashOf(term))];
  return slot == 0 ? nullptr : &entries[(slot & 0xFFFFFFFFu) - 1].postings;
}

tPostings& tTermIndex::enter(std::string_view term) {
  if (2 * (entries.size() + 1) > slots.size()) grow();
  const std::uint32_t hash = hashOf(term);
  const std::size_t at = slotOf(term, hash);
  if (slots[at] != 0) return entries[(slots[at] & 0xFFFFFFFFu) - 1].postings;
  slots[at] = slotFor(hash, entries.size());
  tEntry& entry = entries.emplace_back();
  entry.term.assign(term);
  orderValid = false;
  return entry.postings;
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
  slots.clear();
  entries.clear();
  ordered.clear();
  orderValid = true;
}

const std::vector<const tTermIndex::tEntry*>& tTermIndex::inOrder() const {
  if (!orderValid || ordered.size() != entries.size()) {
    ordered.clear();
    ordered.reserve(entries.size());
    for (const tEntry& entry : entries) ordered.push_back(&entry);
    // std::string compares its bytes as unsigned char.
    std::sort(
        ordered.begin(), ordered.end(),
        [](const tEntry* a, const tEntry* b) { return a->term < b->term; });
    orderValid = true;
  }
  return ordered;
}
