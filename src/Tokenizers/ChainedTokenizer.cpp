/*
 * Forwards input and memory calls to the tokenizer below, which it owns, so that one call at the
 * top travels down the chain.
 */
#include "Tokenizers/ChainedTokenizer.h"

ChainedTokenizer::ChainedTokenizer(Tokenizer* below) : inner(below) {
  assert(inner != nullptr);
}

ChainedTokenizer::~ChainedTokenizer() = default;

void ChainedTokenizer::setInput(std::istream* in) { inner->setInput(in); }

void ChainedTokenizer::setInput(const char* fileName) {
  inner->setInput(fileName);
}

void ChainedTokenizer::releaseMemory() { inner->releaseMemory(); }

void ChainedTokenizer::prepareMemory() { inner->prepareMemory(); }
