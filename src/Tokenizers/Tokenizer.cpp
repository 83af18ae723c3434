#include "Tokenizers/Tokenizer.h"

#include <fstream>
#include <memory>

Tokenizer::~Tokenizer() {
  if (ownsInput) delete input;
  input = nullptr;
}

void Tokenizer::setInput(std::istream* in) {
  if (ownsInput) delete input;
  input = in;
  ownsInput = false;
}

void Tokenizer::setInput(const char* fileName) {
  auto file = std::make_unique<std::ifstream>(fileName, std::ios::binary);
  if (ownsInput) delete input;
  input = file.release();
  ownsInput = true;
}

// A tokenizer that holds no token of its own lends one copied out of it.
bool Tokenizer::nextTokenView(std::string_view& token) {
  if (!nextToken(viewed)) return false;
  token = viewed;
  return true;
}

// A tokenizer that remembers no token keeps no mark; one token at a time,
// since a view lasts only until the next.
std::size_t Tokenizer::nextMarkedTokens(std::string_view* tokens,
                                        std::uint32_t* marks, std::size_t) {
  if (!nextTokenView(tokens[0])) return 0;
  marks[0] = kUnmarkable;
  return 1;
}

void Tokenizer::markToken(std::size_t, std::uint32_t) {}

std::uint64_t Tokenizer::startMarks() { return ++epoch; }

void Tokenizer::releaseMemory() {}

void Tokenizer::prepareMemory() {}

std::uint64_t Tokenizer::chainVersion() const { return 0; }

bool Tokenizer::copyNextTokenView(std::string& token) {
  std::string_view view;
  if (!nextTokenView(view)) return false;
  token.assign(view);
  return true;
}

void Tokenizer::tokenize(tTermList& terms) {
  terms.clear();
  std::string token;
  while (nextToken(token)) terms.push_back(token);
}
