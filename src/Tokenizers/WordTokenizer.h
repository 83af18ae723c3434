// Splits text into lower-cased words: the bottom of every tokenizer chain.
#ifndef TOKENIZERS_WORDTOKENIZER_H_
#define TOKENIZERS_WORDTOKENIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Tokenizers/Tokenizer.h"

// A token is a maximal run of word characters (letters, digits and the word
// punctuation ' ` _ $ %) that holds at least one letter, with the word
// punctuation at its ends removed and A-Z folded to a-z. Every other byte,
// including all bytes from 0x80 up, separates tokens.
class WordTokenizer : public Tokenizer {
 public:
  WordTokenizer();
  ~WordTokenizer() override;

  // Both forget whatever was read ahead from the previous input.
  void setInput(std::istream* in) override;
  void setInput(const char* fileName) override;

  // Leaves token untouched when it returns false. A read error ends the input.
  bool nextToken(std::string& token) override;
  // The token views this tokenizer's read-ahead, where it is folded in place.
  bool nextTokenView(std::string_view& token) override;

  // Raised whenever some text would split into other tokens than before:
  // which bytes are word characters, what is trimmed from a word's ends,
  // how case is folded (readWords included). Documents indexed under
  // another version are indexed again.
  static constexpr std::uint16_t kVersion = 1;
  std::uint64_t chainVersion() const override;

  // At least this many bytes can be read from the start of each word that
  // readWords hands out, whatever the word's length, so that a short word
  // can be loaded whole in a few fixed-size reads.
  static constexpr std::size_t kReadableFromWord = 16;
  // Sets words[0..n) to the next n words of the input, 1 <= n <= max, and
  // returns n; returns 0 at the end of the input. These are the words of this
  // class's own rules: a subclass that drops some does not drop them here.
  // Each views this tokenizer's read-ahead and stays valid until the next
  // call on this tokenizer or the next setInput. REQUIRES: max >= 1.
  std::size_t readWords(std::string_view* words, std::size_t max);

 private:
  // Reads the next block of the input, folded, and marks its word
  // characters; false at its end.
  bool refill();
  void forgetReadAhead();
  // The first word character of block at or after at, or filled if none is.
  std::size_t findWordStart(std::size_t at) const;
  // The first byte from at on that is no word character; filled at most.
  // REQUIRES: at <= filled.
  std::size_t findWordEnd(std::size_t at) const;

  std::unique_ptr<char[]> block;  // Read ahead from input, reused.
  // Bit i % 64 of word i / 64 is set when block[i] is a word character;
  // clear from filled on.
  std::unique_ptr<std::uint64_t[]> wordBits;
  std::size_t next = 0;    // First unread byte of block.
  std::size_t filled = 0;  // Bytes of block that hold input.
  // A word that spans blocks, gathered, and kReadableFromWord zero bytes.
  std::string run;
};

#endif  // TOKENIZERS_WORDTOKENIZER_H_
