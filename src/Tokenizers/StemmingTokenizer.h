// Replaces every token of the tokenizer below by its stem, remembering the
// stems of recent tokens; a subclass supplies the stemmer.
#ifndef TOKENIZERS_STEMMINGTOKENIZER_H_
#define TOKENIZERS_STEMMINGTOKENIZER_H_

#include <string>
#include <string_view>

#include "Tokenizers/ChainedTokenizer.h"
#include "Tokenizers/StemCache.h"

class StemmingTokenizer : public ChainedTokenizer {
 public:
  using ChainedTokenizer::ChainedTokenizer;

  // On true, token holds the stem of inner's next token, the same as
  // stemWord would make of it. On false inner has no more tokens and token is
  // untouched.
  bool nextToken(std::string& token) final;
  // As nextToken, but token views the stem where this tokenizer keeps it.
  bool nextTokenView(std::string_view& token) final;

  // Replaces word by its stem, without looking at the remembered stems. The
  // stem depends on the word's bytes alone.
  virtual void stemWord(std::string& word) const = 0;

 private:
  StemCache stems;
  std::string fresh;  // A stem not kept in stems, reused.
};

#endif  // TOKENIZERS_STEMMINGTOKENIZER_H_
