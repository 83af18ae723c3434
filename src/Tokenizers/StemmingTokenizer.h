// Replaces every token of the tokenizer below by its stem under one of the
// stemmers, remembering the stems of recent tokens.
#ifndef TOKENIZERS_STEMMINGTOKENIZER_H_
#define TOKENIZERS_STEMMINGTOKENIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Tokenizers/ChainedTokenizer.h"
#include "Tokenizers/StemCache.h"
#include "Tokenizers/Stemmers.h"

class StopWordTokenizer;
class WordTokenizer;

class StemmingTokenizer : public ChainedTokenizer {
 public:
  // Takes ownership of *below. version is the stemmer's (its tStemmer's).
  // REQUIRES: stemmer != nullptr.
  StemmingTokenizer(Tokenizer* below, tStemRoutine stemmer,
                    std::uint16_t version);

  // Both also forget the tokens drawn ahead from the previous input.
  void setInput(std::istream* in) override;
  void setInput(const char* fileName) override;

  // On true, token holds the stem of inner's next token, the same as
  // stemWord would make of it. On false inner has no more tokens and token is
  // untouched.
  bool nextToken(std::string& token) final;
  // As nextToken, but token views the stem where this tokenizer keeps it.
  bool nextTokenView(std::string_view& token) final;
  // A stem kept in the cache keeps a mark there, under the word it was made
  // of: the marks of one stem's words are apart.
  std::size_t nextMarkedTokens(std::string_view* tokens, std::uint32_t* marks,
                               std::size_t max) final;
  void markToken(std::size_t i, std::uint32_t mark) final;
  std::uint64_t startMarks() final;
  // The remembered stems, with their marks: a megabyte, or where prepared
  // a quarter of one until the chain has stemmed many words.
  void releaseMemory() final;
  void prepareMemory() final;

  // Replaces word by its stem, without looking at the remembered stems.
  void stemWord(std::string& word) const;

  std::uint64_t chainVersion() const override;

 private:
  static constexpr std::size_t kBatch = 64;
  // About 7 MB of English. Every fresh page costs its first write: 15
  // workers of a pipeline mapping a megabyte each took 6 ms of the 110 of
  // a run over the kernel's documentation, where each stems a fifteenth.
  static constexpr std::uint64_t kWordsBeforeFullCache = std::uint64_t{1} << 20;

  // Starts a new input: no batch, and the larger cache when it is time.
  void startInput();

  // A stem handed out of the current batch: in kept, or when kept.length is
  // kElsewhere the length bytes in longStems at offset. One in kept was found
  // for words[word()] in the cache's set number set().
  struct Stem {
    StemCache::Entry kept;
    std::size_t offset;
    std::size_t length;
    // The same room, for a stem in kept.
    std::size_t word() const { return length; }
    std::size_t set() const { return offset; }
  };
  std::string_view viewOf(const Stem& stem) const;
  // The mark of the cache's slot of stem's word, null when it has none.
  std::uint32_t* markOf(const Stem& stem);
  static constexpr std::uint8_t kElsewhere = 0x40;

  // Sets words[0..n) to inner's next n tokens, each followed by
  // kReadableFromWord readable bytes, and returns n; 0 at the end.
  std::size_t drawWords();
  // Turns the batch of drawn words into stems; false at the end of input.
  bool nextBatch();
  // Appends the stem of word to the batch: one kept, or made and kept.
  void stemInto(Stem& stem, std::string_view word, const StemCache::Key& key,
                std::size_t set);
  // As stemInto, for a word no slot can hold.
  void stemLongInto(Stem& stem, std::string_view word);

  tStemRoutine routine;  // Never null.
  std::uint16_t stemVersion;
  // inner, when its tokens are exactly WordTokenizer's words less those of
  // stopList (if any): then words are read from it in batches, and the stop
  // words are dropped by the same lookup that finds the stem.
  WordTokenizer* wordsBelow = nullptr;
  const StopWordTokenizer* stopList = nullptr;
  std::unique_ptr<StemCache> stems;  // Made when first needed.
  bool prepared = false;             // Its pages mapped at once.
  std::uint64_t wordsStemmed = 0;    // Drawn from inner, in all.
  std::string drawnBytes;  // Tokens drawn from another inner, back to back.
  std::string longStems;   // The batch's stems that no slot holds.
  std::string fresh;       // A long word being stemmed, reused.
  std::string_view words[kBatch];
  Stem batch[kBatch];
  std::size_t batchCount = 0;  // Entries of batch in use.
  std::size_t nextStem = 0;    // The first of them not yet handed out.
  std::size_t handedFrom = 0;  // The first the last nextMarkedTokens gave.
};

#endif  // TOKENIZERS_STEMMINGTOKENIZER_H_
