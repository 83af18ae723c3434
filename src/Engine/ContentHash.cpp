#include "Engine/ContentHash.h"

#include <errno.h>
#include <unistd.h>
#include <xxhash.h>

#include <new>

namespace {

void freeState(XXH3_state_s* state) { XXH3_freeState(state); }

}  // namespace

tContentHash::tContentHash() : state(XXH3_createState(), freeState) {
  if (state == nullptr) throw std::bad_alloc();
  reset();
}

void tContentHash::reset() { XXH3_128bits_reset(state.get()); }

void tContentHash::add(const char* bytes, std::size_t n) {
  XXH3_128bits_update(state.get(), bytes, n);
}

void tContentHash::value(std::uint64_t (&hash)[2]) const {
  const XXH128_hash_t digest = XXH3_128bits_digest(state.get());
  hash[0] = digest.low64;
  hash[1] = digest.high64;
}

bool tContentHash::hashFile(int fd, off_t size, std::vector<char>& buffer) {
  reset();
  buffer.resize(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    add(buffer.data(), static_cast<std::size_t>(got));
    at += got;
    // As InputFile reads: only a read that comes short exactly at the size
    // seen at opening is known to have found the end.
    if (static_cast<std::size_t>(got) < buffer.size() && at == size) break;
  }
  return true;
}
