// What is kept of each stored document's file between runs.
#ifndef ENGINE_DOCFACTS_H_
#define ENGINE_DOCFACTS_H_

#include <cstdint>

#include "Common/TrawlGlobal.h"
#include "Engine/FileIdentity.h"

// How a document was indexed, so that a run can tell a file that still
// holds the same bytes from one that changed.
struct tDocFacts {
  UINT tokenCount = 0;
  bool hashKnown = false;  // The rest means nothing without it.
  // The file's identity may stand for its bytes: the run that took it
  // started long enough after both its times (TrustWindow).
  bool identityTrusted = false;
  std::uint64_t contentHash[2] = {0, 0};  // tContentHash of its bytes.
  std::uint64_t stopWordsHash = 0;        // Of the list it was indexed with.
  tFileIdentity file;
  // Of the tokenizer chain that made its terms (Tokenizer::chainVersion).
  std::uint64_t chainVersion = 0;
};

#endif  // ENGINE_DOCFACTS_H_
