/*
 * Pins the stems of an in-place suffix stemmer that takes an inclusive index range and returns the
 * index of the stem's last character. Tables of words pass through expectStems() to stemOf(), and
 * a random test compares the same word stemmed alone and inside a larger buffer. The notes in the
 * rows use m, the number of times a run of vowels is followed by a run of consonants: 0 in "tree",
 * 1 in "rate", 2 in "patent". A row gives the stem after all steps, so changing one rule can alter
 * rows listed under another step.
 */
#include "Tokenizers/PorterStemmer.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

struct StemCase {
  const char* word;
  const char* stem;
  // Shown in the trace when a row fails. The default lets the classic examples leave it out.
  const char* why = "";
};

// Stems a copy held in a buffer of exactly the word's size, so that the
// sanitizer build reports any access outside the word.
std::string stemOf(const std::string& word) {
  const auto buffer = std::make_unique<char[]>(word.size());
  std::memcpy(buffer.get(), word.data(), word.size());
  // Both indices are inclusive, and so is the result: "caresses" is passed as 0 to 7, and 5 comes
  // back for "caress", hence the + 1 for the length below. The buffer has no terminator, so the
  // last index is the one sign of where the word ends.
  const int last =
      porterStem(buffer.get(), 0, static_cast<int>(word.size()) - 1);
  return std::string(buffer.get(), static_cast<std::size_t>(last + 1));
}

void expectStems(const std::vector<StemCase>& cases) {
  for (const StemCase& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.why);
    // A failed row does not stop the loop, so one run reports all the wrong stems of a table.
    EXPECT_EQ(stemOf(c.word), c.stem);
  }
}

// Ordinary words, several of which pass through most steps. "generalizations" loses its s, then
// goes to "generalize", "general" and "gener". "oscillators" goes to "oscillator", "oscillate" and
// "oscill", and since m is 2 there, the double l is cut to "oscil".
TEST(PorterStemmerTest, StemsTheClassicExamples) {
  expectStems({{"caresses", "caress"},
               {"ponies", "poni"},
               {"ties", "ti"},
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
               {"fizzed", "fizz"},
               {"failing", "fail"},
               {"filing", "file"},
               {"happy", "happi"},
               {"sky", "sky"},
               {"generalizations", "gener"},
               {"oscillators", "oscil"},
               {"abilities", "abil"},
               {"running", "run"},
               {"runs", "run"},
               {"controlling", "control"},
               {"roll", "roll"},
               {"relational", "relat"},
               {"conditional", "condit"},
               {"rational", "ration"},
               {"digitizer", "digit"},
               {"vietnamization", "vietnam"},
               {"predication", "predic"},
               {"operator", "oper"},
               {"feudalism", "feudal"},
               {"decisiveness", "decis"},
               {"hopefulness", "hope"},
               {"callousness", "callous"},
               {"formality", "formal"},
               {"sensitivity", "sensit"},
               {"sensibility", "sensibl"},
               {"triplicate", "triplic"},
               {"formative", "form"},
               {"electricity", "electr"},
               {"goodness", "good"},
               {"allowance", "allow"},
               {"replacement", "replac"},
               {"adjustment", "adjust"},
               {"dependent", "depend"},
               {"adoption", "adopt"},
               {"homologous", "homolog"},
               {"effective", "effect"},
               {"bowdlerize", "bowdler"},
               {"probate", "probat"},
               {"rate", "rate"},
               {"cease", "ceas"},
               {"ate", "at"}});
}

// Bytes other than lower-case vowels, and y after a consonant, count as consonants, which decides
// many of these rows. In "rock'n'roll" the run ck'n'r makes m 2, so the final ll is cut, while
// plain "roll" has m 1 and keeps it. Before "logi", "apo" has m 1 and "bio" has 0, so just the
// first is shortened.
TEST(PorterStemmerTest, KeepsItsOwnRulesAndTakesBytesAsTheyAre) {
  expectStems({
      {"as", "as", "two characters or fewer"},
      {"is", "is", "two characters or fewer"},
      {"us", "us", "two characters or fewer"},
      {"possibly", "possibl", "1c, bli to ble, 5a"},
      {"apology", "apolog", "logi to log"},
      {"archaeology", "archaeolog", "logi to log"},
      {"biology", "biologi", "logi found, m of bio is 0"},
      {"agreement", "agreement", "ement found with m of agr 1; ment untried"},
      {"ion", "ion", "empty stem before ion"},
      {"boys", "boi", "the stem bo has a vowel"},
      {"yes", "ye", "plural s"},
      {"syzygy", "syzygi", "a y after a consonant is a vowel"},
      {"80s", "80", "plural s after a digit"},
      {"b52s", "b52", "plural s after a digit"},
      {"rock'n'roll", "rock'n'rol", "apostrophes are consonants; 5b"},
      {"don't", "don't", "no rule applies"},
      {"Running", "Run", "capitals are consonants"},
      {"RUNNING", "RUNNING", "nothing is lower-cased"},
      {"Agreed", "Agreed", "a capital A is no vowel: m of Agr is 0"},
  });
}

// Removing ed or ing can call for a repair: an e is restored after at, bl and iz, a double
// consonant is cut, or an e is added to a short word. "relativing" guards the last case: m of
// "relativ" is 3, so no e is added; with one, "relative" would lose "ative" in step 3 and end as
// "rel". In "sayyed" the first y follows a vowel and is a consonant, the second follows a
// consonant and is a vowel, so "yy" stays and the last y becomes i.
TEST(PorterStemmerTest, Step1RulesAndWhatBlocksThem) {
  expectStems({
      {"ies", "i", "ies to i leaves one character"},
      {"sses", "ss", "sses to ss"},
      {"feed", "feed", "eed with m 0; ed is not tried after it"},
      {"bled", "bled", "no vowel before ed"},
      {"sing", "sing", "no vowel before ing"},
      {"ying", "ying", "a leading y is a consonant"},
      {"crying", "cry", "a y after a consonant is a vowel"},
      {"activated", "activ", "at to ate, then step 4 takes ate"},
      {"fashionabled", "fashion", "bl to ble, then step 4 takes able"},
      {"digitized", "digit", "iz to ize, then step 4 takes ize"},
      {"hoping", "hope", "m 1 and a short syllable: e appended"},
      {"happening", "happen", "m 2: no e appended"},
      {"relativing", "relativ", "m 3: no e appended (-> rel)"},
      {"snowing", "snow", "a final w makes no short syllable"},
      {"boxed", "box", "a final x makes no short syllable"},
      {"playing", "plai", "a final y makes no short syllable; 1c"},
      {"sayyed", "sayi", "of yy one is a vowel: no double consonant"},
      {"sky", "sky", "1c: no vowel before y"},
  });
}

// The word after the arrow is what the rule would give were it not blocked.
TEST(PorterStemmerTest, Step2RulesAndWhatBlocksThem) {
  // A rule here needs m above 0 in what precedes the suffix, and the first suffix found settles
  // the step even if its condition fails. "ization" shows both: nothing precedes the suffix, so m
  // is 0, and "ation" is not tried. Step 4 then removes "ion" after the t, because "izat" has m 2.
  // "nicely" becomes "nice" and keeps its e, since "nic" has m 1 and is a short syllable.
  expectStems({
      {"operational", "oper", "ational to ate, then step 4 takes ate"},
      {"national", "nation", "ational, m 0 (-> nate)"},
      {"tional", "tional", "tional, m 0 (-> tion)"},
      {"emergency", "emerg", "enci to ence, then step 4 takes ence"},
      {"ency", "enci", "enci, m 0 (-> enc)"},
      {"hesitancy", "hesit", "anci to ance"},
      {"fancy", "fanci", "anci, m 0 (-> fanc)"},
      {"sizer", "sizer", "izer, m 0 (-> size)"},
      {"reasonably", "reason", "bli to ble, then step 4 takes able"},
      {"ably", "abli", "bli, m 0 (-> abl)"},
      {"radically", "radic", "alli to al"},
      {"tally", "talli", "alli, m 0 (-> tal)"},
      {"evidently", "evid", "entli to ent"},
      {"gently", "gentli", "entli, m 0 (-> gent)"},
      {"nicely", "nice", "eli to e"},
      {"freely", "freeli", "eli, m 0 (-> free)"},
      {"famously", "famous", "ousli to ous"},
      {"ously", "ousli", "ousli, m 0 (-> ous)"},
      {"ization", "izat", "ization, m 0 (-> iz)"},
      {"nation", "nation", "ation, m 0 (-> nate)"},
      {"gator", "gator", "ator, m 0 (-> gate)"},
      {"nationalism", "nation", "alism to al, then step 4 takes al"},
      {"realism", "realism", "alism, m 0 (-> real)"},
      {"talkativeness", "talk", "iveness to ive, then step 3 takes ative"},
      {"generality", "gener", "aliti to al, then step 4 takes al"},
      {"reality", "realiti", "aliti, m 0 (-> real)"},
      {"ivity", "iviti", "iviti, m 0 (-> iv)"},
      {"respectability", "respect", "biliti to ble, then step 4 takes able"},
      {"ability", "abil", "biliti, m 0 (-> abl)"},
  });
}

// The condition is again m above 0, but later steps still act on a blocked word. "native" keeps
// "ative" because "n" has m 0, keeps "ive" in step 4 because "nat" has m 1, and loses just its e
// in step 5, "nativ" having m 2. "authenticate" stops at "authent" because step 4 takes one suffix
// at most: "ic" goes, and "ent" is left.
TEST(PorterStemmerTest, Step3RulesAndWhatBlocksThem) {
  expectStems({
      {"authenticate", "authent", "icate to ic, then step 4 takes ic"},
      {"plicate", "plicat", "icate, m 0 (-> plic)"},
      {"native", "nativ", "ative, m 0 (-> n)"},
      {"normalize", "normal", "alize to al"},
      {"realize", "realiz", "alize, m 0 (-> real)"},
      {"licity", "liciti", "iciti, m 0 (-> lic)"},
      {"theoretical", "theoret", "ical to ic, then step 4 takes ic"},
      {"stical", "stical", "ical, m 0 (-> stic)"},
      {"hopeful", "hope", "ful removed"},
      {"ful", "ful", "ful, m 0 (-> nothing)"},
      {"ness", "ness", "ness, m 0 (-> nothing)"},
  });
}

// The bar is higher here: m above 1. Many rows come in pairs, one word on each side of it, such as
// "revival" (m 2) and "rival" (m 1). The longest suffix found decides alone, so "document" is held
// by "ment" after "docu", m 1, though "ent" after "docum" would have m 2. "famous" and "famously"
// end differently because step 1 takes the s of the first as a plural, whereas the second still
// ends in "li" at that point.
TEST(PorterStemmerTest, Step4RulesAndWhatBlocksThem) {
  expectStems({
      {"revival", "reviv", "al removed"},
      {"rival", "rival", "al, m 1"},
      {"balance", "balanc", "ance, m 1"},
      {"inference", "infer", "ence removed"},
      {"silence", "silenc", "ence, m 1"},
      {"computer", "comput", "er removed"},
      {"water", "water", "er, m 1"},
      {"employer", "employ", "er removed: a y after a vowel is a consonant"},
      {"electric", "electr", "ic removed"},
      {"magic", "magic", "ic, m 1"},
      {"adjustable", "adjust", "able removed"},
      {"capable", "capabl", "able, m 1"},
      {"defensible", "defens", "ible removed"},
      {"visible", "visibl", "ible, m 1"},
      {"irritant", "irrit", "ant removed"},
      {"pleasant", "pleasant", "ant, m 1"},
      {"element", "element", "ement, m 1"},
      {"segment", "segment", "ment, m 1"},
      {"document", "document", "ment, m 1; ent (m 2) untried"},
      {"patent", "patent", "ent, m 1"},
      {"confession", "confess", "ion after s"},
      {"action", "action", "ion, m 1"},
      {"opinion", "opinion", "ion after n does not count (-> opin)"},
      {"famous", "famou", "ou, m 1"},
      {"criticism", "critic", "ism removed"},
      {"tourism", "tourism", "ism, m 1"},
      {"activate", "activ", "ate removed"},
      {"unity", "uniti", "iti, m 1"},
      {"continuously", "continu", "ous removed"},
      {"famously", "famous", "ous, m 1"},
      {"massive", "massiv", "ive, m 1"},
      {"baptize", "baptiz", "ize, m 1"},
  });
}

// A final e goes when m is above 1, or is 1 without a short syllable before it. A short syllable
// is consonant, vowel, consonant, where the last is not w, x or y: "rat" is one and keeps the e of
// "rate", "tax" is not and "taxe" loses it. A final ll is cut to l when m is above 1.
TEST(PorterStemmerTest, Step5RulesAndWhatBlocksThem) {
  expectStems({
      {"tree", "tree", "m 0 keeps the e"},
      {"rate", "rate", "m 1 after a short syllable keeps the e"},
      {"cease", "ceas", "m 1, no short syllable"},
      {"taxe", "tax", "a final x makes no short syllable"},
      {"roll", "roll", "ll, m 1"},
      {"parcel", "parcel", "a single l stays"},
  });
}

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789'";
// Random letters would seldom spell a whole suffix, so these are put at the end of words. Two can
// be joined, as in "ful" and "ness", so that rules follow on one another; "yy" and "ay" aim at the
// two readings of y.
constexpr const char* kEndings[] = {
    "s",      "sses", "ies",   "ss",    "eed",   "ed",    "ing",  "at",
    "bl",     "iz",   "y",     "ional", "enci",  "izer",  "bli",  "alli",
    "entli",  "eli",  "ousli", "ation", "ator",  "alism", "ness", "iviti",
    "biliti", "logi", "icate", "ative", "alize", "ful",   "ical", "ance",
    "ement",  "ion",  "ou",    "ism",   "ate",   "ive",   "ize",  "e",
    "ll",     "l",    "yy",    "ay",    "sion",  "tion"};

// Words of 1 to 40 letters, digits and apostrophes, most of them ending in
// suffixes of the rules so that the rules fire.
class RandomWords {
 public:
  std::string next() {
    // At least 1, so porterStem is not given an empty range here.
    const std::size_t length = lengthOf(random);
    std::string tail;
    for (int n = endingCount(random); n > 0; --n) {
      tail += kEndings[endingOf(random)];
    }
    // Cuts from the front, because rules match at the end of the word. With length 6, "biliti" and
    // "ness" join to "bilitiness" and leave "tiness". The loop below then adds nothing; otherwise
    // it fills up the front with random characters.
    if (tail.size() > length) tail.erase(0, tail.size() - length);
    std::string word;
    while (word.size() + tail.size() < length) {
      word += kAlphabet[letterOf(random)];
    }
    return word + tail;
  }

 private:
  // All four distributions draw from this one engine, so adding, removing or reordering a draw in
  // next() changes the words that follow.
  std::mt19937 random{20240611};  // Fixed, so that a failure repeats.
  std::uniform_int_distribution<std::size_t> lengthOf{1, 40};
  std::uniform_int_distribution<int> endingCount{0, 2};
  // The distribution includes its upper bound, so it must be the last valid index, not the count.
  std::uniform_int_distribution<std::size_t> endingOf{0,
                                                      std::size(kEndings) - 1};
  std::uniform_int_distribution<std::size_t> letterOf{
      0, std::size(kAlphabet) - 2};  // Not the terminating zero.
};

// Places each word at offset 8 of a larger buffer. A stemmer that confused an index with a length,
// or counted from 0 instead of from first, could pass the tables above, where first is 0, but not
// this test.
TEST(PorterStemmerTest, StemsWithinTheWordAndNeverLengthensOrEmptiesIt) {
  constexpr int kGuard = 8;
  RandomWords words;
  for (int n = 0; n < 50000; ++n) {
    const std::string word = words.next();
    SCOPED_TRACE(word);
    // Guards of letters that would change the stem if they were read as part
    // of the word: a vowel before it, an s after it.
    std::string buffer =
        std::string(kGuard, 'a') + word + std::string(kGuard, 's');
    const int first = kGuard;
    const int last = kGuard + static_cast<int>(word.size()) - 1;
    const int end = porterStem(buffer.data(), first, last);
    // The returned index must lie inside the word, so at least one character remains and the stem
    // is not longer than the word.
    ASSERT_GE(end, first);
    ASSERT_LE(end, last);
    ASSERT_EQ(buffer.substr(0, kGuard), std::string(kGuard, 'a'));
    ASSERT_EQ(buffer.substr(buffer.size() - kGuard), std::string(kGuard, 's'));
    // The same word stemmed at offset 0 with no neighbours must give the same stem, so neither
    // position nor surroundings may matter. The length follows from inclusive indices: 8 to 13 is
    // 6 characters.
    ASSERT_EQ(buffer.substr(first, end - first + 1), stemOf(word));
    // Words of one or two characters must come back unchanged, even "s" or "ed", which are
    // suffixes themselves.
    if (word.size() <= 2) {
      ASSERT_EQ(buffer.substr(first, word.size()), word);
    }
  }
}

TEST(PorterWordTokenizerTest, StemsEveryTokenOfTheTokenizerBelowInOrder) {
  // "RUNNING" comes out as "run" although the stemmer does not lower-case, so the words must reach
  // it already in lower case. "as" is too short to lose its s.
  std::istringstream in("Caresses, ponies; RUNNING hopefulness as agreed");
  PorterWordTokenizer tokenizer(new WordTokenizer);
  tokenizer.setInput(&in);
  std::vector<std::string> tokens;
  std::string token;
  while (tokenizer.nextToken(token)) tokens.push_back(token);
  EXPECT_EQ(tokens, (std::vector<std::string>{"caress", "poni", "run", "hope",
                                              "as", "agre"}));
  // Stemming agre again would give agr: at the end the token is left alone.
  EXPECT_EQ(token, "agre");
  // A further call at the end fails again and must still not stem the token left from before.
  EXPECT_FALSE(tokenizer.nextToken(token));
  EXPECT_EQ(token, "agre");
}

}  // namespace
