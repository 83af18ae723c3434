// Replaces every token of the tokenizer below by its Porter stem.
#ifndef TOKENIZERS_PORTERWORDTOKENIZER_H_
#define TOKENIZERS_PORTERWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/StemmingTokenizer.h"

class PorterWordTokenizer : public StemmingTokenizer {
 public:
  using StemmingTokenizer::StemmingTokenizer;
  void stemWord(std::string& word) const override;
};

#endif  // TOKENIZERS_PORTERWORDTOKENIZER_H_
