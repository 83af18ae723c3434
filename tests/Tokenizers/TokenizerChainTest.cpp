// The chains the program builds against a reference written for clarity:
// its own word splitter, a std::set of stop words and the stemmer called on
// each word. Random byte streams, so that what no table of cases foresaw
// (words across read blocks, at the length where the stem cache stops
// keeping them, stop words of every length, bytes of every class) is met.
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

#include "TempDir.h"
#include "Tokenizers/Stemmers.h"
#include "Tokenizers/StemmingTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

bool isLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isWordPunctuation(unsigned char c) {
  return c == '\'' || c == '`' || c == '_' || c == '$' || c == '%';
}

bool isWordCharacter(unsigned char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || isWordPunctuation(c);
}

// Runs of word characters that hold a letter, trimmed of word punctuation at
// both ends, A to Z folded.
std::vector<std::string> referenceWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string run;
    while (i < text.size() && isWordCharacter(text[i])) run += text[i++];
    ++i;  // The separator, if any.
    bool hasLetter = false;
    for (unsigned char c : run) hasLetter = hasLetter || isLetter(c);
    if (!hasLetter) continue;
    std::size_t first = 0;
    std::size_t end = run.size();
    while (isWordPunctuation(run[first])) ++first;
    while (isWordPunctuation(run[end - 1])) --end;
    std::string word = run.substr(first, end - first);
    for (char& c : word) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    words.push_back(word);
  }
  return words;
}

std::vector<std::string> referenceTerms(const std::string& text,
                                        const std::set<std::string>* stopWords,
                                        const tStemmer& stemmer) {
  std::vector<std::string> terms;
  for (const std::string& word : referenceWords(text)) {
    if (stopWords != nullptr && stopWords->count(word) != 0) continue;
    std::string stem = word + '\0';  // Room for a stem one byte longer.
    stem.resize(stemmer.stem(stem.data(), word.size()));
    terms.push_back(stem);
  }
  return terms;
}

// Tokenizers the stemming tokenizer knows nothing of, so that it draws their
// tokens one by one, as from any tokenizer, and the stop-word one drops its
// stop words itself.
class OtherWordTokenizer : public WordTokenizer {};
class OtherStopWordTokenizer : public StopWordTokenizer {
 public:
  using StopWordTokenizer::StopWordTokenizer;
};

// Words from a small alphabet, so that they repeat and the stem cache is
// both hit and overrun, with the stop words and every byte value among them.
std::string randomText(std::mt19937& random,
                       const std::vector<std::string>& listed,
                       std::size_t size) {
  static const char kAlphabet[] = "aeioustrnlcdypgmbAEISTN'_`$%0129";
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kAlphabet - 2);
  std::geometric_distribution<std::size_t> wordLength(0.15);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> stopWord(0, listed.size() - 1);
  const char separators[] = {' ', ' ', ' ', '\n', ',', '.', '-', '\0'};
  std::uniform_int_distribution<std::size_t> separator(0,
                                                       sizeof separators - 1);
  std::string text;
  while (text.size() < size) {
    const int kind = pick(random);
    if (kind < 30) {
      std::string word = listed[stopWord(random)];
      if (kind < 5) word[0] = static_cast<char>(word[0] & ~0x20);
      text += word;
    } else if (kind < 95) {
      for (std::size_t n = 1 + wordLength(random) % 24; n > 0; --n) {
        text += kAlphabet[letter(random)];
      }
    } else {
      text += static_cast<char>(byte(random));
    }
    text += separators[separator(random)];
  }
  return text;
}

TEST(TokenizerChainTest, RandomStreamsGiveTheReferenceTermsThroughEveryChain) {
  // Short and long stop words, some just too long for a slot, one with
  // inner punctuation, some written as the file may write them.
  const std::vector<std::string> listed = {"the",
                                           "of",
                                           "a",
                                           "and",
                                           "to",
                                           "in",
                                           "is",
                                           "don't",
                                           "it's",
                                           "sea",
                                           "toast",
                                           "aeiousaeious",
                                           "aeiousaeiou",
                                           "aeiousaeiousa",
                                           "aeiousaeiousae",
                                           "aeiousaeiousaei",
                                           "aeiousaeiousaeio",
                                           "aeiousaeiousaeiou",
                                           "nations",
                                           "relational",
                                           "teas",
                                           "stood",
                                           "rains",
                                           "s"};
  const tTempDir dir{"chain"};
  const std::string listFile = dir / "stopwords.txt";
  std::string listText = "# Stop words, ONE per line\n";
  for (const std::string& word : listed) listText += "'" + word + "'\n";
  writeBytes(listFile, listText);
  std::set<std::string> stopWords;
  for (const std::string& word : referenceWords(listText)) {
    stopWords.insert(word);
  }

  std::mt19937 random(2024);
  std::vector<std::string> texts;
  for (std::size_t size : {0, 1, 40, 3000, 20000, 70000, 150000}) {
    texts.push_back(randomText(random, listed, size));
  }

  for (const tStemmer& stemmer : stemmers()) {
    for (const bool dropStopWords : {true, false}) {
      for (const bool otherBelow : {false, true}) {
        SCOPED_TRACE(std::string(stemmer.name) +
                     (dropStopWords ? ", stop words" : ", no stop words") +
                     (otherBelow ? ", another tokenizer below" : ""));
        Tokenizer* below = nullptr;
        if (dropStopWords) {
          below = otherBelow ? new OtherStopWordTokenizer(listFile)
                             : new StopWordTokenizer(listFile);
        } else {
          below = otherBelow ? new OtherWordTokenizer : new WordTokenizer;
        }
        StemmingTokenizer chain(below, stemmer.stem, stemmer.version);
        // One chain for every text, as one run indexes many documents.
        for (int pass = 0; pass < 2; ++pass) {
          for (std::size_t t = 0; t < texts.size(); ++t) {
            SCOPED_TRACE("text " + std::to_string(t) + ", pass " +
                         std::to_string(pass));
            const std::vector<std::string> expected = referenceTerms(
                texts[t], dropStopWords ? &stopWords : nullptr, stemmer);
            std::istringstream in(texts[t]);
            chain.setInput(&in);
            std::vector<std::string> viewed;
            for (std::string_view term; chain.nextTokenView(term);) {
              viewed.emplace_back(term);
            }
            ASSERT_TRUE(viewed == expected);
            std::istringstream again(texts[t]);
            chain.setInput(&again);
            std::vector<std::string> copied;
            chain.tokenize(copied);
            ASSERT_TRUE(copied == expected);
          }
        }
      }
    }
  }
}

// A collection indexes a document again when the chain's version differs
// from the one it was indexed under: a change in any part must show.
TEST(TokenizerChainTest, EveryPartsVersionShowsInTheChains) {
  const tTempDir dir{"versions"};
  const std::string listFile = dir / "stopwords.txt";
  ASSERT_TRUE(writeBytes(listFile, "the\nof\n"));
  const auto bottom = [&](bool dropStopWords) -> Tokenizer* {
    if (dropStopWords) return new StopWordTokenizer(listFile);
    return new WordTokenizer;
  };
  for (const tStemmer& stemmer : stemmers()) {
    SCOPED_TRACE(stemmer.name);
    std::set<std::uint64_t> versions;
    for (const bool dropStopWords : {false, true}) {
      versions.insert(
          std::unique_ptr<Tokenizer>(bottom(dropStopWords))->chainVersion());
      for (const std::uint16_t version :
           {stemmer.version, static_cast<std::uint16_t>(stemmer.version + 1)}) {
        versions.insert(
            StemmingTokenizer(bottom(dropStopWords), stemmer.stem, version)
                .chainVersion());
      }
    }
    EXPECT_EQ(versions.size(), 6u);
    EXPECT_EQ(versions.count(0), 0u);  // What an image records of no chain.
  }
}

}  // namespace
