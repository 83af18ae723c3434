// Replaces every token of the tokenizer below by its Paice stem.
#ifndef TOKENIZERS_PAICEWORDTOKENIZER_H_
#define TOKENIZERS_PAICEWORDTOKENIZER_H_

#include <string>

#include "Tokenizers/StemmingTokenizer.h"

class PaiceWordTokenizer : public StemmingTokenizer {
 public:
  using StemmingTokenizer::StemmingTokenizer;
  // Leaves a word that holds a byte other than a letter as it came.
  void stemWord(std::string& word) const override;
};

#endif  // TOKENIZERS_PAICEWORDTOKENIZER_H_
