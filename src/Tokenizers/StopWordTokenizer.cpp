#include "Tokenizers/StopWordTokenizer.h"

#include <sys/stat.h>

#include <cstring>

#include "Common/FileTrust.h"
#include "Common/FollowLinks.h"
#include "Common/InputFile.h"
#include "Tokenizers/TokenHash.h"

namespace {

// The place the message has always named: users and scripts match the whole
// line, so it stays as it is however this file changes.
constexpr char kOpenFailurePlace[] = "Tokenizers/StopWordTokenizer:11";

}  // namespace

void StopWordTokenizer::loadStopWords(const std::string& fileName) {
  // The list chooses the terms a run keeps. Where anyone may make files, a
  // list or a link another user put there is not read: their link could
  // show, through the words it drops, what a file only this user may read
  // holds. The name the links of this user and root lead to is opened
  // without following more, so that no link can be put there in between.
  InputFile file;
  const std::string target = followLinks(fileName);
  InputFile::Status opened = file.open(target, false);
  struct stat link;
  if (opened == InputFile::Status::kNotRegular &&
      ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      !isPlantedByOthers(target, link)) {
    // Another user's link where not everyone may write: followed as ever.
    opened = file.open(fileName);
  } else if (opened == InputFile::Status::kOpen &&
             isPlantedByOthers(target, file.status())) {
    opened = InputFile::Status::kUnreadable;
  }
  if (opened != InputFile::Status::kOpen) {
    throw TrawlException(std::string(kOpenFailurePlace) +
                         " Failed opening stopword file " + fileName);
  }
  tTermList list;
  WordTokenizer reader;
  reader.setInput(&file.stream());
  reader.tokenize(list);
  words.clear();
  longest = 0;
  // At most an eighth full, so that a probe seldom goes past its first slot.
  std::size_t size = 16;
  while (size < 8 * list.size()) size *= 2;
  slots.assign(size, Slot{0, 0, 0});
  for (const std::string& word : list) {
    const std::uint64_t hash = hashToken(word);
    const Slot& slot = slotOf(word, hash);
    if (slot.length != 0) continue;  // Listed twice.
    assert(word.size() > 0);
    slots[static_cast<std::size_t>(&slot - slots.data())] = {
        hash, static_cast<std::uint32_t>(words.size()),
        static_cast<std::uint32_t>(word.size())};
    words += word;
    if (word.size() > longest) longest = word.size();
  }
}

StopWordTokenizer::StopWordTokenizer(const std::string& fileName) {
  loadStopWords(fileName);
}

std::unique_ptr<StopWordTokenizer> StopWordTokenizer::withListOf(
    const StopWordTokenizer& other) {
  std::unique_ptr<StopWordTokenizer> made(new StopWordTokenizer());
  made->words = other.words;
  made->slots = other.slots;
  made->longest = other.longest;
  return made;
}

// Inline: it is probed for nearly every word of a document.
inline const StopWordTokenizer::Slot& StopWordTokenizer::slotOf(
    std::string_view word, std::uint64_t hash) const {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots[at];
    if (slot.length == 0) return slot;
    // The bytes are compared only when all of the hash agrees: a probe that
    // meets other words costs no comparison of their letters.
    if (slot.hash == hash && slot.length == word.size() &&
        std::memcmp(words.data() + slot.offset, word.data(), word.size()) ==
            0) {
      return slot;
    }
  }
}

bool StopWordTokenizer::isStopWord(std::string_view word) const {
  // A word longer than every stop word needs no probe.
  if (word.size() > longest) return false;
  return slotOf(word, hashToken(word)).length != 0;
}

bool StopWordTokenizer::nextTokenView(std::string_view& token) {
  std::string_view word;
  while (WordTokenizer::nextTokenView(word)) {
    if (!isStopWord(word)) {
      token = word;
      return true;
    }
  }
  return false;
}

std::uint64_t StopWordTokenizer::listHash() const {
  // Summed over the words, each once: the same whatever their order or
  // repeats in the file. Mixed with their number, then scrambled.
  std::uint64_t sum = 0, count = 0;
  for (const Slot& slot : slots) {
    if (slot.length == 0) continue;
    sum += slot.hash * 0x9E3779B97F4A7C15ull + slot.length;
    ++count;
  }
  std::uint64_t hash = sum ^ (count * 0xBF58476D1CE4E5B9ull);
  hash ^= hash >> 31;
  hash *= 0x94D049BB133111EBull;
  return hash ^ (hash >> 29);
}

std::uint64_t StopWordTokenizer::chainVersion() const {
  const std::uint64_t own = kStopWordsVersion;
  return WordTokenizer::chainVersion() | own << kStopWordsShift;
}
