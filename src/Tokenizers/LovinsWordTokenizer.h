// Replaces every token of the tokenizer below by its Lovins stem.
#ifndef TOKENIZERS_LOVINSWORDTOKENIZER_H_
#define TOKENIZERS_LOVINSWORDTOKENIZER_H_

#include "Tokenizers/StemmingTokenizer.h"

class LovinsWordTokenizer : public StemmingTokenizer {
 public:
  // Takes ownership of *below.
  explicit LovinsWordTokenizer(Tokenizer* below);
};

#endif  // TOKENIZERS_LOVINSWORDTOKENIZER_H_
