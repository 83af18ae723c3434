// A word tokenizer that drops the words of a stop-word list.
#ifndef TOKENIZERS_STOPWORDTOKENIZER_H_
#define TOKENIZERS_STOPWORDTOKENIZER_H_

#include <set>
#include <string>
#include <string_view>

#include "Tokenizers/WordTokenizer.h"

class StopWordTokenizer : public WordTokenizer {
 public:
  // Reads the list from fileName, split into words as documents are. Throws
  // TrawlException when it is missing, unreadable or not a regular file.
  explicit StopWordTokenizer(const std::string& fileName);

  bool isStopWord(std::string_view word) const;
  // The next word of the input that is not a stop word; token is untouched
  // when it returns false.
  bool nextToken(std::string& token) override;

 private:
  // Replaces the list by the words of fileName. Throws as the constructor.
  void loadStopWords(const std::string& fileName);

  std::set<std::string, std::less<>> stopWords;
  std::string scratch;
};

#endif  // TOKENIZERS_STOPWORDTOKENIZER_H_
