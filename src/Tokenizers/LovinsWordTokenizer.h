// Replaces every token of the tokenizer below by its Lovins stem.
#ifndef TOKENIZERS_LOVINSWORDTOKENIZER_H_
#define TOKENIZERS_LOVINSWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/ChainedTokenizer.h"

class LovinsWordTokenizer : public ChainedTokenizer {
 public:
  using ChainedTokenizer::ChainedTokenizer;
  bool nextToken(std::string& token) override;
};

#endif  // TOKENIZERS_LOVINSWORDTOKENIZER_H_
