// Replaces every token of the tokenizer below by its Porter stem.
#ifndef TOKENIZERS_PORTERWORDTOKENIZER_H_
#define TOKENIZERS_PORTERWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/ChainedTokenizer.h"

class PorterWordTokenizer : public ChainedTokenizer {
 public:
  using ChainedTokenizer::ChainedTokenizer;

  // On true, token holds the stem of inner's next token. On false inner has
  // no more tokens and token is as inner left it.
  bool nextToken(std::string& token) override;
};

#endif  // TOKENIZERS_PORTERWORDTOKENIZER_H_
