/*
 * Sizes, rehashes and empties the open-addressed table that finds a document's terms, keeping it
 * at most half full so that probes end.
 */
#include "Engine/TermCounts.h"

#include <stdexcept>

void tTermCounts::prepareMemory() {
  if (!slots.empty()) return;
  slots.assign(kFirstSlots, 0);
  counted.reserve(kFirstSlots / 8);
  bytes.reserve(kFirstSlots);
}

void tTermCounts::grow() {
  if (counted.size() >= 0x7FFFFFFFu) throw std::length_error("too many terms");
  if (slots.empty()) {
    prepareMemory();
    return;
  }
  slots.assign(slots.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  // The terms are distinct and keep their hashes, so none is compared or hashed again.
  for (std::size_t i = 0; i < counted.size(); ++i) {
    std::size_t at = counted[i].hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<std::uint32_t>(i + 1);
    // clear() empties slots by these places, so they must follow each rehash.
    counted[i].slot = at;
  }
}

void tTermCounts::clear() {
  // Writes one slot per term, not the whole table; needs counted still filled.
  for (const tCounted& counts : counted) slots[counts.slot] = 0;
  counted.clear();
  bytes.clear();
}

void tTermCounts::releaseMemory() {
  std::vector<tCounted>().swap(counted);
  std::vector<std::uint32_t>().swap(slots);
  std::string().swap(bytes);
}
