/*
 * Checks the TF-IDF reranker, which orders matched documents by match score, then by the cosine
 * between query and document vectors, then by docID. Most tests add small documents to a
 * TestCollection and compare the reranked list with scores worked out by hand. A term weighs (1 +
 * ln tf) * ln(N / df), so adding a document or repeating a word shifts the expected numbers of its
 * test. The last test uses reference vectors and random queries instead, and asks for
 * bit-identical scores.
 */
#include "Rerankers/TFIDFReranker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/TestCollection.h"

namespace {

using tRecord = std::tuple<UINT, double, double>;  // docID, match, rerank.

std::vector<tRecord> recordsOf(const std::vector<tMatchedDoc>& results) {
  std::vector<tRecord> records;
  for (const tMatchedDoc& result : results) {
    records.emplace_back(result.docID, result.matchScore, result.rerankScore);
  }
  return records;
}

// Matches terms with the collection's AnyMatcher and reranks them, into a
// list left over from an earlier query.
std::vector<tMatchedDoc> rerankAny(TestCollection& collection,
                                   const tTermList& terms) {
  tMatchSet matches;
  collection.matcher.match(terms, matches);
  // The stale record must vanish: were it kept, the size checks and exact comparisons in the tests
  // would see docID 99.
  std::vector<tMatchedDoc> results{{99, 9, 9}};
  collection.reranker.rerank(terms, matches, results);
  return results;
}

// Best first by matched terms, then by cosine, then by docID.
std::vector<tRecord> sortedRecords(std::vector<tRecord> records) {
  std::sort(
      records.begin(), records.end(), [](const tRecord& a, const tRecord& b) {
        // Negating both scores turns the tuple's ascending order into a descending one, while
        // docID stays ascending: -2 sorts before -1.
        return std::tuple(-std::get<1>(a), -std::get<2>(a), std::get<0>(a)) <
               std::tuple(-std::get<1>(b), -std::get<2>(b), std::get<0>(b));
      });
  return records;
}

TEST(RerankersMatchedDocTest, OrdersByMatchScoreThenRerankScoreThenDocID) {
  const struct {
    // Less means better placed: match score 2 with cosine 0.1 precedes match score 1 with 0.9. Two
    // equal records must give false, because std::sort requires a strict ordering.
    tMatchedDoc a, b;
    bool less;
  } cases[] = {
      {{5, 2, 0.1}, {1, 1, 0.9}, true},  {{1, 1, 0.9}, {5, 2, 0.1}, false},
      {{5, 1, 0.9}, {1, 1, 0.1}, true},  {{1, 1, 0.1}, {5, 1, 0.9}, false},
      {{1, 1, 0.5}, {5, 1, 0.5}, true},  {{5, 1, 0.5}, {1, 1, 0.5}, false},
      {{3, 1, 0.5}, {3, 1, 0.5}, false}, {{3, 0, 0}, {4, 0, 0}, true}};
  for (const auto& [a, b, less] : cases) {
    SCOPED_TRACE(testing::PrintToString(recordsOf({a, b})));
    EXPECT_EQ(a < b, less);
  }
}

TEST(RerankersTFIDFTest, AnEmptyMatchSetGivesAnEmptyList) {
  TestCollection collection;
  collection.add("A");
  std::vector<tMatchedDoc> results{{0, 1, 1}};
  collection.reranker.rerank({"A"}, {}, results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(rerankAny(collection, {"absent"}).empty());
}

TEST(RerankersTFIDFTest, ScoresTheCosineOfTheQueryAndDocumentVectors) {
  TestCollection collection;
  collection.add("A A B");
  collection.add("B D");
  // N is 2. A and D are in one document each, so their idf is ln 2; B is in both, so it weighs 0
  // and document 0's norm is just a. The first cosine is then a / norm = 1.174 / 1.363 = 0.861.
  const double ln2 = std::log(2.0);
  const double a = ln2 * (1 + ln2);  // A twice in the query.
  const double d = ln2;
  const double norm = std::sqrt(a * a + d * d);
  const auto results = rerankAny(collection, {"A", "A", "D"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].docID, 0u);
  // The match score counts query terms, repeats included: A, A gives 2.
  EXPECT_EQ(results[0].matchScore, 2);
  EXPECT_NEAR(results[0].rerankScore, a * a / (norm * a), 1e-12);  // 0.861
  EXPECT_EQ(results[1].docID, 1u);
  EXPECT_EQ(results[1].matchScore, 1);
  EXPECT_NEAR(results[1].rerankScore, d * d / (norm * d), 1e-12);  // 0.509
}

TEST(RerankersTFIDFTest, MatchScoreRanksBeforeRerankScore) {
  TestCollection collection;
  collection.add("A B E E E E E E E E E E");
  collection.add("A");
  // F matches nothing but raises N to 3. With two documents A would be in all of them and weigh 0.
  collection.add("F");
  const double a = std::log(3 / 2.0);
  const double b = std::log(3.0);
  // Ten E's lengthen document 0's vector without adding to its dot product, which pulls its cosine
  // below that of document 1 although it matches more terms.
  const double e = std::log(3.0) * (1 + std::log(10.0));
  const double query = std::sqrt(a * a + b * b);
  const auto results = rerankAny(collection, {"A", "B"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].docID, 0u);
  EXPECT_EQ(results[0].matchScore, 2);
  EXPECT_NEAR(results[0].rerankScore,
              (a * a + b * b) / (query * std::sqrt(a * a + b * b + e * e)),
              1e-12);  // 0.307
  EXPECT_EQ(results[1].docID, 1u);
  EXPECT_EQ(results[1].matchScore, 1);
  EXPECT_NEAR(results[1].rerankScore, a * a / (query * a), 1e-12);  // 0.346
  EXPECT_LT(results[0].rerankScore, results[1].rerankScore);
}

TEST(RerankersTFIDFTest, ATermInEveryDocumentChangesNoRerankScore) {
  TestCollection collection;
  collection.add("A A B all");
  collection.add("B D all");
  collection.add("all C");
  std::map<UINT, tMatchedDoc> without;
  for (const tMatchedDoc& result : rerankAny(collection, {"A", "D"})) {
    without[result.docID] = result;
  }
  ASSERT_EQ(without.size(), 2u);
  const auto with = rerankAny(collection, {"A", "all", "D"});
  ASSERT_EQ(with.size(), 3u);
  for (const tMatchedDoc& result : with) {
    SCOPED_TRACE(result.docID);
    if (without.count(result.docID) == 0) {
      // Document 2 is matched by "all" alone, whose idf is ln(3 / 3) = 0.
      EXPECT_EQ(result.rerankScore, 0);
      continue;
    }
    // Exact equality is meant: a weight of 0 adds nothing to the dot product or the norms.
    EXPECT_EQ(result.rerankScore, without[result.docID].rerankScore);
    EXPECT_EQ(result.matchScore, without[result.docID].matchScore + 1);
  }
}

TEST(RerankersTFIDFTest, AZeroNormScoresZero) {
  // Both norms are 0 here, so an unguarded division would give 0 / 0, a NaN that compares unequal
  // to the expected 0.
  TestCollection only;
  only.add("x y x");  // One document: every weight is 0.
  EXPECT_EQ(recordsOf(rerankAny(only, {"x", "y"})),
            (std::vector<tRecord>{{0, 2, 0}}));

  TestCollection collection;
  collection.add("x y");
  collection.add("x z");
  // The match sets are written by hand because a match on "absent" alone would yield no documents.
  // Their match scores must come through unchanged.
  const struct {
    tTermList terms;
    tMatchSet matches;
  } cases[] = {{{"absent"}, {{0, 1}, {1, 1}}},  // The query's norm is 0.
               {{"x", "x"}, {{0, 2}, {1, 2}}},  // In every document.
               {{"absent", "x"}, {{0, 1}, {1, 1}}}};
  for (const auto& [terms, matches] : cases) {
    SCOPED_TRACE(testing::PrintToString(terms));
    std::vector<tMatchedDoc> results;
    collection.reranker.rerank(terms, matches, results);
    std::vector<tRecord> expected;
    for (const tMatch& match : matches) {
      expected.emplace_back(match.docID, match.matchScore, 0);
    }
    EXPECT_EQ(recordsOf(results), expected);
  }
}

TEST(RerankersTFIDFTest, EqualScoresComeOutInAscendingDocID) {
  // Enough records for the sort to move equal ones about.
  TestCollection collection;
  // Documents whose number divides by 3 lack q, leaving 60 with match score 2 and 30 with 1. The
  // first group starts at docID 1; the second takes ranks 60 to 89, from docID 0 to 87.
  for (int d = 0; d < 90; ++d) collection.add(d % 3 ? "p q" : "p r r");
  // Keeps p out of one document, so its idf is ln(91 / 90) rather than 0.
  collection.add("s");
  const auto results = rerankAny(collection, {"p", "q"});
  ASSERT_EQ(results.size(), 90u);
  const std::vector<tRecord> records = recordsOf(results);
  EXPECT_EQ(records, sortedRecords(records));
  EXPECT_EQ(results[0].docID, 1u);
  EXPECT_EQ(results[60].docID, 0u);
  EXPECT_EQ(results[89].docID, 87u);
}

TEST(RerankersTFIDFTest, ScoresAsTheFullVectorsDoToTheBit) {
  std::mt19937 random(4321);
  const std::vector<std::string> vocabulary = randomVocabulary(random, 4000);
  TestCollection collection;
  fillRandomly(collection, random, 300, vocabulary);
  std::vector<tReferenceVector> documents;
  for (UINT d = 0; d < collection.engine.numDocs(); ++d) {
    documents.push_back(collection.documentVector(d));
  }
  std::uniform_int_distribution<std::size_t> length(1, 6);
  // The mean is 49, so queries favour the front of the vocabulary; the modulo below keeps a rare
  // large draw in range.
  std::geometric_distribution<std::size_t> rank(0.02);
  std::uniform_int_distribution<UINT> doc(0, collection.engine.numDocs() - 1);
  for (int n = 0; n < 80; ++n) {
    tTermList terms;
    for (std::size_t k = length(random); k > 0; --k) {
      terms.push_back(vocabulary[rank(random) % vocabulary.size()]);
    }
    if (n % 3 == 0) terms.push_back("everywhere");
    SCOPED_TRACE(testing::PrintToString(terms));
    tMatchSet matches;
    collection.matcher.match(terms, matches);
    // Documents the query need not meet at all, and some it meets.
    for (int k = 0; k < 20; ++k) matches.insert({doc(random), 1.0 * (k % 3)});
    const tReferenceVector query = collection.queryVector(terms);
    std::vector<tRecord> expected;
    // Expectations are built from the set after the insertions, so it does not matter whether a
    // drawn document was in it already.
    for (const tMatch& match : matches) {
      expected.emplace_back(
          match.docID, match.matchScore,
          TestCollection::cosine(query, documents[match.docID]));
    }
    std::vector<tMatchedDoc> results;
    collection.reranker.rerank(terms, matches, results);
    // Doubles are compared with ==, so the reranker has to round exactly as the full-vector
    // computation does; changing the order of its additions can fail this.
    ASSERT_EQ(recordsOf(results), sortedRecords(expected));
  }
}

}  // namespace
