#include "Tokenizers/StopWordTokenizer.h"

#include "Common/InputFile.h"

constexpr char kNoFile[] = "Failed opening stopword file ";

void StopWordTokenizer::loadStopWords(const std::string& fileName) {
  stopWords.clear();
  InputFile file;
  const bool opened = file.open(fileName) == InputFile::Status::kOpen;
  if (!opened) throw TRAWL_EXCEPTION(kNoFile + fileName);
  WordTokenizer words;
  words.setInput(&file.stream());
  std::string word;
  while (words.nextToken(word)) stopWords.insert(word);
}

StopWordTokenizer::StopWordTokenizer(const std::string& fileName) {
  loadStopWords(fileName);
}

bool StopWordTokenizer::isStopWord(std::string_view word) const {
  return stopWords.find(word) != stopWords.end();
}

bool StopWordTokenizer::nextToken(std::string& token) {
  while (WordTokenizer::nextToken(scratch)) {
    if (!isStopWord(scratch)) {
      token.swap(scratch);
      return true;
    }
  }
  return false;
}
