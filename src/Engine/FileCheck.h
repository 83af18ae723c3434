// What a look at one file, before it is indexed, tells of it.
#ifndef ENGINE_FILECHECK_H_
#define ENGINE_FILECHECK_H_

#include <cstdint>
#include <vector>

#include "Common/InputFile.h"
#include "Common/TrawlGlobal.h"
#include "Engine/ContentHash.h"
#include "Engine/DocFacts.h"
#include "Engine/TrustWindow.h"

// Tells whether a file still holds the bytes a stored document was indexed
// from, and learns the facts of one that must be indexed, which the
// next run compares against (tUnchangedFiles keeps them). It depends on no
// other file and no order of files, so that threads may each look at files
// with a check of their own.
class tFileCheck {
 public:
  // For documents indexed under the stop-word list of hash stopWordsHash (0
  // for none), in a run whose window of trust is window.
  tFileCheck(std::uint64_t stopWordsHash, const TrustWindow& window);
  tFileCheck(const tFileCheck&) = delete;
  tFileCheck& operator=(const tFileCheck&) = delete;

  struct tVerdict {
    UINT count = 0;  // When unchanged: the token count it was indexed with.
    // When unchanged, facts are to be kept: the file's identity vouches for
    // its bytes from this run on. When not, facts are those of the file to
    // be indexed, unless a read to compare it failed, finish() giving their
    // hash once the file's stream is read through.
    bool factsKnown = false;
    tDocFacts facts;
  };

  // Whether the file open in file, none of it read yet, still is the
  // document stored records (null when none is to be compared), for a
  // tokenizer chain of version chainVersion (Tokenizer::chainVersion).
  // Reads the file, without moving its offset, only where stored's identity
  // cannot stand for its bytes. Not unchanged, and factsKnown, the bytes
  // file's stream reads until it is closed are hashed here, so one such
  // file at a time.
  bool examine(InputFile& file, std::uint64_t chainVersion,
               const tDocFacts* stored, tVerdict& verdict);
  // Sets facts' hash to that of the bytes read since the last examine.
  void finish(tDocFacts& facts) const;

 private:
  std::uint64_t stopWordsHash;
  TrustWindow window;
  // One hash for the bytes compared and the bytes indexed.
  tContentHash hashing;
  std::vector<char> readBuffer;
};

#endif  // ENGINE_FILECHECK_H_
