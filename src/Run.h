// The run sequence that every front end shares: options, load, index in
// order, store, query. Front ends differ only in how documents are fed.
#ifndef RUN_H_
#define RUN_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Common/InputFile.h"
#include "Engine/SearchEngine.h"
#include "Tokenizers/Stemmers.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/Tokenizer.h"

// The tokenizer chain of a run, and what makes more chains like it.
class tRunChain {
 public:
  // The bottom of the chain: a stop-word tokenizer over "stopwords.txt"
  // when useStopWords, else a word tokenizer. Throws TrawlException as
  // StopWordTokenizer does.
  explicit tRunChain(bool useStopWords);
  tRunChain(const tRunChain&) = delete;
  tRunChain& operator=(const tRunChain&) = delete;

  // Puts the stemmer called name on top; false, changing nothing, when no
  // stemmer has that name but "none", which puts none.
  bool setStemmer(const std::string& name);

  // The top of the chain; lives as long as this.
  Tokenizer* top() const { return chain.get(); }
  // The hash of the stop-word list; 0 without one.
  std::uint64_t stopWordsHash() const { return listHash; }
  // Another chain that makes the same terms of the same text, over the
  // stop-word list this one read (the file is not read again), with
  // memory of its own: one per thread that tokenizes.
  std::unique_ptr<Tokenizer> makeAnother() const;

 private:
  std::unique_ptr<Tokenizer> chain;
  const StopWordTokenizer* stopList = nullptr;  // Within chain, or none.
  const tStemmer* stemmer = nullptr;            // None for "none".
  std::uint64_t listHash = 0;
};

// Writes "Indexing " + name + " ... " and flushes: a file's line begins
// when it is the next to enter the collection.
void beginIndexing(std::ostream& out, const std::string& name);

// Indexes the file name into engine on this thread, with the engine's own
// chain, and ends its line on out (begun by beginIndexing). True if
// indexed, or unchanged since it was.
bool indexFile(std::ostream& out, SearchEngine& engine, InputFile& file,
               const std::string& name);

// How the documents of a run reach the engine.
class tDocumentFeeder {
 public:
  tDocumentFeeder() = default;
  tDocumentFeeder(const tDocumentFeeder&) = delete;
  tDocumentFeeder& operator=(const tDocumentFeeder&) = delete;
  virtual ~tDocumentFeeder() = default;

  // Indexes the files names, in order, into engine, whose tokenizer chain
  // is chain's top, writing each file's line to out as indexFile does, in
  // the same order. True when at least one was indexed. An exception
  // leaves out ending in the line of the file it was raised at, as indexFile
  // leaves it.
  virtual bool feed(std::ostream& out, SearchEngine& engine,
                    const tRunChain& chain,
                    const std::vector<std::string>& names) = 0;
};

// One file after another, on the calling thread.
class tSequentialFeeder : public tDocumentFeeder {
 public:
  bool feed(std::ostream& out, SearchEngine& engine, const tRunChain& chain,
            const std::vector<std::string>& names) override;
};

// What a program adds to Trawl's command line.
class tFrontEnd {
 public:
  tFrontEnd() = default;
  tFrontEnd(const tFrontEnd&) = delete;
  tFrontEnd& operator=(const tFrontEnd&) = delete;
  virtual ~tFrontEnd() = default;

  // The options it takes besides Trawl's, as getopt's option string has
  // them, and their lines of the usage text (each ending in "<br>\n"),
  // which follow Trawl's options.
  virtual const char* options() const { return ""; }
  virtual const char* usageLines() const { return ""; }
  // Takes one of options() with its value (null for none). False, with the
  // error the usage text is headed by, when the value is none it takes.
  virtual bool takeOption(int option, const char* value, std::string& error);
  // What the run's documents are fed through, once the options are taken.
  virtual tDocumentFeeder& feeder() = 0;
};

// The whole program: Trawl's command line and the options of frontEnd,
// the run, and its output to standard output. Returns the exit status.
int runProgram(int argc, char* argv[], tFrontEnd& frontEnd);

#endif  // RUN_H_
