// Arbitrary bytes as a query against a small fixed collection, in every
// configuration the program offers (each stemmer or none, with and without
// stop words, either matcher). No crash; at most 100 records, as many as the
// matched count allows, each for a distinct document of the collection, in
// result order, with a rerankScore between 0 and 1.001; and a report that
// prints.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Engine/SearchEngine.h"
#include "Matchers/Matchers.h"
#include "Report.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

constexpr UINT kMaxResults = 100;
// More than kMaxResults, so that a query of several common words can match past the cap and have
// its list cut.
constexpr int kDocuments = 160;

// Common words, stop words, words each stemmer rewrites, markup and odd
// word characters: enough that a short query meets many documents.
constexpr const char* kVocabulary[] = {
    "the",         "and",         "of",        "information", "retrieval",
    "IR",          "LF",          "IDF",       "vector",      "space",
    "model",       "running",     "runs",      "ran",         "connection",
    "connected",   "connections", "general",   "generalize",  "registration",
    "sensibility", "abandonment", "happiness", "x86_64",      "don't",
    "rock'n'roll", "<b>bold</b>", "a&b",       "\"quoted\"",  "100%",
    "$money",      "caf\xe9",     "e-mail",    "U.S.A.",      "zzz",
    "query",       "queries",     "indexing",  "indexed",     "index"};

// Aborts instead of returning, because libFuzzer reports an abort as a crash and keeps the input.
// config tells which configuration failed, or is "setup" before there are any.
void check(bool holds, const char* config, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "QueryFuzz: %s: %s\n", config, what);
  std::abort();
}

// A fixed pseudo-random text for document i.
std::string documentText(int i) {
  // Unsigned arithmetic wraps modulo 2^32, and the odd multiplier gives each document a different
  // starting state.
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(i + 1);
  // Every 17th document is empty (0, 17, up to 153). The others have 1 to 23 words: document 40
  // gets 1 + 40 % 23 = 18.
  const int words = i % 17 == 0 ? 0 : 1 + i % 23;
  std::string text;
  for (int w = 0; w < words; ++w) {
    state = state * 1664525u + 1013904223u;
    // The lower of two picks: the first words are the commonest.
    const std::size_t n = sizeof kVocabulary / sizeof kVocabulary[0];
    // The low bits of such a generator repeat after short periods, so both picks shift them out
    // first.
    const std::size_t pick = std::min((state >> 8) % n, (state >> 20) % n);
    text += kVocabulary[pick];
    text += w % 5 == 4 ? ".\n" : " ";
  }
  return text;
}

// The engine is given plain pointers to the chain, matcher and reranker, so it is declared last
// and thus destroyed first.
struct tConfig {
  std::string name;
  std::unique_ptr<Tokenizer> chain;
  std::unique_ptr<Matcher> matcher;
  TFIDFReranker reranker;
  std::unique_ptr<SearchEngine> engine;
};

std::vector<std::unique_ptr<tConfig>> configs;

std::string writeStopWords() {
  char path[] = "/tmp/trawl-fuzz-stopwords-XXXXXX";
  const int fd = ::mkstemp(path);
  check(fd >= 0, "setup", "mkstemp failed");
  ::close(fd);
  // mkstemp has already created the file, so it is reopened by name here. Leaving the function
  // closes the stream, which flushes the list before a tokenizer reads it.
  std::ofstream out(path);
  out << "the\nand\nof\na\nto\nin\n";
  check(out.good(), "setup", "writing the stop words failed");
  return path;
}

std::unique_ptr<Tokenizer> makeChain(const std::string& stemmer, bool stopWords,
                                     const std::string& stopWordFile) {
  // With no stemmer the returned pointer owns this object; otherwise it is handed to the stemmer
  // as a plain pointer and nothing here deletes it.
  Tokenizer* below =
      stopWords ? static_cast<Tokenizer*>(new StopWordTokenizer(stopWordFile))
                : new WordTokenizer();
  if (stemmer == "porter") return std::make_unique<PorterWordTokenizer>(below);
  if (stemmer == "paice") return std::make_unique<PaiceWordTokenizer>(below);
  if (stemmer == "lovins") return std::make_unique<LovinsWordTokenizer>(below);
  return std::unique_ptr<Tokenizer>(below);
}

void setUp() {
  // One file serves every stop-word chain and is deleted when setUp ends, so it must have been
  // read by then.
  const std::string stopWordFile = writeStopWords();
  for (const char* stemmer : {"none", "porter", "paice", "lovins"}) {
    for (const bool stopWords : {false, true}) {
      for (const tMatcherChoice& matcher : matchers()) {
        auto config = std::make_unique<tConfig>();
        config->name = std::string(stemmer) +
                       (stopWords ? " stopwords " : " nostopwords ") +
                       std::string(matcher.name);
        config->chain = makeChain(stemmer, stopWords, stopWordFile);
        config->matcher = matcher.make(kMaxResults);
        config->engine = std::make_unique<SearchEngine>(
            config->chain.get(), config->matcher.get(), &config->reranker);
        SearchEngine& engine = *config->engine;
        for (int i = 0; i < kDocuments; ++i) {
          std::istringstream text(documentText(i));
          engine.index(text, "doc" + std::to_string(i) + ".txt");
        }
        // Indexed again with other text: some terms are left with no
        // documents, and one document keeps its identifier.
        std::istringstream changed("running zzz zzz unique");
        engine.index(changed, "doc3.txt");
        // Only the owning pointer moves, so the address of the reranker held by the engine stays
        // valid as configs grows.
        configs.push_back(std::move(config));
      }
    }
  }
  ::unlink(stopWordFile.c_str());
}

void checkQuery(tConfig& config, const std::string& query) {
  const char* name = config.name.c_str();
  SearchEngine& engine = *config.engine;
  // Each configuration has its own engine but only one is published at a time, so this must come
  // before the query.
  SearchEngine::publish(&engine);
  // Starts with leftovers that the query must replace: if nothing matched and these three records
  // stayed, the size check below would see 3 instead of 0.
  std::vector<tMatchedDoc> results(3, tMatchedDoc{7, 7, 7});
  tTermList terms{"stale"};
  const UINT count = engine.query(query, results, terms);

  check(count <= engine.numDocs(), name, "more matches than documents");
  check(results.size() <= kMaxResults, name, "more than 100 records");
  // 130 matches must give 100 records, and 42 must give 42.
  check(results.size() == std::min<UINT>(count, kMaxResults), name,
        "record count disagrees with the matched count");
  std::set<UINT> seen;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const tMatchedDoc& record = results[i];
    check(std::isfinite(record.rerankScore), name, "rerankScore not a number");
    // The slack of 0.001 lets through a score that rounding pushes just above 1.
    check(record.rerankScore >= 0 && record.rerankScore <= 1.001, name,
          "rerankScore outside 0 to 1.001");
    check(record.docID < engine.numDocs(), name, "docID not below N");
    check(seen.insert(record.docID).second, name, "a document listed twice");
    // When the query yields no terms the upper bound is 0, so any record at all fails here.
    check(record.matchScore >= 1 && record.matchScore <= terms.size(), name,
          "matchScore outside 1 to the number of query terms");
    // Ties pass, since only a record that sorts before its predecessor is refused.
    check(i == 0 || !(record < results[i - 1]), name, "records out of order");
  }
  std::ostringstream report;
  // The link prefix holds markup characters on purpose; only the stream's state is checked
  // afterwards, not the text.
  printReport(report, results, engine.documents(), "/p?<&>");
  printTermList(report, terms);
  check(report.good(), name, "report failed");
}

}  // namespace

// libFuzzer calls this once before the first input, so the collections are indexed a single time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  // The engines are reused from input to input, so a query must leave its engine fit for the next
  // one.
  for (const auto& config : configs) checkQuery(*config, query);
  return 0;
}
