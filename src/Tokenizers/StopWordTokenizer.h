// A word tokenizer that drops the words of a stop-word list.
#ifndef TOKENIZERS_STOPWORDTOKENIZER_H_
#define TOKENIZERS_STOPWORDTOKENIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Tokenizers/WordTokenizer.h"

class StopWordTokenizer : public WordTokenizer {
 public:
  // Reads the list from fileName, split into words as documents are. Throws
  // TrawlException when it is missing, unreadable or not a regular file.
  explicit StopWordTokenizer(const std::string& fileName);
  // One that drops the words of other's list, without reading its file
  // again, and reads input of its own.
  static std::unique_ptr<StopWordTokenizer> withListOf(
      const StopWordTokenizer& other);

  bool isStopWord(std::string_view word) const;
  // A hash of the list, whatever the order or the repeats its file has:
  // two lists that drop other words hash alike only by a 64-bit accident.
  std::uint64_t listHash() const;
  // The next word of the input that is not a stop word; token is untouched
  // when it returns false. nextToken copies the same words out.
  bool nextTokenView(std::string_view& token) override;

  // Raised whenever a list would drop other words than before: how its file
  // is read into words, how a word is matched against it, here or in
  // StemmingTokenizer, which drops the words of the list with the same
  // lookup that finds their stems. A change of the list itself is told by
  // listHash.
  static constexpr std::uint16_t kStopWordsVersion = 1;
  std::uint64_t chainVersion() const override;

 private:
  StopWordTokenizer() = default;

  // A stop word in words, with its hash, or none when length is 0.
  struct Slot {
    std::uint64_t hash;
    std::uint32_t offset;
    std::uint32_t length;
  };

  // Replaces the list by the words of fileName. Throws as the constructor.
  void loadStopWords(const std::string& fileName);
  // The slot that holds word, or the empty one where it would go.
  const Slot& slotOf(std::string_view word, std::uint64_t hash) const;

  std::string words;        // Every stop word once, back to back.
  std::vector<Slot> slots;  // Open addressing; a power of two, mostly empty.
  std::size_t longest = 0;  // The length of the longest stop word.
};

#endif  // TOKENIZERS_STOPWORDTOKENIZER_H_
