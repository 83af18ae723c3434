#include "Engine/SearchEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/CollectionImage.h"
#include "Engine/ImageFormat.h"
#include "Engine/TestCollection.h"
#include "TempDir.h"

namespace {

using tEntries = std::vector<std::pair<UINT, UINT>>;

// The postings of term as (docID, termCount) pairs, or nothing when the
// engine returns null.
std::optional<tEntries> postingsOf(const SearchEngine& engine,
                                   const std::string& term) {
  const tPostings* postings = engine.findPostings(term);
  if (postings == nullptr) return std::nullopt;
  tEntries entries;
  for (const tPosting& posting : *postings) {
    entries.emplace_back(posting.docID, posting.termCount);
  }
  return entries;
}

tSpaceVector vectorOf(std::map<std::string, double> weights, double norm) {
  tSpaceVector vector;
  vector.insert(weights.begin(), weights.end());
  vector.norm = norm;
  return vector;
}

TEST(SearchEngineTest, IndexGivesIdsInTheOrderURIsAreFirstSeen) {
  TestCollection collection;
  const SearchEngine& engine = collection.engine;
  EXPECT_EQ(collection.add("b.txt", "x"), 1u);
  EXPECT_EQ(collection.add("a.txt", "x y"), 2u);
  EXPECT_EQ(collection.add("b.txt", "y"), 1u);  // Known: keeps id 0.
  // Equal only byte for byte: another spelling is another document.
  EXPECT_EQ(collection.add("./b.txt", "x"), 1u);
  EXPECT_EQ(engine.documents(),
            (std::vector<tDocURI>{"b.txt", "a.txt", "./b.txt"}));
  EXPECT_EQ(engine.numDocs(), 3u);
  EXPECT_EQ(postingsOf(engine, "x"), (tEntries{{1, 1}, {2, 1}}));
  EXPECT_EQ(postingsOf(engine, "y"), (tEntries{{0, 1}, {1, 1}}));
}

TEST(SearchEngineTest, IndexCountsEveryOccurrence) {
  TestCollection collection;
  EXPECT_EQ(collection.add("a", "x y x z x"), 5u);
  EXPECT_EQ(collection.add("b", "z z"), 2u);
  const SearchEngine& engine = collection.engine;
  EXPECT_EQ(postingsOf(engine, "x"), (tEntries{{0, 3}}));
  EXPECT_EQ(postingsOf(engine, "y"), (tEntries{{0, 1}}));
  EXPECT_EQ(postingsOf(engine, "z"), (tEntries{{0, 1}, {1, 2}}));
  EXPECT_EQ(engine.numTerms(), 3u);
}

TEST(SearchEngineTest, IndexingAgainReplacesTheCountsUnderTheSameId) {
  TestCollection collection;
  const SearchEngine& engine = collection.engine;
  collection.add("a", "old shared shared kept");
  collection.add("b", "shared kept");
  const auto expectNewText = [&engine] {
    EXPECT_EQ(engine.documents(), (std::vector<tDocURI>{"a", "b"}));
    EXPECT_EQ(postingsOf(engine, "shared"), (tEntries{{0, 1}, {1, 1}}));
    EXPECT_EQ(postingsOf(engine, "new"), (tEntries{{0, 2}}));
    EXPECT_EQ(postingsOf(engine, "kept"), (tEntries{{1, 1}}));
    // Only a held it: the term stays, with nothing in it.
    EXPECT_EQ(postingsOf(engine, "old"), tEntries{});
    EXPECT_EQ(engine.numTerms(), 4u);
  };
  EXPECT_EQ(collection.add("a", "shared new new"), 3u);
  expectNewText();
  // The same text again changes nothing and counts the same.
  EXPECT_EQ(collection.add("a", "shared new new"), 3u);
  expectNewText();
}

TEST(SearchEngineTest, EachReindexingForgetsAllOfThePreviousText) {
  // Documents indexed before and after the first re-indexing, each indexed
  // again more than once, so that no earlier text of any survives.
  TestCollection collection;
  const SearchEngine& engine = collection.engine;
  collection.add("a", "p q");
  collection.add("b", "q r");
  collection.add("a", "s");
  collection.add("c", "t q");
  collection.add("a", "u u");
  collection.add("c", "v");
  collection.add("b", "r");
  collection.add("c", "");
  const std::pair<const char*, tEntries> expected[] = {
      {"p", {}}, {"q", {}}, {"r", {{1, 1}}}, {"s", {}},
      {"t", {}}, {"v", {}}, {"u", {{0, 2}}}};
  for (const auto& [term, entries] : expected) {
    SCOPED_TRACE(term);
    EXPECT_EQ(postingsOf(engine, term), entries);
  }
  EXPECT_EQ(engine.numDocs(), 3u);
}

TEST(SearchEngineTest, ALoadedCollectionKeepsItsIdsAndReindexes) {
  const tTempDir dir("engine");
  const std::string file = dir / "collection.col";
  {
    TestCollection stored;
    stored.add("a", "x y");
    stored.add("b", "y z");
    ASSERT_TRUE(stored.engine.store(file));
  }
  TestCollection collection;
  SearchEngine& engine = collection.engine;
  ASSERT_TRUE(engine.load(file));
  // Documents known only from the file are indexed again like any other.
  EXPECT_EQ(collection.add("c", "x"), 1u);
  EXPECT_EQ(collection.add("a", "z"), 1u);
  EXPECT_EQ(engine.documents(), (std::vector<tDocURI>{"a", "b", "c"}));
  EXPECT_EQ(postingsOf(engine, "x"), (tEntries{{2, 1}}));
  EXPECT_EQ(postingsOf(engine, "y"), (tEntries{{1, 1}}));
  EXPECT_EQ(postingsOf(engine, "z"), (tEntries{{0, 1}, {1, 1}}));
}

TEST(SearchEngineTest, AURIListedTwiceInAFileIsIndexedAgainUnderItsFirstId) {
  const tTempDir dir("engine");
  const std::string file = dir / "collection.col";
  ASSERT_TRUE(writeBytes(file, "3\na\nb\na\n1\nx 2 0 1 2 1 \n-EOF-\n"));
  TestCollection collection;
  SearchEngine& engine = collection.engine;
  ASSERT_TRUE(engine.load(file));
  EXPECT_EQ(collection.add("b", "y"), 1u);
  EXPECT_EQ(collection.add("a", "y"), 1u);
  EXPECT_EQ(engine.documents(), (std::vector<tDocURI>{"a", "b", "a"}));
  EXPECT_EQ(postingsOf(engine, "x"), (tEntries{{2, 1}}));
  EXPECT_EQ(postingsOf(engine, "y"), (tEntries{{0, 1}, {1, 1}}));
}

TEST(SearchEngineTest, RemoveDocumentEmptiesItsPostingsAndKeepsTheTerms) {
  TestCollection collection;
  SearchEngine& engine = collection.engine;
  collection.add("a", "x y");
  collection.add("b", "y");
  engine.removeDocument(0);
  EXPECT_EQ(postingsOf(engine, "x"), tEntries{});
  EXPECT_EQ(postingsOf(engine, "y"), (tEntries{{1, 1}}));
  EXPECT_EQ(engine.numDocs(), 2u);
  EXPECT_EQ(engine.numTerms(), 2u);
}

TEST(SearchEngineTest, DocumentWithoutTermsIsStillInTheCollection) {
  TestCollection collection;
  const SearchEngine& engine = collection.engine;
  collection.add("a", "x");
  EXPECT_EQ(collection.add("empty", ""), 0u);
  EXPECT_EQ(collection.add("blank", " \n\t "), 0u);
  EXPECT_EQ(collection.add("b", "x"), 1u);
  EXPECT_EQ(engine.documents(),
            (std::vector<tDocURI>{"a", "empty", "blank", "b"}));
  EXPECT_EQ(postingsOf(engine, "x"), (tEntries{{0, 1}, {3, 1}}));
  EXPECT_EQ(engine.numTerms(), 1u);

  tSpaceVector vector = vectorOf({{"stale", 1.0}}, 5);
  engine.buildDocVector(1, vector);
  EXPECT_TRUE(vector.empty());
  EXPECT_EQ(vector.norm, 0);
}

TEST(SearchEngineTest, FindPostingsNeverCreatesATerm) {
  TestCollection collection;
  const SearchEngine& engine = collection.engine;
  EXPECT_EQ(engine.findPostings("x"), nullptr);
  collection.add("a", "x");
  for (const char* absent : {"", "y", "X", "x ", "xx"}) {
    SCOPED_TRACE(absent);
    EXPECT_EQ(engine.findPostings(absent), nullptr);
  }
  EXPECT_EQ(engine.numTerms(), 1u);
}

// As ListTokenizer, keeping the marks left on its words, except on words of
// more than five bytes, so that terms counted by mark and by text meet in
// one document.
class MarkingListTokenizer : public ListTokenizer {
 public:
  // One at a time, as a tokenizer whose views last only until the next may.
  std::size_t nextMarkedTokens(std::string_view* tokens, std::uint32_t* marks,
                               std::size_t) override {
    if (!nextToken(last)) return 0;
    if (throwAt == 0) throw std::runtime_error("tokenizer failed");
    --throwAt;
    tokens[0] = last;
    const auto known = kept.find(last);
    marks[0] = last.size() > 5       ? kUnmarkable
               : known != kept.end() ? known->second
                                     : kUnmarked;
    return 1;
  }
  void markToken(std::size_t, std::uint32_t mark) override {
    kept[last] = mark;
  }
  std::uint64_t startMarks() override {
    kept.clear();
    return Tokenizer::startMarks();
  }

  long throwAt = -1;  // Tokens until one throws, when not negative.

 private:
  std::string last;
  std::map<std::string, std::uint32_t> kept;
};

// Gives its text, then fails as a disk that cannot be read does: the stream
// goes bad.
class FailingText : public std::streambuf {
 public:
  FailingText(const std::string& text, std::istream* reader)
      : bytes(text), owner(reader) {
    setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
  }

 protected:
  int_type underflow() override {
    owner->setstate(std::ios::badbit);
    return traits_type::eof();
  }

 private:
  std::string bytes;
  std::istream* owner;
};

// Terms counted by their marks make the collection that counting by text
// makes, through re-indexing and documents cut short by a read error or by
// an exception, which leave no trace, not even of the new terms they
// entered.
TEST(SearchEngineTest, MarkedTermsAndReadErrorsMakeTheSameCollection) {
  tTempDir dir("engine");
  ListTokenizer byText;
  MarkingListTokenizer byMark;
  AnyMatcher matcher(100);
  TFIDFReranker ranker;
  SearchEngine plain(&byText, &matcher, &ranker);
  SearchEngine marked(&byMark, &matcher, &ranker);
  SearchEngine reference(&byText, &matcher, &ranker);
  std::mt19937 random(5);
  const auto text = [&random] {
    std::string made;
    for (int n = std::uniform_int_distribution<int>(0, 60)(random); n > 0;
         --n) {
      const int word = std::uniform_int_distribution<int>(0, 80)(random);
      made += (word % 3 == 0 ? "longer" : "w") + std::to_string(word) + ' ';
    }
    return made;
  };
  int failed = 0;
  for (int step = 0; step < 400; ++step) {
    const std::string uri =
        "d" + std::to_string(std::uniform_int_distribution<int>(0, 40)(random));
    std::string words = text();
    const bool fails = step % 7 == 3;
    if (fails)
      words +=
          "fresh" + std::to_string(step) + " new" + std::to_string(step) + ' ';
    // Thrown out of, the marked engine's next index takes nothing of it,
    // not even the words it entered first, whose marks it must forget.
    if (step % 11 == 1) {
      // Words of its own first, so that the next index enters the rest at
      // other places than this one did.
      const std::string own = std::to_string(step);
      const std::string cut = "u" + own + "a u" + own + "b " + words +
                              "thrown" + own + " t" + own + " w1";
      std::istringstream in(cut);
      byMark.throwAt =
          static_cast<long>(std::count(cut.begin(), cut.end(), ' '));
      EXPECT_THROW(marked.index(in, uri), std::runtime_error);
      byMark.throwAt = -1;
    }
    for (SearchEngine* engine : {&plain, &marked}) {
      std::istream in(nullptr);
      FailingText failing(words, &in);
      std::istringstream whole(words);
      in.rdbuf(fails ? static_cast<std::streambuf*>(&failing) : whole.rdbuf());
      UINT count = 0;
      EXPECT_EQ(engine->index(in, uri, count), !fails);
    }
    // A document indexed again later hides what went wrong with it before:
    // the two engines must agree on its terms at once.
    if (step % 11 == 1) {
      std::istringstream each(words);
      for (std::string word; each >> word;) {
        EXPECT_EQ(postingsOf(marked, word), postingsOf(plain, word)) << word;
      }
    }
    if (fails) {
      ++failed;
    } else {
      std::istringstream in(words);
      reference.index(in, uri);
    }
  }
  ASSERT_GT(failed, 0);
  ASSERT_TRUE(plain.store(dir / "plain.col"));
  ASSERT_TRUE(marked.store(dir / "marked.col"));
  ASSERT_TRUE(reference.store(dir / "reference.col"));
  const std::string expected = readBytes(dir / "reference.col");
  EXPECT_EQ(readBytes(dir / "plain.col"), expected);
  EXPECT_EQ(readBytes(dir / "marked.col"), expected);
  EXPECT_EQ(expected.find("fresh"), std::string::npos);
  EXPECT_EQ(expected.find("thrown"), std::string::npos);
}

// Yields one empty term, as no tokenizer of the chain ever should.
class EmptyTermTokenizer : public Tokenizer {
 public:
  bool nextToken(std::string& token) override {
    token.clear();
    return true;
  }
};

TEST(SearchEngineDeathTest, AnEmptyTermStopsIndexing) {
  EmptyTermTokenizer tokenizer;
  AnyMatcher matcher(100);
  TFIDFReranker reranker;
  SearchEngine engine(&tokenizer, &matcher, &reranker);
  std::istringstream in("anything");
  EXPECT_DEATH(engine.index(in, "a"), "term\\.size\\(\\) > 0");
}

TEST(SearchEngineDeathTest, GetOfAnAbsentKeyStops) {
  const tSpaceVector weights = vectorOf({{"present", 1.0}}, 1);
  EXPECT_DEATH(weights.get("absent"), "hasKey\\(key\\)");
}

TEST(SearchEngineVectorTest, DotSumsOverTheCommonTerms) {
  const struct {
    std::map<std::string, double> a, b;
    double dot;
  } cases[] = {{{}, {}, 0},
               {{{"x", 2}}, {}, 0},
               {{}, {{"x", 2}}, 0},
               {{{"x", 2}}, {{"y", 3}}, 0},
               {{{"x", 2}, {"y", 5}}, {{"y", 3}, {"z", 7}}, 15},
               {{{"x", 2}, {"y", 5}}, {{"x", 0.5}, {"y", 3}}, 16},
               {{{"x", 2}}, {{"x", 0}}, 0}};
  for (const auto& [a, b, dot] : cases) {
    SCOPED_TRACE(testing::PrintToString(a) + " . " + testing::PrintToString(b));
    EXPECT_EQ(vectorOf(a, 1).dot(vectorOf(b, 1)), dot);
    EXPECT_EQ(vectorOf(b, 1).dot(vectorOf(a, 1)), dot);
  }
}

TEST(SearchEngineVectorTest, CosineIsTheDotOverTheNormsAndZeroWithoutANorm) {
  const tSpaceVector a = vectorOf({{"x", 3}, {"y", 4}}, 5);
  const tSpaceVector b = vectorOf({{"x", 1}, {"z", 1}}, std::sqrt(2.0));
  EXPECT_NEAR(a.cosine(a), 1, 1e-15);
  EXPECT_NEAR(a.cosine(b), 3 / (5 * std::sqrt(2.0)), 1e-15);
  EXPECT_EQ(a.cosine(b), b.cosine(a));

  // Weights all 0 leave no angle to measure.
  const tSpaceVector zero = vectorOf({{"x", 0}, {"y", 0}}, 0);
  const tSpaceVector empty = vectorOf({}, 0);
  EXPECT_EQ(a.cosine(zero), 0);
  EXPECT_EQ(zero.cosine(a), 0);
  EXPECT_EQ(zero.cosine(zero), 0);
  EXPECT_EQ(empty.cosine(a), 0);
  EXPECT_EQ(a.cosine(empty), 0);
}

TEST(SearchEngineDocVectorTest, WeighsEachTermOfTheDocumentAndNothingElse) {
  TestCollection collection;
  collection.add("A A B");
  collection.add("B D");
  const double ln2 = std::log(2.0);
  tSpaceVector vector = vectorOf({{"stale", 1.0}}, 5);

  collection.engine.buildDocVector(0, vector);
  const double a = ln2 * (1 + ln2);  // About 1.174.
  EXPECT_EQ(vector.size(), 2u);
  EXPECT_NEAR(vector.get("A"), a, 1e-12);
  EXPECT_EQ(vector.get("B"), 0);  // In every document.
  EXPECT_NEAR(vector.norm, a, 1e-12);

  collection.engine.buildDocVector(1, vector);
  EXPECT_EQ(vector.size(), 2u);
  EXPECT_EQ(vector.get("B"), 0);
  EXPECT_NEAR(vector.get("D"), ln2, 1e-12);
  EXPECT_NEAR(vector.norm, ln2, 1e-12);
}

TEST(SearchEngineDocVectorTest,
     ATermInEveryDocumentWeighsZeroWhateverItsCount) {
  TestCollection collection;
  collection.add("all all all x");
  collection.add("all y");
  collection.add("all");  // Nothing but that term: norm 0.
  tSpaceVector vector;
  for (UINT docID = 0; docID < 3; ++docID) {
    SCOPED_TRACE(docID);
    collection.engine.buildDocVector(docID, vector);
    EXPECT_EQ(vector.get("all"), 0);
  }
  EXPECT_EQ(vector.norm, 0);
  EXPECT_EQ(tfidfWeight(3, 3, 7), 0);
  EXPECT_NEAR(tfidfWeight(3, 1, 1), std::log(3.0), 1e-15);
  EXPECT_NEAR(tfidfWeight(4, 2, 3), std::log(2.0) * (1 + std::log(3.0)), 1e-15);
}

// Holds every document's vector, its norm from docNorms, and the vector
// limited to a query's terms to the counts' own computation, to the bit.
void expectExactVectors(const TestCollection& collection, std::mt19937& random,
                        const std::vector<std::string>& vocabulary) {
  const SearchEngine& engine = collection.engine;
  std::vector<UINT> docIDs(engine.numDocs());
  for (UINT d = 0; d < docIDs.size(); ++d) docIDs[d] = d;
  std::shuffle(docIDs.begin(), docIDs.end(), random);
  const std::vector<double> norms = engine.docNorms(docIDs);
  ASSERT_EQ(norms.size(), docIDs.size());

  std::vector<tSpaceVector> vectors(engine.numDocs());
  std::vector<tReferenceVector> expected(engine.numDocs());
  for (std::size_t i = 0; i < docIDs.size(); ++i) {
    const UINT d = docIDs[i];
    SCOPED_TRACE("document " + std::to_string(d));
    engine.buildDocVector(d, vectors[d]);
    expected[d] = collection.documentVector(d);
    const std::map<std::string, double> weights(vectors[d].begin(),
                                                vectors[d].end());
    ASSERT_EQ(weights, expected[d].weights);
    ASSERT_EQ(vectors[d].norm, expected[d].norm);
    ASSERT_EQ(norms[i], expected[d].norm);
  }
  EXPECT_EQ(engine.docNorms({}), std::vector<double>{});

  std::uniform_int_distribution<std::size_t> length(1, 8);
  std::geometric_distribution<std::size_t> rank(0.02);
  for (int n = 0; n < 60; ++n) {
    tTermList terms;
    for (std::size_t k = length(random); k > 0; --k) {
      terms.push_back(vocabulary[rank(random) % vocabulary.size()]);
    }
    terms.push_back(n % 3 ? "everywhere" : "absent");
    const tReferenceVector reference = collection.queryVector(terms);
    tSpaceVector query;
    query.insert(reference.weights.begin(), reference.weights.end());
    query.norm = reference.norm;
    SCOPED_TRACE("query " + testing::PrintToString(terms));
    tSpaceVector over;
    for (std::size_t i = 0; i < docIDs.size(); ++i) {
      const UINT d = docIDs[i];
      engine.buildDocVectorOver(d, query, norms[i], over);
      const double cosine = TestCollection::cosine(reference, expected[d]);
      ASSERT_EQ(query.cosine(vectors[d]), cosine) << "document " << d;
      ASSERT_EQ(query.cosine(over), cosine) << "document " << d;
    }
  }
}

TEST(SearchEngineDocVectorTest, FastPathsGiveTheFullVectorsScoresToTheBit) {
  std::mt19937 random(1234);
  const std::vector<std::string> vocabulary = randomVocabulary(random, 5000);
  TestCollection collection;
  fillRandomly(collection, random, 300, vocabulary);
  ASSERT_GT(collection.engine.numTerms(), 2000u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    expectExactVectors(collection, random, vocabulary);
    if (HasFatalFailure()) return;
    // New texts and new terms after the term order has been worked out.
    std::uniform_int_distribution<UINT> doc(0, collection.engine.numDocs());
    for (int n = 0; n < 40; ++n) {
      const UINT d = doc(random);
      collection.add("doc" + std::to_string(d),
                     "everywhere \xe0new" + std::to_string(n) + " " +
                         randomText(random, vocabulary, 30));
    }
  }
}

// What an engine knows, read through everything the matchers, the reranker,
// the report and the store use: two engines that give the same string
// answer every query the same, to the bit.
std::string everythingOf(const SearchEngine& engine,
                         const std::vector<std::string>& vocabulary) {
  std::ostringstream out;
  out << engine.numDocs() << " " << engine.numTerms() << "\n";
  std::vector<UINT> all(engine.numDocs());
  for (UINT d = 0; d < engine.numDocs(); ++d) all[d] = d;
  const std::vector<double> norms = engine.docNorms(all);
  for (UINT d = 0; d < engine.numDocs(); ++d) {
    tSpaceVector vector;
    engine.buildDocVector(d, vector);
    out << engine.documentURI(d) << " " << vector.size() << " ";
    out.write(reinterpret_cast<const char*>(&norms[d]), sizeof norms[d]);
    out.write(reinterpret_cast<const char*>(&vector.norm), sizeof vector.norm);
    out << "\n";
  }
  for (const std::string& term : vocabulary) {
    out << term << " " << testing::PrintToString(postingsOf(engine, term))
        << " " << engine.postingsOf(term).size() << "\n";
  }
  return out.str();
}

// How a stored collection is read back: through its image, or from the text
// file alone.
struct tReading {
  const char* what;
  bool withImage;
};
const tReading kReadings[] = {{"read from the image", true},
                              {"read from the text file", false}};

using tDocs = std::vector<std::pair<std::string, std::string>>;

// Stores docs in file, then loads it into into, read as reading says.
void storeAndLoad(const std::string& file, const tDocs& docs,
                  const tReading& reading, TestCollection& into) {
  {
    TestCollection first;
    for (const auto& [uri, text] : docs) first.add(uri, text);
    ASSERT_TRUE(first.engine.store(file));
  }
  if (!reading.withImage) std::remove(CollectionImage::pathFor(file).c_str());
  ASSERT_TRUE(into.engine.load(file));
}

// A run changes the stored collection, read from its image or from its text
// file, without copying it: what it answers and what it stores must be what
// the same documents indexed in one engine give.
TEST(SearchEngineStoredTest, AStoredCollectionChangedByARunIsAsIfBuiltInOne) {
  const tTempDir dir("stored");
  const std::string file = dir / "collection.col";
  std::mt19937 random(77);
  std::vector<std::string> vocabulary = randomVocabulary(random, 400);
  vocabulary.insert(vocabulary.end(), {"vanishing", "appearing", "absent"});
  // Before the store, then in the run: new documents, documents indexed
  // again with terms gone and terms new, one indexed twice in the run.
  tDocs before, run;
  for (int d = 0; d < 40; ++d) {
    before.emplace_back("d" + std::to_string(d),
                        randomText(random, vocabulary, 40));
  }
  before.emplace_back("only", "vanishing");
  run = {{"only", "appearing"},
         {"d3", randomText(random, vocabulary, 40)},
         {"new1", randomText(random, vocabulary, 40) + " appearing"},
         {"d3", "appearing appearing"},
         {"new2", ""},
         {"d0", randomText(random, vocabulary, 40)}};
  TestCollection reference;
  for (const auto& [uri, text] : before) reference.add(uri, text);
  for (const auto& [uri, text] : run) reference.add(uri, text);
  const std::string expected = everythingOf(reference.engine, vocabulary);
  const std::string referenceFile = dir / "reference.col";
  ASSERT_TRUE(reference.engine.store(referenceFile));

  for (const tReading& reading : kReadings) {
    SCOPED_TRACE(reading.what);
    TestCollection changed;
    ASSERT_NO_FATAL_FAILURE(storeAndLoad(file, before, reading, changed));
    for (const auto& [uri, text] : run) changed.add(uri, text);
    EXPECT_EQ(everythingOf(changed.engine, vocabulary), expected);
    ASSERT_TRUE(changed.engine.store(file));
    EXPECT_EQ(readBytes(file), readBytes(referenceFile));
    // After the store the engine answers from the image it wrote.
    EXPECT_EQ(everythingOf(changed.engine, vocabulary), expected);
    TestCollection next;
    ASSERT_TRUE(next.engine.load(file));
    EXPECT_EQ(everythingOf(next.engine, vocabulary), expected);
    // A few terms more, which the engine counts by lookups rather than by
    // a pass over the stored ones.
    next.add("last", "appearing brandnew");
    TestCollection more;
    for (const auto& [uri, text] : before) more.add(uri, text);
    for (const auto& [uri, text] : run) more.add(uri, text);
    more.add("last", "appearing brandnew");
    vocabulary.push_back("brandnew");
    EXPECT_EQ(everythingOf(next.engine, vocabulary),
              everythingOf(more.engine, vocabulary));
    vocabulary.pop_back();
  }
}

// Regression: documents without terms change no postings, yet every weight
// is taken over the number of documents; the norms the image holds, of the
// old number, scored the stored documents. Only the stored documents are
// asked for, as a query that matches none of the new ones asks.
TEST(SearchEngineStoredTest, DocumentsWithoutTermsChangeTheStoredNorms) {
  const tTempDir dir("noterms");
  const std::string file = dir / "collection.col";
  const tDocs before = {{"a", "vector weighting terms"}, {"b", "vector model"}};
  for (const tReading& reading : kReadings) {
    SCOPED_TRACE(reading.what);
    TestCollection changed;
    ASSERT_NO_FATAL_FAILURE(storeAndLoad(file, before, reading, changed));
    for (const char* uri : {"e1", "e2"}) {
      std::istringstream empty("");
      changed.engine.index(empty, uri);
    }
    ASSERT_EQ(changed.engine.numDocs(), 4u);
    const std::vector<double> norms = changed.engine.docNorms({1, 0});
    for (const auto& [i, d] : {std::pair{0, 1u}, std::pair{1, 0u}}) {
      tSpaceVector vector;
      changed.engine.buildDocVector(d, vector);
      EXPECT_EQ(norms[i], vector.norm) << "document " << d;
    }
    // b's weights of four documents: vector ln 2, model ln 4.
    EXPECT_NEAR(norms[0], std::log(2.0) * std::sqrt(5.0), 1e-12);
  }
}

TEST(SearchEngineQueryTest, FillsTheTermsTheResultsAndCountsTheMatches) {
  TestCollection collection;
  for (int d = 0; d < 130; ++d) collection.add(d % 2 ? "a b" : "a");
  std::vector<tMatchedDoc> results{{7, 7, 7}};
  tTermList terms{"stale"};
  EXPECT_EQ(collection.engine.query("b a b", results, terms), 130u);
  EXPECT_EQ(terms, (tTermList{"b", "a", "b"}));
  ASSERT_EQ(results.size(), 100u);  // The matcher's limit.
  EXPECT_EQ(results.front().docID, 1u);
  EXPECT_EQ(results.front().matchScore, 3);
  EXPECT_EQ(results.back().docID, 68u);
  EXPECT_EQ(results.back().matchScore, 1);
}

TEST(SearchEngineQueryTest, ASecondQueryLeavesOnlyItsOwnTermsAndResults) {
  TestCollection collection;
  collection.add("x y");
  collection.add("y z");
  collection.add("z");
  std::vector<tMatchedDoc> results;
  tTermList terms;
  EXPECT_EQ(collection.engine.query("x y z", results, terms), 3u);
  EXPECT_EQ(results.size(), 3u);

  EXPECT_EQ(collection.engine.query("x", results, terms), 1u);
  EXPECT_EQ(terms, tTermList{"x"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].docID, 0u);
  EXPECT_EQ(results[0].matchScore, 1);

  // Text without terms: nothing from before survives either.
  EXPECT_EQ(collection.engine.query(" \t ", results, terms), 0u);
  EXPECT_EQ(terms, tTermList{});
  EXPECT_EQ(results.size(), 0u);
}

}  // namespace

// A store that formats its lines and blocks, and makes the documents' lists,
// on several threads writes the bytes one thread writes: of a first run's
// terms alone, whose postings it reads where they are, and of a collection
// read from its text file and changed, whose postings it copies as they are
// merged, and of one changed from its image, whose blocks that change it
// makes in ranges. Runs of blocks small enough that these collections make
// many; in the second, a block of terms that every document holds, too
// many postings to format apart.
TEST(SearchEngineStoreTest, StoresOnSeveralThreadsWriteTheBytesOfOne) {
  const tTempDir dir{"threads"};
  std::mt19937 random(17);
  const std::vector<std::string> vocabulary = randomVocabulary(random, 20000);
  std::vector<std::string> mixed, common;
  for (int d = 0; d < 1500; ++d) {
    mixed.push_back("everywhere " + randomText(random, vocabulary, 150));
  }
  std::string everyone;
  for (int t = 0; t < 128; ++t) everyone += " all" + std::to_string(1000 + t);
  for (int d = 0; d < 4500; ++d) {
    common.push_back(randomText(random, vocabulary, 10) + everyone);
  }
  const auto imageBody = [](const std::string& file) {
    return readBytes(CollectionImage::pathFor(file)).substr(image::kHeaderSize);
  };
  for (const auto& [name, texts, threads] :
       {std::tuple{"random", mixed, 1u}, std::tuple{"random", mixed, 2u},
        std::tuple{"random", mixed, 5u}, std::tuple{"common", common, 3u}}) {
    SCOPED_TRACE(std::string(name) + " on " + std::to_string(threads));
    const std::string one =
        dir / (name + ("one" + std::to_string(threads)) + ".col");
    const std::string many =
        dir / (name + ("many" + std::to_string(threads)) + ".col");
    for (const std::string& file : {one, many}) {
      TestCollection collection;
      collection.engine.setStoreThreads(file == one ? 1 : threads);
      for (std::size_t d = 0; d < texts.size() / 2; ++d) {
        collection.add("doc" + std::to_string(d), texts[d]);
      }
      ASSERT_TRUE(collection.engine.store(file));
    }
    EXPECT_EQ(readBytes(one), readBytes(many));
    EXPECT_EQ(imageBody(one), imageBody(many));
    // From the text files alone, changed by a run: every stored term is
    // merged with the run's.
    for (const std::string& file : {one, many}) {
      std::remove(CollectionImage::pathFor(file).c_str());
      TestCollection collection;
      collection.engine.setStoreThreads(file == one ? 1 : threads);
      ASSERT_TRUE(collection.engine.load(file));
      for (std::size_t d = texts.size() / 3; d < texts.size(); ++d) {
        collection.add("doc" + std::to_string(d), texts[d]);
      }
      ASSERT_TRUE(collection.engine.store(file));
    }
    EXPECT_EQ(readBytes(one), readBytes(many));
    EXPECT_EQ(imageBody(one), imageBody(many));
    // From the image, changed by a run that indexes documents again and
    // brings terms enough to split the blocks they fall in, their lines
    // megabytes: the blocks that change are made in ranges, and one thread
    // writes such a range as it makes it.
    std::string fresh;
    for (int t = 0; t < 4000; ++t) fresh += " mm" + std::to_string(t);
    for (const std::string& file : {one, many}) {
      TestCollection collection;
      collection.engine.setStoreThreads(file == one ? 1 : threads);
      ASSERT_TRUE(collection.engine.load(file));
      for (std::size_t d = 0; d < texts.size(); d += 7) {
        collection.add("doc" + std::to_string(d), texts[texts.size() - 1 - d]);
      }
      for (int f = 0; f < 100; ++f) {
        collection.add("fresh" + std::to_string(f), fresh);
      }
      ASSERT_TRUE(collection.engine.store(file));
    }
    EXPECT_EQ(readBytes(one), readBytes(many));
    EXPECT_EQ(imageBody(one), imageBody(many));
  }
}
