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

// A tokenizer that remembers no token keeps no mark.
bool Tokenizer::nextMarkedTokenView(std::string_view& token,
                                    std::uint32_t& mark) {
  mark = kUnmarkable;
  return nextTokenView(token);
}

void Tokenizer::markToken(std::uint32_t) {}

std::uint64_t Tokenizer::startMarks() { return ++epoch; }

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
