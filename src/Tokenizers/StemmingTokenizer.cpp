#include "Tokenizers/StemmingTokenizer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <typeinfo>

#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

bool fitsSlot(std::string_view word) {
  return !word.empty() && word.size() <= StemCache::kLongestToken;
}

}  // namespace

// Only the exact classes: a subclass might hand out other tokens than the
// words its base reads.
StemmingTokenizer::StemmingTokenizer(Tokenizer* below, tStemRoutine stemmer,
                                     std::uint16_t version)
    : ChainedTokenizer(below), routine(stemmer), stemVersion(version) {
  assert(routine != nullptr);
  const Tokenizer& next = *inner;
  const std::type_info& type = typeid(next);
  if (type == typeid(WordTokenizer)) {
    wordsBelow = static_cast<WordTokenizer*>(inner.get());
  } else if (type == typeid(StopWordTokenizer)) {
    auto* list = static_cast<StopWordTokenizer*>(inner.get());
    wordsBelow = list;
    stopList = list;
  }
}

void StemmingTokenizer::stemWord(std::string& word) const {
  const std::size_t length = word.size();
  word.push_back('\0');  // The room a stem one byte longer needs.
  word.resize(routine(word.data(), length));
}

std::uint64_t StemmingTokenizer::chainVersion() const {
  return inner->chainVersion() | std::uint64_t{stemVersion} << kStemmerShift;
}

void StemmingTokenizer::setInput(std::istream* in) {
  ChainedTokenizer::setInput(in);
  startInput();
}

void StemmingTokenizer::setInput(const char* fileName) {
  ChainedTokenizer::setInput(fileName);
  startInput();
}

// Between inputs, where no mark is needed any more: a cache made afresh
// holds none, as if forgotten.
void StemmingTokenizer::startInput() {
  batchCount = nextStem = 0;
  if (stems && stems->setCount() < StemCache::kSets &&
      wordsStemmed >= kWordsBeforeFullCache) {
    stems = std::make_unique<StemCache>(StemCache::kSets);
    if (prepared) stems->prepareForWrites();
  }
}

std::size_t StemmingTokenizer::drawWords() {
  if (wordsBelow != nullptr) return wordsBelow->readWords(words, kBatch);
  drawnBytes.clear();
  std::size_t ends[kBatch];
  std::size_t count = 0;
  std::string_view word;
  while (count < kBatch && inner->nextTokenView(word)) {
    drawnBytes.append(word);
    ends[count++] = drawnBytes.size();
  }
  drawnBytes.append(WordTokenizer::kReadableFromWord, '\0');
  for (std::size_t i = 0, start = 0; i < count; start = ends[i++]) {
    words[i] = std::string_view(drawnBytes.data() + start, ends[i] - start);
  }
  return count;
}

void StemmingTokenizer::stemInto(Stem& stem, std::string_view word,
                                 const StemCache::Key& key, std::size_t set) {
  if (const StemCache::Entry* kept = stems->find(set, key)) {
    stem.kept = *kept;
    return;
  }
  StemCache::Entry entry{};
  if (stopList != nullptr && stopList->isStopWord(word)) {
    entry.length = StemCache::kStopWord;
  } else {
    // Room for the word's readable bytes, which cover a stem one longer.
    char letters[WordTokenizer::kReadableFromWord];
    static_assert(sizeof letters > StemCache::kLongestToken);
    std::memcpy(letters, word.data(), sizeof letters);
    const std::size_t length = routine(letters, word.size());
    if (length > StemCache::kLongestStem) {
      stem.kept.length = kElsewhere;
      stem.offset = longStems.size();
      stem.length = length;
      longStems.append(letters, length);
      return;
    }
    std::memcpy(entry.text, letters, length);
    entry.length = static_cast<std::uint8_t>(length);
  }
  stems->keep(set, key, entry);
  stem.kept = entry;
}

void StemmingTokenizer::stemLongInto(Stem& stem, std::string_view word) {
  if (stopList != nullptr && stopList->isStopWord(word)) {
    stem.kept.length = StemCache::kStopWord;
    return;
  }
  fresh.assign(word);
  stemWord(fresh);
  stem.kept.length = kElsewhere;
  stem.offset = longStems.size();
  stem.length = fresh.size();
  longStems.append(fresh);
}

// One lookup gives a word's stem or drops it as a stop word, where the stop
// list and the cache each hashed and probed it: with the batches, the Porter
// chain over stop words went from 38 M to 58 M words/s (TokenizerBench). A
// batch at a time, so that a stop word is dropped by not counting its entry
// rather than by a branch that text makes unpredictable. The batch's sets
// are loaded before the first is probed: nothing measurable on
// TokenizerBench, whose words the cache holds in L2, but with the term index
// beside it an indexing run of the 3,000-file tree went from 0.37-0.40 s to
// 0.35 s.
bool StemmingTokenizer::nextBatch() {
  for (;;) {
    batchCount = nextStem = 0;
    longStems.clear();
    const std::size_t count = drawWords();
    if (count == 0) return false;
    wordsStemmed += count;
    if (!stems) stems = std::make_unique<StemCache>();
    StemCache::Key keys[kBatch];
    std::size_t sets[kBatch];
    for (std::size_t i = 0; i < count; ++i) {
      if (!fitsSlot(words[i])) continue;
      keys[i] = StemCache::keyOf(words[i].data(), words[i].size());
      sets[i] = stems->setOf(keys[i]);
      stems->prefetch(sets[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      Stem& stem = batch[batchCount];
      if (fitsSlot(words[i])) {
        const StemCache::Key& key = keys[i];
        const std::size_t set = sets[i];
        stemInto(stem, words[i], key, set);
        if (stem.kept.length != kElsewhere) {
          stem.offset = set;
          stem.length = i;
        }
      } else {
        stemLongInto(stem, words[i]);
      }
      batchCount += stem.kept.length != StemCache::kStopWord;
    }
    if (batchCount > 0) return true;
  }
}

std::string_view StemmingTokenizer::viewOf(const Stem& stem) const {
  if (stem.kept.length == kElsewhere) {
    return std::string_view(longStems.data() + stem.offset, stem.length);
  }
  return std::string_view(stem.kept.text, stem.kept.length);
}

bool StemmingTokenizer::nextTokenView(std::string_view& token) {
  if (nextStem == batchCount && !nextBatch()) return false;
  token = viewOf(batch[nextStem++]);
  return true;
}

// Looked up again when asked for, rather than with the stem, so that a chain
// whose marks no one asks for pays nothing for them. The words stemmed since
// the word may have moved its slot within its set, or evicted it.
std::uint32_t* StemmingTokenizer::markOf(const Stem& stem) {
  if (stem.kept.length == kElsewhere || !stems) return nullptr;
  const std::string_view word = words[stem.word()];
  return stems->markOf(stem.set(), StemCache::keyOf(word.data(), word.size()));
}

std::size_t StemmingTokenizer::nextMarkedTokens(std::string_view* tokens,
                                                std::uint32_t* marks,
                                                std::size_t max) {
  if (nextStem == batchCount && !nextBatch()) return 0;
  const std::size_t n = std::min(max, batchCount - nextStem);
  handedFrom = nextStem;
  for (std::size_t i = 0; i < n; ++i) {
    const Stem& stem = batch[nextStem + i];
    tokens[i] = viewOf(stem);
    const std::uint32_t* kept = markOf(stem);
    marks[i] = kept != nullptr ? *kept : kUnmarkable;
  }
  nextStem += n;
  return n;
}

void StemmingTokenizer::markToken(std::size_t i, std::uint32_t mark) {
  if (std::uint32_t* kept = markOf(batch[handedFrom + i])) *kept = mark;
}

void StemmingTokenizer::releaseMemory() {
  stems.reset();
  prepared = false;
  ChainedTokenizer::releaseMemory();
}

// A chain prepared is one of several, each of which stems a share of the
// words: it starts with the smaller cache.
void StemmingTokenizer::prepareMemory() {
  if (!stems) stems = std::make_unique<StemCache>(StemCache::kFirstSets);
  stems->prepareForWrites();
  prepared = true;
  ChainedTokenizer::prepareMemory();
}

std::uint64_t StemmingTokenizer::startMarks() {
  if (stems) stems->forgetMarks();
  return ChainedTokenizer::startMarks();
}

bool StemmingTokenizer::nextToken(std::string& token) {
  return copyNextTokenView(token);
}
