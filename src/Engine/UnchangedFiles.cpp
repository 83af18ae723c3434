#include "Engine/UnchangedFiles.h"

tUnchangedFiles::tUnchangedFiles() {
  ::clock_gettime(CLOCK_REALTIME, &runStart);
}

bool tUnchangedFiles::isUnchanged(const tDocURI& uri, InputFile& file,
                                  std::uint64_t chainVersion,
                                  const tDocFacts* stored, UINT docID,
                                  UINT& count) {
  pending = false;
  if (!window) window = TrustWindow::ofRun(runStart);
  const int fd = file.descriptor();
  const struct stat& info = file.status();
  tDocFacts now;
  now.stopWordsHash = stopWordsHash;
  now.chainVersion = chainVersion;
  now.file = tFileIdentity::of(info);
  now.identityTrusted = window->trusts(fd, info);
  // Terms made by other rules are not this chain's, whatever the bytes.
  const bool comparable = stored != nullptr && stored->hashKnown &&
                          stored->stopWordsHash == stopWordsHash &&
                          stored->chainVersion == chainVersion;
  if (comparable && stored->identityTrusted && stored->file == now.file) {
    count = stored->tokenCount;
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
      count = stored->tokenCount;
      // Late enough now, the identity vouches for these bytes from here on:
      // worth a store, or the file is read through at every run.
      if (now.identityTrusted) {
        now.tokenCount = stored->tokenCount;
        now.hashKnown = true;
        now.contentHash[0] = hash[0];
        now.contentHash[1] = hash[1];
        runFacts[docID] = now;
        identitiesTrusted = true;
      }
      return true;
    }
  }
  pendingURI = uri;
  pendingFacts = now;
  pending = true;
  hashing.reset();
  file.observeReads(&hashing);
  return false;
}

void tUnchangedFiles::indexed(const tDocURI& uri, UINT docID) {
  if (pending && pendingURI == uri) {
    tDocFacts& facts = runFacts[docID] = pendingFacts;
    hashing.value(facts.contentHash);
    facts.hashKnown = true;
  } else {
    runFacts.erase(docID);
  }
  pending = false;
}

bool tUnchangedFiles::factsOf(UINT docID, tDocFacts& facts) const {
  const auto own = runFacts.find(docID);
  if (own == runFacts.end()) return false;
  facts = own->second;
  return true;
}

void tUnchangedFiles::clear() {
  runFacts.clear();
  identitiesTrusted = false;
  pending = false;
}
