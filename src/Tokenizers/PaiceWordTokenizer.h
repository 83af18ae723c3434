// Replaces every token of the tokenizer below by its Paice stem.
#ifndef TOKENIZERS_PAICEWORDTOKENIZER_H_
#define TOKENIZERS_PAICEWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/ChainedTokenizer.h"

class PaiceWordTokenizer : public ChainedTokenizer {
 public:
  using ChainedTokenizer::ChainedTokenizer;
  // False once the tokenizer below has no more tokens. Otherwise true, with
  // token replaced by its stem, or left as it came when it holds a byte that
  // is not a letter.
  bool nextToken(std::string& token) override;
};

#endif  // TOKENIZERS_PAICEWORDTOKENIZER_H_
