/*
 * Checks the "any" and "all" matchers, made through the table, for the exact number of matching
 * documents and the exact entries admitted with their scores. match is given no collection: the
 * matchers find the engine that a living TestCollection has published, so one must exist whenever
 * a query runs. Small collections have their outcomes written out by hand. Random and sparse ones
 * are compared with referenceMatch, which applies the rules to the counts the collection keeps
 * beside its engine.
 */
#include "Matchers/Matchers.h"

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

#include "Engine/TestCollection.h"
#include "Matchers/AllMatcher.h"
#include "Matchers/AnyMatcher.h"

namespace {

using tEntries = std::vector<std::pair<UINT, double>>;

enum class tKind { kAny, kAll };

// count covers every matching document, entries only those the limit let in, so count may be the
// larger. Entries are compared in sequence, and expectations list them by ascending docID.
struct tOutcome {
  UINT count;
  tEntries entries;
  bool operator==(const tOutcome&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// tOutcome.
void PrintTo(const tOutcome& outcome, std::ostream* out) {
  *out << "count " << outcome.count << ", "
       << testing::PrintToString(outcome.entries);
}

// Runs a matcher on terms with a set left over from an earlier query.
tOutcome match(tKind kind, UINT limit, const tTermList& terms) {
  const tMatcherChoice* choice =
      findMatcher(kind == tKind::kAny ? "any" : "all");
  if (choice == nullptr) {
    // ASSERT macros return void and cannot be used in a function with a result, hence the recorded
    // failure and the early return.
    ADD_FAILURE() << "no matcher in the table for this kind";
    return {};
  }
  const std::unique_ptr<Matcher> matcher = choice->make(limit);
  // A matcher has to empty the set first, even for an empty term list; otherwise these odd scores,
  // or document 999, turn up in the outcome.
  tMatchSet matches{{0, 42.0}, {3, 1.0}, {999, 5.0}};
  tOutcome outcome;
  outcome.count = matcher->match(terms, matches);
  for (const tMatch& entry : matches) {
    outcome.entries.emplace_back(entry.docID, entry.matchScore);
  }
  return outcome;
}

struct tCase {
  tKind kind;
  UINT limit;
  tTermList terms;
  tOutcome expected;
};

void expectOutcomes(const std::vector<tCase>& cases) {
  for (const auto& [kind, limit, terms, expected] : cases) {
    SCOPED_TRACE((kind == tKind::kAny ? "any " : "all ") +
                 std::to_string(limit) + " " + testing::PrintToString(terms));
    EXPECT_EQ(match(kind, limit, terms), expected);
  }
}

// The front end, the search form's check and these tests take their
// matchers from one table.
TEST(MatchersTest, EachRowOfTheTableMakesTheMatcherItNames) {
  // In the table's own order, as rows are compared by index below.
  const std::pair<const char*, const std::type_info&> classes[] = {
      {"all", typeid(AllMatcher)}, {"any", typeid(AnyMatcher)}};
  // Fatal, because the loop would otherwise index past the end of a shorter table.
  ASSERT_EQ(matchers().size(), std::size(classes));
  for (std::size_t i = 0; i < std::size(classes); ++i) {
    const auto& [name, type] = classes[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(matchers()[i].name, name);
    const tMatcherChoice* row = findMatcher(name);
    ASSERT_NE(row, nullptr);
    // The lookup returns the row itself, not a copy of it.
    EXPECT_EQ(row, &matchers()[i]);
    const std::unique_ptr<Matcher> made = row->make(100);
    ASSERT_NE(made, nullptr);
    // typeid of the object gives its dynamic type, so a class derived from the expected one would
    // fail too.
    EXPECT_TRUE(typeid(*made) == type);
  }
  // The front end folds the case itself; the form sends the names as they
  // are.
  for (const char* other : {"ANY", "All", "none", "", "any "}) {
    EXPECT_EQ(findMatcher(other), nullptr) << other;
  }
}

TEST(MatchersTest, CountsAndScoresEveryEntryOfTheTermList) {
  TestCollection collection;
  collection.add("A B");
  collection.add("A");
  collection.add("B");
  collection.add("C");
  collection.add("E");
  collection.add("doc4", "C");  // E stays, held by no document.
  const auto kAny = tKind::kAny;
  const auto kAll = tKind::kAll;
  // The documents hold 0: A B, 1: A, 2: B, 3: C, 4: C. For {"A", "B", "A"}, any gives document 0 a
  // point per entry, 3 in all, document 1 two and document 2 one; all keeps only document 0, with
  // 3.
  expectOutcomes({
      {kAny, 100, {}, {0, {}}},
      {kAll, 100, {}, {0, {}}},
      {kAny, 100, {"Z"}, {0, {}}},
      {kAll, 100, {"Z"}, {0, {}}},
      {kAny, 100, {"E"}, {0, {}}},
      {kAll, 100, {"E"}, {0, {}}},
      // A term no document holds: skipped by any, fatal to all.
      {kAny, 100, {"A", "Z"}, {2, {{0, 1}, {1, 1}}}},
      {kAll, 100, {"A", "Z"}, {0, {}}},
      {kAny, 100, {"Z", "A"}, {2, {{0, 1}, {1, 1}}}},
      {kAll, 100, {"Z", "A"}, {0, {}}},
      {kAny, 100, {"A", "E"}, {2, {{0, 1}, {1, 1}}}},
      {kAll, 100, {"A", "E"}, {0, {}}},
      // A term twice counts twice in the score, once in the count.
      {kAny, 100, {"A", "A"}, {2, {{0, 2}, {1, 2}}}},
      {kAll, 100, {"A", "A"}, {2, {{0, 2}, {1, 2}}}},
      {kAny, 100, {"A", "B", "A"}, {3, {{0, 3}, {1, 2}, {2, 1}}}},
      {kAll, 100, {"A", "B", "A"}, {1, {{0, 3}}}},
      {kAny, 100, {"A", "B"}, {3, {{0, 2}, {1, 1}, {2, 1}}}},
      {kAll, 100, {"A", "B"}, {1, {{0, 2}}}},
      {kAny, 100, {"B", "A"}, {3, {{0, 2}, {1, 1}, {2, 1}}}},
      {kAll, 100, {"B", "A"}, {1, {{0, 2}}}},
      {kAny,
       100,
       {"A", "B", "C"},
       {5, {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}}},
      {kAll, 100, {"A", "B", "C"}, {0, {}}},
      {kAll, 100, {"C"}, {2, {{3, 1}, {4, 1}}}},
  });
}

TEST(MatchersTest, TheLimitAdmitsFirstMetForAnyAndLowestForAll) {
  TestCollection collection;
  collection.add("A");
  collection.add("B");
  collection.add("B");
  // A document without terms: docID 3 is taken but matches no query.
  collection.add("");
  collection.add("B");
  collection.add("A B");
  const auto kAny = tKind::kAny;
  const auto kAll = tKind::kAll;
  // In the first case A admits 0 and 5, B admits 1 and fills the set, and 2 and 4 are merely
  // counted, which makes 5. With B first, 1, 2 and 4 fill it, so document 5 stays out although it
  // holds both terms.
  expectOutcomes({
      // Full after document 1; document 5, already in, still gains.
      {kAny, 3, {"A", "B"}, {5, {{0, 1}, {1, 1}, {5, 2}}}},
      {kAny, 3, {"B", "A"}, {5, {{1, 1}, {2, 1}, {4, 1}}}},
      {kAny, 4, {"B", "A"}, {5, {{1, 1}, {2, 1}, {4, 1}, {5, 2}}}},
      {kAny, 1, {"B", "A", "B"}, {5, {{1, 2}}}},
      {kAny, 0, {"A", "B"}, {5, {}}},
      {kAll, 2, {"B"}, {4, {{1, 1}, {2, 1}}}},
      {kAll, 0, {"B"}, {4, {}}},
      {kAll, 1, {"B", "A"}, {1, {{5, 2}}}},
  });
}

TEST(MatchersTest, AllKeepsTheLowestHundredOfMoreMatches) {
  TestCollection collection;
  for (int d = 0; d < 10; ++d) collection.add("A");
  for (int d = 10; d < 160; ++d) collection.add("B A");
  for (int d = 160; d < 170; ++d) collection.add("B");
  tEntries lowest;
  // Documents 10 to 159 hold both terms, 150 in all; the lowest hundred end at 109, whichever term
  // comes first.
  for (UINT d = 10; d < 110; ++d) lowest.emplace_back(d, 2);
  EXPECT_EQ(match(tKind::kAll, 100, {"A", "B"}), (tOutcome{150, lowest}));
  EXPECT_EQ(match(tKind::kAll, 100, {"B", "A"}), (tOutcome{150, lowest}));
}

TEST(MatchersTest, AnyAdmitsTheFirstHundredMetAndCountsTheRest) {
  TestCollection collection;
  // A is in documents 0 to 119 and B in 5 and 200, so the union is 121. A alone fills the set with
  // 0 to 99; B then raises document 5 to 2 and only counts 200.
  for (int d = 0; d <= 200; ++d) {
    collection.add(std::string(d < 120 ? "A " : "") +
                   (d == 5 || d == 200 ? "B" : ""));
  }
  tEntries first;
  for (UINT d = 0; d < 100; ++d) first.emplace_back(d, d == 5 ? 2 : 1);
  EXPECT_EQ(match(tKind::kAny, 100, {"A", "B"}), (tOutcome{121, first}));

  // Held by one document already counted: still 121.
  collection.add("doc110", "A B");
  // Document 110 was counted through A but never admitted, so looking in the full set cannot show
  // that B meets it a second time.
  EXPECT_EQ(match(tKind::kAny, 100, {"A", "B"}), (tOutcome{121, first}));
}

// The matchers' rules, step by step, over the counts of the collection.
tOutcome referenceMatch(const TestCollection& collection, tKind kind,
                        UINT limit, const tTermList& terms) {
  const auto& counts = collection.counts;
  std::map<UINT, double> admitted;
  // Kept apart from admitted, since documents turned away by the limit still count, each once.
  std::set<UINT> met;
  if (kind == tKind::kAny) {
    for (const std::string& term : terms) {
      for (UINT d = 0; d < counts.size(); ++d) {
        if (counts[d].count(term) == 0) continue;
        met.insert(d);
        // Asked before the limit, so a document already in goes on gaining when the set is full.
        if (admitted.count(d)) {
          admitted[d] += 1;
        } else if (admitted.size() < limit) {
          admitted[d] = 1;
        }
      }
    }
  } else if (!terms.empty()) {
    // Guarded against an empty list, for which all would stay true and every document would match.
    for (UINT d = 0; d < counts.size(); ++d) {
      bool all = true;
      for (const std::string& term : terms) all &= counts[d].count(term) > 0;
      if (!all) continue;
      met.insert(d);
      // Documents come in ascending order, so the lowest get in. The score is the list's length,
      // repeats included: {"A", "A"} gives 2.
      if (admitted.size() < limit) admitted[d] = terms.size();
    }
  }
  // The map iterates by ascending docID, the order tOutcome is compared in.
  return {static_cast<UINT>(met.size()), {admitted.begin(), admitted.end()}};
}

TEST(MatchersTest, BothFollowTheirRulesOverARandomCollection) {
  std::mt19937 random(77);
  const std::vector<std::string> vocabulary = randomVocabulary(random, 3000);
  TestCollection collection;
  fillRandomly(collection, random, 400, vocabulary);
  // Length 0 is included, so empty queries are tried as well.
  std::uniform_int_distribution<std::size_t> length(0, 6);
  // Frequent terms, so that the set fills; rare and unindexed ones too.
  std::geometric_distribution<std::size_t> rank(0.03);
  int overLimit = 0;  // Queries that fill the set, the case of interest.
  for (int n = 0; n < 300; ++n) {
    tTermList terms;
    for (std::size_t k = length(random); k > 0; --k) {
      // Low ranks are the words randomText favours; the modulo keeps a high rank within the
      // vocabulary.
      terms.push_back(vocabulary[rank(random) % vocabulary.size()]);
    }
    // Held by all 400 documents, so any goes over both limits with it.
    if (n % 4 == 0) terms.push_back("everywhere");
    for (const tKind kind : {tKind::kAny, tKind::kAll}) {
      for (const UINT limit : {100u, 7u}) {
        SCOPED_TRACE((kind == tKind::kAny ? "any " : "all ") +
                     std::to_string(limit) + " " +
                     testing::PrintToString(terms));
        const tOutcome expected =
            referenceMatch(collection, kind, limit, terms);
        ASSERT_EQ(match(kind, limit, terms), expected);
        overLimit += expected.count > limit;
      }
    }
  }
  // Keeps the test from passing on small results alone. The 75 queries with "everywhere" already
  // give 150 under any, two limits each.
  EXPECT_GT(overLimit, 100);
}

// Lists far sparser than the docIDs they span are counted another way than
// dense ones; the union is the same.
TEST(MatchersTest, CountsSparseAndDenseListsAlike) {
  // x is in 2 documents, y in 3 and z in every seventh, 715 of 5000. Document 0 holds all three
  // and must be counted once.
  TestCollection collection;
  for (int d = 0; d < 5000; ++d) {
    std::string text = "filler";
    if (d == 0 || d == 4999) text += " x";
    if (d == 0 || d == 2500 || d == 4000) text += " y";
    if (d % 7 == 0) text += " z";
    collection.add(text);
  }
  const std::vector<tTermList> queries = {
      {"x", "y"}, {"y", "x", "y"}, {"x", "z"}, {"x", "y", "z"}, {"z", "x"}};
  for (const tTermList& terms : queries) {
    SCOPED_TRACE(testing::PrintToString(terms));
    EXPECT_EQ(match(tKind::kAny, 100, terms),
              referenceMatch(collection, tKind::kAny, 100, terms));
  }
  // Documents 0, 2500, 4000 and 4999, stated outright so that the count does not rest on the
  // reference alone.
  EXPECT_EQ(match(tKind::kAny, 100, {"x", "y"}).count, 4u);
}

}  // namespace
