// Replaces every token of the tokenizer below by its Porter stem.
#ifndef TOKENIZERS_PORTERWORDTOKENIZER_H_
#define TOKENIZERS_PORTERWORDTOKENIZER_H_

#include "Tokenizers/StemmingTokenizer.h"

class PorterWordTokenizer : public StemmingTokenizer {
 public:
  // Takes ownership of *below.
  explicit PorterWordTokenizer(Tokenizer* below);
};

#endif  // TOKENIZERS_PORTERWORDTOKENIZER_H_
