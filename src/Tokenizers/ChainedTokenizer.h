// A tokenizer that rewrites the tokens of the tokenizer below it.
#ifndef TOKENIZERS_CHAINEDTOKENIZER_H_
#define TOKENIZERS_CHAINEDTOKENIZER_H_

#include <memory>

#include "Tokenizers/Tokenizer.h"

class ChainedTokenizer : public Tokenizer {
 public:
  // Takes ownership of *below: destroying the top destroys the chain.
  explicit ChainedTokenizer(Tokenizer* below);
  ~ChainedTokenizer() override;

  // Both attach the input to the bottom of the chain, which alone reads text.
  void setInput(std::istream* in) override;
  void setInput(const char* fileName) override;
  void releaseMemory() override;
  void prepareMemory() override;

 protected:
  std::unique_ptr<Tokenizer> inner;  // Never null.
};

#endif  // TOKENIZERS_CHAINEDTOKENIZER_H_
