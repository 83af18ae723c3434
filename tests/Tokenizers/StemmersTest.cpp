/*
 * Runs each stemmer in the table stemmers() returns over a list of words with recorded stems and
 * compares the results. Rows and lists are paired by name, and stemOf() makes the single call to
 * the stemmer's function. Differences are gathered into one string before anything is judged,
 * because the verdict depends on the version as well: under an equal version a difference is the
 * failure, under an unequal one the list itself is out of date.
 */
#include "Tokenizers/Stemmers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Words and their stems as a stemmer gave them at the version named, a few
// for each of its rules and conditions. A collection records the version of
// the stems it holds and indexes a document again only under another one:
// a stemmer whose stems change while its version stays would leave every
// stored document with the old stems.
struct tKnownStems {
  // Must equal the name of a row in stemmers() exactly, since the test finds the table by
  // comparing the two.
  std::string_view stemmer;
  // The version the stems below belong to; rewrite both together, or the test judges the stems by
  // the wrong rule.
  std::uint16_t version;
  // Each pair is the word, then its stem. Words go to the stemmer as written, with no tokenizer to
  // fold their case, so they are in lower case.
  std::vector<std::pair<std::string, std::string>> stems;
};

// Stems need not be words, and they differ between stemmers: "agreed" gives "agre" in the first
// table and "agree" in the second. Words that come back unchanged, such as "sky" or "rhythm",
// belong here too, as they show where a stemmer must hold back.
const tKnownStems kKnown[] = {
    {"porter",
     1,
     {{"caresses", "caress"},
      {"ponies", "poni"},
      {"caress", "caress"},
      {"cats", "cat"},
      {"feed", "feed"},
      {"agreed", "agre"},
      {"plastered", "plaster"},
      {"bled", "bled"},
      {"motoring", "motor"},
      {"sing", "sing"},
      {"conflated", "conflat"},
      {"troubled", "troubl"},
      {"sized", "size"},
      {"hopping", "hop"},
      {"tanned", "tan"},
      {"falling", "fall"},
      {"hissing", "hiss"},
      {"failing", "fail"},
      {"filing", "file"},
      {"happy", "happi"},
      {"sky", "sky"},
      {"relational", "relat"},
      {"conditional", "condit"},
      {"valenci", "valenc"},
      {"digitizer", "digit"},
      {"conformabli", "conform"},
      {"radicalli", "radic"},
      {"vietnamization", "vietnam"},
      {"predication", "predic"},
      {"operator", "oper"},
      {"feudalism", "feudal"},
      {"decisiveness", "decis"},
      {"hopefulness", "hope"},
      {"callousness", "callous"},
      {"formaliti", "formal"},
      {"sensitiviti", "sensit"},
      {"sensibiliti", "sensibl"},
      {"triplicate", "triplic"},
      {"formative", "form"},
      {"formalize", "formal"},
      {"electriciti", "electr"},
      {"electrical", "electr"},
      {"hopeful", "hope"},
      {"goodness", "good"},
      {"revival", "reviv"},
      {"allowance", "allow"},
      {"inference", "infer"},
      {"airliner", "airlin"},
      {"gyroscopic", "gyroscop"},
      {"adjustable", "adjust"},
      {"defensible", "defens"},
      {"irritant", "irrit"},
      {"replacement", "replac"},
      {"adjustment", "adjust"},
      {"dependent", "depend"},
      {"adoption", "adopt"},
      {"homologou", "homolog"},
      {"communism", "commun"},
      {"activate", "activ"},
      {"angulariti", "angular"},
      {"effective", "effect"},
      {"bowdlerize", "bowdler"},
      {"probate", "probat"},
      {"rate", "rate"},
      {"cease", "ceas"},
      {"controll", "control"},
      {"roll", "roll"},
      {"generalizations", "gener"},
      {"oscillators", "oscil"}}},
    {"paice",
     1,
     {{"maximum", "maxim"},
      {"presumably", "presum"},
      {"multiply", "multiply"},
      {"provision", "provid"},
      {"owed", "ow"},
      {"ear", "ear"},
      {"saying", "say"},
      {"crying", "cry"},
      {"string", "string"},
      {"meant", "meant"},
      {"cement", "cem"},
      {"happiness", "happy"},
      {"nationality", "nat"},
      {"dependency", "depend"},
      {"criteria", "criter"},
      {"rubbing", "rub"},
      {"sitting", "sit"},
      {"agreed", "agree"},
      {"succeed", "success"},
      {"applied", "apply"},
      {"applies", "apply"},
      {"pleased", "pleas"},
      {"cats", "cat"},
      {"mention", "ment"},
      {"realization", "real"},
      {"analytic", "analys"},
      {"politic", "polit"},
      {"consignment", "consign"},
      {"entrepreneur", "entrepr"},
      {"organizer", "org"},
      {"dying", "dying"},
      {"classified", "class"},
      {"lovely", "lov"},
      {"jumping", "jump"},
      {"knives", "kniv"},
      {"absorption", "absorb"},
      {"exceed", "excess"},
      {"generous", "gen"},
      {"theory", "the"},
      {"ability", "abl"},
      {"rhythm", "rhythm"},
      {"ok", "ok"},
      {"wholesale", "wholes"},
      {"mass", "mass"}}},
    {"lovins",
     1,
     {{"nationality", "nat"},
      {"sensibility", "sens"},
      {"absorption", "absorb"},
      {"dissolved", "dissolut"},
      {"rubbing", "rub"},
      {"sitting", "sit"},
      {"magnesia", "magnes"},
      {"agreement", "agre"},
      {"probabilities", "probabil"},
      {"relational", "rel"},
      {"generalizations", "general"},
      {"running", "run"},
      {"happiness", "hap"},
      {"skies", "sk"},
      {"matrices", "matric"},
      {"indices", "indic"},
      {"extension", "extens"},
      {"persuasive", "persuas"},
      {"collision", "collis"},
      {"admission", "admis"},
      {"remittance", "remis"},
      {"understand", "understand"},
      {"emission", "emis"},
      {"dimensional", "dimens"},
      {"reduction", "reduc"},
      {"consumption", "consum"},
      {"parenthesis", "parenthes"},
      {"analytic", "analys"},
      {"metallic", "metal"},
      {"inferential", "infer"},
      {"vector", "vect"},
      {"ranked", "rank"},
      {"sciences", "sci"},
      {"permits", "permis"},
      {"coolant", "cool"},
      {"lying", "lying"},
      {"lovingly", "lov"},
      {"knives", "kniv"},
      {"deduce", "deduc"},
      {"condense", "condens"}}},
};

// The stemmer rewrites the letters in place and returns the stem's length, so it works on a copy
// and the caller's word survives for the failure message.
std::string stemOf(const tStemmer& stemmer, const std::string& word) {
  std::string letters = word;
  letters.push_back('\0');  // The room a stem one byte longer needs.
  // The length passed is the word's own, without the extra byte. For "hopping" the buffer has 8
  // bytes, the stemmer is told 7 and returns 3, and the resize leaves "hop". It also cuts off the
  // added zero byte whenever the stem is no longer than the word.
  letters.resize(stemmer.stem(letters.data(), word.size()));
  return letters;
}

// Passes only if each stemmer has a table, the versions agree and no stem differs. A new stemmer
// therefore needs its table here before the test can succeed.
TEST(StemmersTest, KnownStemsChangeOnlyWithTheStemmersVersion) {
  for (const tStemmer& stemmer : stemmers()) {
    SCOPED_TRACE(stemmer.name);
    const tKnownStems* known = nullptr;
    for (const tKnownStems& table : kKnown) {
      if (table.stemmer == stemmer.name) known = &table;
    }
    // Fatal because the pointer is dereferenced below; it ends the whole test, so the stemmers
    // after this one go unchecked in that run.
    ASSERT_NE(known, nullptr) << "every stemmer needs a table of known stems";
    std::string changed;
    for (const auto& [word, stem] : known->stems) {
      const std::string now = stemOf(stemmer, word);
      // Collected rather than reported one by one, so that a single failure shows the full extent
      // of a change. An entry reads like " hopping: hop -> hopp".
      if (now != stem) changed += " " + word + ": " + stem + " -> " + now;
    }
    // Compared with an empty string instead of tested for emptiness, so that the failure prints
    // the list of changed stems.
    if (known->version == stemmer.version) {
      EXPECT_EQ(changed, "")
          << "stems changed under the same version " << stemmer.version
          << ": raise the stemmer's version constant, so that stored "
             "documents are stemmed again, then write this table's stems "
             "and version anew";
    } else {
      // Fails even when no stem differs: a table left at the old version would no longer guard the
      // stems of the new one.
      ADD_FAILURE() << "the table was made for version " << known->version
                    << ", the stemmer is at " << stemmer.version
                    << ": write its stems and version anew (" << changed
                    << " )";
    }
  }
}

}  // namespace
