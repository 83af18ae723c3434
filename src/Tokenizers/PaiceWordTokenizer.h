// Replaces every token of the tokenizer below by its Paice stem.
#ifndef TOKENIZERS_PAICEWORDTOKENIZER_H_
#define TOKENIZERS_PAICEWORDTOKENIZER_H_

#include "Tokenizers/StemmingTokenizer.h"

class PaiceWordTokenizer : public StemmingTokenizer {
 public:
  // Takes ownership of *below. A word that holds a byte other than a letter
  // passes as it came.
  explicit PaiceWordTokenizer(Tokenizer* below);
};

#endif  // TOKENIZERS_PAICEWORDTOKENIZER_H_
