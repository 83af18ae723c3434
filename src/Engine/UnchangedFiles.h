// Which files named for indexing still hold what they held when indexed.
#ifndef ENGINE_UNCHANGEDFILES_H_
#define ENGINE_UNCHANGEDFILES_H_

#include <time.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Common/InputFile.h"
#include "Common/TrawlGlobal.h"
#include "Engine/DocFacts.h"
#include "Engine/FileCheck.h"
#include "Engine/TrustWindow.h"

// A stored document needs no indexing again while its file holds the same
// bytes, under the same stop-word list, for a tokenizer chain of the same
// version: its identity says so where a run late enough trusted it
// (TrustWindow), else its bytes, hashed. What a run learns of each file it
// indexes, or comes to trust, is kept for the store, so that the next run
// can tell.
class tUnchangedFiles {
 public:
  // The rule of a run that starts now.
  tUnchangedFiles();
  tUnchangedFiles(const tUnchangedFiles&) = delete;
  tUnchangedFiles& operator=(const tUnchangedFiles&) = delete;

  // The hash of the stop-word list documents are indexed with; 0, the
  // default, for none.
  void setStopWordsHash(std::uint64_t hash) { stopWordsHash = hash; }

  // Whether the file open in file, none of it read yet, still is uri's
  // stored document docID as the store recorded it in stored (null where
  // none is stored, or this run indexed it already), for a tokenizer chain
  // of version chainVersion (Tokenizer::chainVersion). Then count is the
  // token count it was indexed with. Reads the file, without moving its offset,
  // only where stored's identity cannot stand for its bytes; found the same
  // so, by a run late enough to trust the identity, the file's facts are
  // kept for the store. Otherwise, unless the read failed, what was learnt
  // of the file waits for indexed(uri, ...), and the bytes file's stream
  // reads until it is closed are hashed for it.
  bool isUnchanged(const tDocURI& uri, InputFile& file,
                   std::uint64_t chainVersion, const tDocFacts* stored,
                   UINT docID, UINT& count);
  // After the whole text of uri was indexed as docID: keeps the facts of
  // its file learnt by the isUnchanged just before, with the hash of the
  // bytes its stream read; else forgets what this run knew of docID's file.
  void indexed(const tDocURI& uri, UINT docID);

  // For files looked at elsewhere, each by a check of its own, whose
  // verdicts are then taken here in the order of their documents.
  // A check as isUnchanged makes, with the same window of trust.
  std::unique_ptr<tFileCheck> makeCheck();
  // After a check found stored document docID's file unchanged: keeps what
  // it learnt (verdict.factsKnown), as isUnchanged does.
  void keepUnchanged(UINT docID, const tFileCheck::tVerdict& verdict);
  // After docID was indexed from the whole text of its file: keeps facts,
  // finished by the check, or forgets what this run knew of docID's file
  // when facts is null.
  void keepIndexed(UINT docID, const tDocFacts* facts);
  // What this run learnt of docID's file; false when nothing.
  bool factsOf(UINT docID, tDocFacts& facts) const;
  // Whether this run came to trust a stored document's identity: worth a
  // store though the collection is unchanged, or the file is read through
  // at every run.
  bool trustsNewIdentities() const { return identitiesTrusted; }
  // Forgets what this run learnt of files: the collection is another.
  void clear();

 private:
  std::uint64_t stopWordsHash = 0;
  struct timespec runStart;
  // Read at the first file compared: a run that only queries needs none.
  std::optional<TrustWindow> window;
  const TrustWindow& trustWindow();
  std::unique_ptr<tFileCheck> check;  // Made with the window.
  // What is known of the files of the documents this run indexed or came
  // to trust, and of the file looked at last, until it is indexed. Its
  // nodes come from a pool of its own: one malloc a document, on the
  // thread that enters them, waits where other threads hold malloc's lock.
  std::pmr::unsynchronized_pool_resource factsPool;
  std::pmr::unordered_map<UINT, tDocFacts> runFacts{&factsPool};
  tDocURI pendingURI;
  tFileCheck::tVerdict pendingVerdict;
  bool pending = false;
  bool identitiesTrusted = false;
};

#endif  // ENGINE_UNCHANGEDFILES_H_
