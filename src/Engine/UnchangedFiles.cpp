/*
 * Decides through one tFileCheck whether a file must be indexed again, and gathers by docID the
 * facts learnt on the way. Those of an unchanged file are kept at once; those of another wait in
 * pendingVerdict until indexed() names the same URI. Only one file can wait, so indexed() has to
 * come before the next isUnchanged().
 */
#include "Engine/UnchangedFiles.h"

tUnchangedFiles::tUnchangedFiles() {
  ::clock_gettime(CLOCK_REALTIME, &runStart);
}

const TrustWindow& tUnchangedFiles::trustWindow() {
  if (!window) window = TrustWindow::ofRun(runStart);
  return *window;
}

std::unique_ptr<tFileCheck> tUnchangedFiles::makeCheck() {
  return std::make_unique<tFileCheck>(stopWordsHash, trustWindow());
}

bool tUnchangedFiles::isUnchanged(const tDocURI& uri, InputFile& file,
                                  std::uint64_t chainVersion,
                                  const tDocFacts* stored, UINT docID,
                                  UINT& count) {
  pending = false;
  if (!check) check = makeCheck();
  tFileCheck::tVerdict& verdict = pendingVerdict;
  if (check->examine(file, chainVersion, stored, verdict)) {
    count = verdict.count;
    keepUnchanged(docID, verdict);
    return true;
  }
  if (verdict.factsKnown) {
    pendingURI = uri;
    pending = true;
  }
  return false;
}

void tUnchangedFiles::indexed(const tDocURI& uri, UINT docID) {
  if (pending && pendingURI == uri) {
    check->finish(pendingVerdict.facts);
    keepIndexed(docID, &pendingVerdict.facts);
  } else {
    keepIndexed(docID, nullptr);
  }
  pending = false;
}

void tUnchangedFiles::keepUnchanged(UINT docID,
                                    const tFileCheck::tVerdict& verdict) {
  if (!verdict.factsKnown) return;
  runFacts[docID] = verdict.facts;
  identitiesTrusted = true;
}

void tUnchangedFiles::keepIndexed(UINT docID, const tDocFacts* facts) {
  if (facts != nullptr) {
    runFacts[docID] = *facts;
  } else {
    // Facts left from an earlier look at the file would otherwise pass for those of the text just
    // indexed.
    runFacts.erase(docID);
  }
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
