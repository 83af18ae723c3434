// The root of every tokenizer: an attached input and the next token from it.
#ifndef TOKENIZERS_TOKENIZER_H_
#define TOKENIZERS_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "Common/TrawlGlobal.h"

class Tokenizer {
 public:
  Tokenizer() = default;
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  // Destroys the input if this tokenizer opened it.
  virtual ~Tokenizer();

  // Attaches *in; the stream stays the caller's and must remain live while
  // tokens are drawn. An input this tokenizer opened is destroyed first.
  virtual void setInput(std::istream* in);
  // Opens fileName for reading and attaches it; this tokenizer owns it. A file
  // that cannot be opened yields no tokens.
  virtual void setInput(const char* fileName);

  // On true, token holds the next token; on false the input is exhausted, and
  // what token holds is up to the subclass.
  virtual bool nextToken(std::string& token) = 0;
  // As nextToken, but on true token views the next token where this tokenizer
  // holds it, valid until the next call on this tokenizer or the next
  // setInput. On false token is untouched. Chains draw their tokens so, to
  // copy a token once at the top and not at every level.
  virtual bool nextTokenView(std::string_view& token);

  // Marks let a caller that keeps an entry of its own for each token find it
  // again without looking the token up: it leaves a number on a token it
  // was just handed, and that number comes back with the same token for as
  // long as the tokenizer remembers it. Only marks left since the latest
  // startMarks() come back.
  static constexpr std::uint32_t kUnmarked = 0;
  // A token that can keep no mark.
  static constexpr std::uint32_t kUnmarkable = 0xFFFFFFFF;
  // The next tokens, at most max (> 0) of them, as nextTokenView would hand
  // them out one by one, with their marks (each kUnmarked, kUnmarkable or
  // one left before); returns how many, 0 at the end. Several at once, so
  // that a caller can overlap the work on them; the views are valid until
  // the next call on this tokenizer or the next setInput.
  virtual std::size_t nextMarkedTokens(std::string_view* tokens,
                                       std::uint32_t* marks, std::size_t max);
  // Leaves mark on tokens[i] of the last nextMarkedTokens. REQUIRES: it came
  // with kUnmarked; mark is neither kUnmarked nor kUnmarkable.
  virtual void markToken(std::size_t i, std::uint32_t mark);
  // Forgets every mark; returns a number, never 0, unlike any it returned
  // before, which marksEpoch() gives until the next call. A caller whose
  // number it no longer is must start again: another left marks since.
  virtual std::uint64_t startMarks();
  std::uint64_t marksEpoch() const { return epoch; }

  // Frees what this tokenizer keeps only to go faster, such as the stems it
  // remembers and their marks; it is built again when next needed. For a
  // caller about to do work that draws no token and needs the memory more.
  virtual void releaseMemory();
  // Makes now, on this thread, what this tokenizer keeps to go faster, its
  // pages ready for writing: for one of several threads, where a page that
  // is first read and then written costs every processor the process runs
  // on a flush of its address cache.
  virtual void prepareMemory();

  // Empties terms, then appends every remaining token in order.
  void tokenize(tTermList& terms);

  // The version of the rules by which this tokenizer and those below it
  // make terms, which a collection records of each document it indexes:
  // the word tokenizer's in the low 16 bits, the stop-word handling's from
  // kStopWordsShift, the stemmer's from kStemmerShift, 0 where the chain has
  // none; each part's constant says when it is raised. 0 in all for a
  // tokenizer that keeps no version, as a test's.
  virtual std::uint64_t chainVersion() const;
  static constexpr int kStopWordsShift = 16;
  static constexpr int kStemmerShift = 32;

 protected:
  // nextToken for a tokenizer that holds its tokens itself: copies out what
  // nextTokenView hands out. REQUIRES: nextTokenView is overridden.
  bool copyNextTokenView(std::string& token);

  std::istream* input = nullptr;  // Null until an input is attached.
  bool ownsInput = false;

 private:
  std::string viewed;  // Holds what the plain nextTokenView hands out.
  std::uint64_t epoch = 0;
};

#endif  // TOKENIZERS_TOKENIZER_H_
