/*
 * Hashes a byte stream in fixed blocks: add() feeds at most one unfinished block into a streaming
 * XXH3 state, and finish() closes that block and hands over the sums.
 */
#include "Common/BlockChecksums.h"

#include <xxhash.h>

#include <algorithm>
#include <new>

struct BlockChecksums::tState {
  tState() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(xxh);
  }
  ~tState() { XXH3_freeState(xxh); }
  XXH3_state_t* xxh;
};

std::uint64_t BlockChecksums::of(const void* data, std::size_t n) {
  return XXH3_64bits(data, n);
}

BlockChecksums::BlockChecksums() : state(std::make_unique<tState>()) {}

BlockChecksums::~BlockChecksums() = default;

void BlockChecksums::add(const void* data, std::size_t n) {
  const char* from = static_cast<const char*>(data);
  while (n > 0) {
    // Whole blocks at a block's start are hashed where they are.
    if (inBlock == 0 && n >= kBlockSize) {
      sums.push_back(of(from, kBlockSize));
      from += kBlockSize;
      n -= kBlockSize;
      continue;
    }
    // Takes no more than completes the open block: with 65,000 bytes in it and 1,000 given, 536 go
    // in, the block closes, and the other 464 start the next.
    const std::size_t part = std::min(n, kBlockSize - inBlock);
    XXH3_64bits_update(state->xxh, from, part);
    inBlock += part;
    from += part;
    n -= part;
    if (inBlock == kBlockSize) {
      sums.push_back(XXH3_64bits_digest(state->xxh));
      XXH3_64bits_reset(state->xxh);
      inBlock = 0;
    }
  }
}

std::vector<std::uint64_t> BlockChecksums::finish() {
  if (inBlock > 0) {
    sums.push_back(XXH3_64bits_digest(state->xxh));
    XXH3_64bits_reset(state->xxh);
    inBlock = 0;
  }
  // The swap leaves sums empty, so that checksums of a later stream do not follow these.
  std::vector<std::uint64_t> done;
  done.swap(sums);
  return done;
}
