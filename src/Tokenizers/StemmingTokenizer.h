// Replaces every token of the tokenizer below by its stem under one of the
// stemmers, remembering the stems of recent tokens.
#ifndef TOKENIZERS_STEMMINGTOKENIZER_H_
#define TOKENIZERS_STEMMINGTOKENIZER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "Tokenizers/ChainedTokenizer.h"
#include "Tokenizers/StemCache.h"
#include "Tokenizers/Stemmers.h"

class StemmingTokenizer : public ChainedTokenizer {
 public:
  // Takes ownership of *below. REQUIRES: stemmer != nullptr.
  StemmingTokenizer(Tokenizer* below, tStemRoutine stemmer);

  // Both also forget the tokens drawn ahead from the previous input.
  void setInput(std::istream* in) override;
  void setInput(const char* fileName) override;

  // On true, token holds the stem of inner's next token, the same as
  // stemWord would make of it. On false inner has no more tokens and token is
  // untouched.
  bool nextToken(std::string& token) final;
  // As nextToken, but token views the stem where this tokenizer keeps it.
  bool nextTokenView(std::string_view& token) final;

  // Replaces word by its stem, without looking at the remembered stems.
  void stemWord(std::string& word) const;

 private:
  static constexpr std::size_t kAhead = 16;

  // A token drawn ahead from inner, in drawnBytes.
  struct Drawn {
    std::uint64_t hash;  // hashToken of it, if stems may keep it.
    std::size_t offset;
    std::size_t length;
  };

  // Draws up to kAhead tokens from inner; false when it has none left.
  bool drawAhead();

  tStemRoutine routine;  // Never null.
  StemCache stems;
  std::string fresh;       // A stem not kept in stems, reused.
  std::string drawnBytes;  // The tokens drawn ahead, back to back.
  Drawn drawn[kAhead];
  std::size_t drawnCount = 0;  // Entries of drawn in use.
  std::size_t nextDrawn = 0;   // The first of them not yet handed out.
};

#endif  // TOKENIZERS_STEMMINGTOKENIZER_H_
