/*
 * Keeps one constant table of stemmers, handed out whole or searched by name.
 */
#include "Tokenizers/Stemmers.h"

#include "Tokenizers/LovinsStemmer.h"
#include "Tokenizers/PaiceStemmer.h"
#include "Tokenizers/PorterStemmer.h"

namespace {

constexpr tStemmer kStemmers[] = {
    {"porter", porterStemLetters, kPorterVersion},
    {"paice", paiceStemLetters, kPaiceVersion},
    {"lovins", lovinsStemLetters, kLovinsVersion}};

}  // namespace

// The table has static storage, so this span and findStemmer's pointers stay valid throughout the
// run.
std::span<const tStemmer> stemmers() { return kStemmers; }

const tStemmer* findStemmer(std::string_view name) {
  for (const tStemmer& stemmer : kStemmers) {
    if (stemmer.name == name) return &stemmer;
  }
  // Case counts, so "Porter" ends here too.
  return nullptr;
}
