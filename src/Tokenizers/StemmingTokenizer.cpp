#include "Tokenizers/StemmingTokenizer.h"

#include "Tokenizers/TokenHash.h"

StemmingTokenizer::StemmingTokenizer(Tokenizer* below, tStemRoutine stemmer)
    : ChainedTokenizer(below), routine(stemmer) {
  assert(routine != nullptr);
}

void StemmingTokenizer::stemWord(std::string& word) const {
  const std::size_t length = word.size();
  word.push_back('\0');  // The room a stem one byte longer needs.
  word.resize(routine(word.data(), length));
}

void StemmingTokenizer::setInput(std::istream* in) {
  ChainedTokenizer::setInput(in);
  drawnCount = nextDrawn = 0;
}

void StemmingTokenizer::setInput(const char* fileName) {
  ChainedTokenizer::setInput(fileName);
  drawnCount = nextDrawn = 0;
}

// Tokens are drawn some at a time so that the remembered stems of each can
// be fetched from memory while the ones before it are stemmed: one at a
// time, every token not stemmed lately would wait for memory in turn.
bool StemmingTokenizer::drawAhead() {
  drawnBytes.clear();
  drawnCount = nextDrawn = 0;
  std::string_view word;
  while (drawnCount < kAhead && inner->nextTokenView(word)) {
    std::uint64_t hash = 0;
    if (word.size() <= StemCache::kLongestToken) {
      hash = hashToken(word);
      stems.prefetch(hash);
    }
    drawn[drawnCount++] = {hash, drawnBytes.size(), word.size()};
    drawnBytes.append(word);
  }
  return drawnCount > 0;
}

bool StemmingTokenizer::nextTokenView(std::string_view& token) {
  if (nextDrawn == drawnCount && !drawAhead()) return false;
  const Drawn& word = drawn[nextDrawn++];
  token = stems.stemOf(
      std::string_view(drawnBytes.data() + word.offset, word.length), word.hash,
      fresh, [this](std::string& stem) { stemWord(stem); });
  return true;
}

bool StemmingTokenizer::nextToken(std::string& token) {
  return copyNextTokenView(token);
}
