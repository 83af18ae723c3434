// Replaces every token of the tokenizer below by its Lovins stem.
#ifndef TOKENIZERS_LOVINSWORDTOKENIZER_H_
#define TOKENIZERS_LOVINSWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/StemmingTokenizer.h"

class LovinsWordTokenizer : public StemmingTokenizer {
 public:
  using StemmingTokenizer::StemmingTokenizer;
  void stemWord(std::string& word) const override;
};

#endif  // TOKENIZERS_LOVINSWORDTOKENIZER_H_
