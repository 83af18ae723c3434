// One document's terms, each with the number of times it occurs.
#ifndef ENGINE_TERMCOUNTS_H_
#define ENGINE_TERMCOUNTS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Tokenizers/TokenHash.h"

// Whether a and b hold the same bytes, short ones compared in at most two
// overlapping reads each rather than by a call to memcmp, which was 6% of
// BM_TermIndexAddDocuments (18.3 to 20.2 M terms/s without it). Reads only
// the bytes of both.
inline bool sameTerm(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  const auto load8 = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  const auto load4 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    return ((load8(x) ^ load8(y)) | (load8(x + n - 8) ^ load8(y + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((load4(x) ^ load4(y)) | (load4(x + n - 4) ^ load4(y + n - 4))) == 0;
  }
  return n == 0 ||
         (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

// The hash the term index finds a term by.
inline std::uint32_t termHash(std::string_view term) {
  return static_cast<std::uint32_t>(hashToken(term));
}

// The distinct terms of a document in order of first occurrence, with their
// counts, their hashes and a copy of their bytes: what a thread that
// tokenizes hands to the one that enters documents, and what the term index
// gathers a document in. Its memory is kept when it is emptied, so that one
// table counts document after document without allocating.
class tTermCounts {
 public:
  struct tCounted {
    std::uint32_t hash;  // termHash of the term.
    UINT count;
    std::size_t at;    // Where its bytes start in bytes.
    std::size_t size;  // How many there are.
    std::size_t slot;  // Its place in slots.
  };

  tTermCounts() = default;
  tTermCounts(const tTermCounts&) = delete;
  tTermCounts& operator=(const tTermCounts&) = delete;
  tTermCounts(tTermCounts&&) = default;
  tTermCounts& operator=(tTermCounts&&) = default;

  // Adds one occurrence of term.
  void count(std::string_view term) { count(term, termHash(term)); }
  // REQUIRES: hash == termHash(term).
  void count(std::string_view term, std::uint32_t hash);

  // The distinct terms counted since the last clear, in order of first
  // occurrence.
  const std::vector<tCounted>& terms() const { return counted; }
  std::string_view termOf(const tCounted& counts) const {
    return std::string_view(bytes).substr(counts.at, counts.size);
  }
  bool empty() const { return counted.empty(); }
  // Memory held, roughly: for a bound on what tables in flight hold.
  std::size_t memoryBytes() const {
    return counted.capacity() * sizeof(tCounted) +
           slots.capacity() * sizeof(std::uint32_t) + bytes.capacity();
  }
  // Takes the room of the first documents' terms now, on this thread: a
  // table grown from nothing, entry by entry and byte by byte, costs a
  // dozen mallocs, each waited for where other threads hold malloc's lock.
  void prepareMemory();
  // Forgets every term, keeping the memory.
  void clear();
  // Forgets every term and frees the memory.
  void releaseMemory();

 private:
  // Room for half as many terms as slots before the table grows.
  static constexpr std::size_t kFirstSlots = 1024;

  void grow();

  std::vector<tCounted> counted;
  // A hash table over counted: positions plus one, 0 for empty.
  std::vector<std::uint32_t> slots;
  std::string bytes;
};

inline void tTermCounts::count(std::string_view term, std::uint32_t hash) {
  if (2 * (counted.size() + 1) > slots.size()) grow();
  const std::size_t mask = slots.size() - 1;
  std::size_t at = hash & mask;
  for (;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots[at];
    if (slot == 0) break;
    tCounted& known = counted[slot - 1];
    if (known.hash == hash && sameTerm(termOf(known), term)) {
      ++known.count;
      return;
    }
  }
  slots[at] = static_cast<std::uint32_t>(counted.size() + 1);
  counted.push_back({hash, 1, bytes.size(), term.size(), at});
  bytes.append(term);
}

#endif  // ENGINE_TERMCOUNTS_H_
