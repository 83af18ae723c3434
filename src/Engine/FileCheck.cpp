#include "Engine/FileCheck.h"

tFileCheck::tFileCheck(std::uint64_t listHash, const TrustWindow& trust)
    : stopWordsHash(listHash), window(trust) {}

bool tFileCheck::examine(InputFile& file, std::uint64_t chainVersion,
                         const tDocFacts* stored, tVerdict& verdict) {
  verdict.factsKnown = false;
  const int fd = file.descriptor();
  const struct stat& info = file.status();
  tDocFacts& now = verdict.facts;
  now = tDocFacts();
  now.stopWordsHash = stopWordsHash;
  now.chainVersion = chainVersion;
  now.file = tFileIdentity::of(info);
  now.identityTrusted = window.trusts(fd, info);
  // Terms made by other rules are not this chain's, whatever the bytes.
  const bool comparable = stored != nullptr && stored->hashKnown &&
                          stored->stopWordsHash == stopWordsHash &&
                          stored->chainVersion == chainVersion;
  if (comparable && stored->identityTrusted && stored->file == now.file) {
    verdict.count = stored->tokenCount;
    return true;
  }
  // Only a comparison needs the bytes before they are indexed; what is
  // recorded is the hash of the bytes the index reads.
  if (comparable) {
    std::uint64_t hash[2];
    if (!hashing.hashFile(fd, info.st_size, readBuffer)) return false;
    hashing.value(hash);
    if (stored->contentHash[0] == hash[0] &&
        stored->contentHash[1] == hash[1]) {
      verdict.count = stored->tokenCount;
      // Late enough now, the identity vouches for these bytes from here on:
      // worth a store, or the file is read through at every run.
      if (now.identityTrusted) {
        now.tokenCount = stored->tokenCount;
        now.hashKnown = true;
        now.contentHash[0] = hash[0];
        now.contentHash[1] = hash[1];
        verdict.factsKnown = true;
      }
      return true;
    }
  }
  verdict.factsKnown = true;
  hashing.reset();
  file.observeReads(&hashing);
  return false;
}

void tFileCheck::finish(tDocFacts& facts) const {
  hashing.value(facts.contentHash);
  facts.hashKnown = true;
}
