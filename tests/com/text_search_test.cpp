// Matching a search pattern against a page's text records: white-space runs, whole words, case
// folding, Arabic letters and their presentation forms, hits that never overlap, the limits of
// the pattern and of the records; and the text of a range of records.
#include "com/text_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "com/arabic_forms.h"
#include "core/char_class.h"
#include "core/memory.h"

namespace {

using Hits = std::vector<std::pair<int, int>>;

// One record per unit, each in its own cell of a line so that boxes differ.
void SetRecords(CKLVSearchPage* page, const std::u16string& text) {
  page->text.records.Reset();
  for (size_t k = 0; k < text.size(); ++k) {
    const auto x = static_cast<int32_t>(k) * 500;
    page->text.records.Append(
        CPDFTextChar{text[k], static_cast<int32_t>(k), x, 0, x + 500, 1000, nullptr});
  }
}

Hits HitsOf(const CKLVSearchPage& page) {
  Hits hits;
  for (const CKLVSearchHit& h : page.hits) hits.emplace_back(h.first, h.end);
  return hits;
}

// The UTF-16 units of code points.
std::u16string Utf16Of(const std::vector<uint32_t>& points) {
  std::u16string text;
  for (uint32_t c : points) {
    char16_t units[2];
    text.append(units, static_cast<size_t>(KLSplitSurrogates(c, units)));
  }
  return text;
}

Hits Find(const std::u16string& pattern, const std::u16string& text, bool matchCase,
          bool wholeWord) {
  CKLVSearchPage page;
  SetRecords(&page, text);
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, pattern.c_str(), matchCase, wholeWord), 1);
  return HitsOf(page);
}

struct Case {
  const char* what;
  std::u16string pattern;
  std::u16string text;
  bool matchCase;
  bool wholeWord;
  Hits hits;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    EXPECT_EQ(Find(c.pattern, c.text, c.matchCase, c.wholeWord), c.hits) << c.what;
}

TEST(TextSearchTest, HitsFollowOneAnotherWithoutOverlap) {
  RunCases({
      {"repeated pair", u"ab", u"abab", false, false, {{0, 2}, {2, 4}}},
      {"run of one letter", u"aa", u"aaa", false, false, {{0, 2}}},
      {"run of one letter, match case", u"aa", u"aaaaa", true, false, {{0, 2}, {2, 4}}},
      {"retry after a failed start", u"aab", u"aaab", true, false, {{1, 4}}},
      {"no match", u"abc", u"abd abx", false, false, {}},
      {"text shorter than the pattern", u"abc", u"ab", false, false, {}},
  });
}

TEST(TextSearchTest, WhiteSpaceInThePatternMatchesLineBreakRuns) {
  for (bool matchCase : {false, true}) {
    RunCases({
        {"space against tab CR LF", u"a b", u"a\t\r\nb", matchCase, false, {{0, 5}}},
        {"space against CR LF", u"a b", u"xa\r\nb", matchCase, false, {{1, 5}}},
        {"equal spaces skip nothing", u"a b", u"a  b", matchCase, false, {}},
        {"a space then a line break is no run", u"a b", u"a \r\nb", matchCase, false, {}},
        {"a line break does not swallow a space", u"a b", u"a\r\n b", matchCase, false, {}},
        {"tab in the pattern against a space", u"a\tb", u"a b", matchCase, false, {{0, 3}}},
        // The run at the end of the records is taken whole and the scan stops at the last one.
        {"trailing run at the end", u"a ", u"a\t\r\n", matchCase, false, {{0, 4}}},
        {"pattern runs past the records", u"a b", u"a\t\r\n", matchCase, false, {}},
    });
  }
}

TEST(TextSearchTest, LeadingWhiteSpaceIsLeftOutOfTheHit) {
  RunCases({
      {"one leading space", u" cat", u"the cat", false, false, {{4, 7}}},
      // Only the first record of a leading run is left out.
      {"leading line break", u" cat", u"a\r\ncat", false, false, {{2, 6}}},
      // A hit always keeps one record, so a white-space pattern finds its records.
      {"pattern of one space", u" ", u"a b", false, false, {{1, 2}}},
      {"pattern of one space, match case", u" ", u"a b\tc", true, false, {{1, 2}, {3, 4}}},
  });
}

// A whole word has no letter, digit or combining mark right before or after it: punctuation and
// symbols bound it as white space does.
TEST(TextSearchTest, WholeWordWantsNoWordCharacterOnEitherSide) {
  RunCases({
      {"between spaces", u"cat", u"the cat ", false, true, {{4, 7}}},
      {"at both ends of the records", u"cat", u"cat", false, true, {{0, 3}}},
      {"after a line break", u"cat", u"the\r\ncat\tdog", false, true, {{5, 8}}},
      {"full stop after", u"page", u"the page.", false, true, {{4, 8}}},
      {"comma after", u"cat", u"the cat, dog", false, true, {{4, 7}}},
      {"equals sign after", u"crop", u"crop=10", false, true, {{0, 4}}},
      {"hyphen after", u"high", u"high-rate", false, true, {{0, 4}}},
      {"hyphen before", u"rate", u"high-rate", false, true, {{5, 9}}},
      {"right single quote after", u"Where", u"Where\u2019s", false, true, {{0, 5}}},
      {"brackets and a symbol", u"cat", u"(cat)\u00A9", false, true, {{1, 4}}},
      {"ideographic full stop", u"cat", u"cat\u3002", false, true, {{0, 3}}},
      {"letter after", u"cat", u"the cats", false, true, {}},
      {"letter before", u"cat", u"the bobcat ", false, true, {}},
      {"digit after", u"crop", u"crop10", false, true, {}},
      {"Latin-1 letter after", u"caf", u"caf\u00E9", false, true, {}},
      {"Greek letter before", u"cat", u"\u03B1cat", false, true, {}},
      {"combining mark after", u"cafe", u"cafe\u0301 ", false, true, {}},
      {"letter beyond U+FFFF after", u"cat", u"cat\U0001D452", false, true, {}},
      {"letter beyond U+FFFF before", u"cat", u"\U0001D434cat", false, true, {}},
      {"symbol beyond U+FFFF after", u"cat", u"cat\U0001F600", false, true, {{0, 3}}},
      {"off: inside words", u"cat", u"bobcats", false, false, {{3, 6}}},
      {"leading space of the pattern", u" cat", u"the cat ", false, true, {{4, 7}}},
      {"leading run of the match", u" cat", u"the\r\ncat ", false, true, {{5, 8}}},
      {"failed tries move on", u"aa", u"aaa aa", false, true, {{4, 6}}},
      {"match case", u"Cat", u"cat Cat", true, true, {{4, 7}}},
      // Whole word holds for patterns of every script and plane (it used to hold for units 32 to
      // 592 only, so that a hit inside a word of any other script counted as whole).
      {"IPA letter", u"\u0251", u"x\u0251y", false, true, {}},
      {"Hebrew letter", u"\u05D0", u"x\u05D0y", false, true, {}},
      {"Hebrew word between spaces", u"\u05D0\u05D1", u"\u05D2 \u05D0\u05D1 ", false, true, {{2, 4}}},
      {"kana after a CJK letter", u"\u308B", u"\U00020B9F\u308B\u3001", false, true, {}},
      {"Old Hungarian letter inside a word", u"\U00010C85", u"\U00010C84\U00010C85\U00010C86", false, true, {}},
      {"CJK letter beyond U+FFFF before a kana", u"\U00020B9F", u"\U00020B9F\u308B\u3001", false, true, {}},
      {"CJK letter beyond U+FFFF between commas", u"\U00029E3D", u"\u3001\U00029E3D\u3001", false, true,
       {{1, 3}}},
      {"a tab in the pattern", u"a\tb", u"xa b (a b)", false, true, {{6, 9}}},
  });
}

// Without match case every script's capitals and small letters match as Unicode folds them, the
// foldings to several letters included; with it they stay apart.
TEST(TextSearchTest, CaseFoldingCoversEveryScript) {
  RunCases({
      {"ASCII upper pattern", u"ABC", u"xabcx", false, false, {{1, 4}}},
      {"ASCII lower pattern", u"abc", u"ABC", false, false, {{0, 3}}},
      {"ASCII mixed", u"aBc", u"AbC", false, false, {{0, 3}}},
      {"no folding beyond the letters", u"@[", u"`{", false, false, {}},
      {"Latin-1", u"\u00C9\u00FC", u"\u00E9\u00DC", false, false, {{0, 2}}},
      {"Latin Extended", u"\u0100\u0139\u017D\u0200\u024E", u"\u0101\u013A\u017E\u0201\u024F", false, false,
       {{0, 5}}},
      {"Greek capital alpha", u"\u0391", u"\u03B1 x \u03B1", false, false, {{0, 1}, {4, 5}}},
      {"polytonic Greek capitals", u"\u1F0C\u0393\u0393\u0395\u039B\u039F\u03A3", u"\u1F04\u03B3\u03B3\u03B5\u03BB\u03BF\u03C2",
       false, false, {{0, 7}}},
      {"Cyrillic", u"\u0410\u042F\u0406\u0400\u04E8", u"\u0430\u044F\u0456\u0450\u04E9", false, false, {{0, 5}}},
      {"Armenian", u"\u0531\u0532", u"\u0561\u0562", false, false, {{0, 2}}},
      {"Georgian Mtavruli", u"\u1C90", u"\u10D0", false, false, {{0, 1}}},
      {"Cherokee small letters", u"\uAB70", u"\u13A0", false, false, {{0, 1}}},
      {"Deseret beyond U+FFFF", u"\U00010400", u"x\U00010428", false, false, {{1, 3}}},
      {"Adlam beyond U+FFFF", u"\U0001E922", u"\U0001E900", false, false, {{0, 2}}},
      {"Kelvin sign", u"\u212A", u"k", false, false, {{0, 1}}},
      {"DZ with caron in its three cases and spelled out", u"\u01C4", u"\u01C5\u01C6D\u017D", false, false,
       {{0, 1}, {1, 2}, {2, 4}}},
      {"sharp s folds to ss", u"STRASSE", u"stra\u00DFe", false, false, {{0, 6}}},
      {"capital sharp s", u"\u1E9E", u"ss", false, false, {{0, 2}}},
      {"half a sharp s", u"S", u"\u00DF", false, false, {}},
      // Dotted capital I folds to i with a dot above; dotless i is no one's small letter.
      {"dotted capital I to i with a dot", u"\u0130", u"i\u0307", false, false, {{0, 2}}},
      {"dotted capital I is no dotless i", u"\u0130", u"\u0131", false, false, {}},
      {"dotless i is no I", u"\u0131", u"I\u0130", false, false, {}},
      {"IPA letters that are no pair", u"\u0250", u"\u0251", false, false, {}},
      {"neighbours that are no pair", u"\u00D7\u00DF\u0138", u"\u00F7\u00FF\u0139", false, false, {}},
      {"match case: ASCII", u"ABC", u"abc ABC", true, false, {{4, 7}}},
      {"match case: Latin-1", u"\u00C9", u"\u00E9", true, false, {}},
      {"match case: Greek", u"\u0391", u"\u03B1\u0391", true, false, {{1, 2}}},
      {"match case: sharp s", u"ss", u"\u00DF", true, false, {}},
  });
}

// Every folding of the character database (statuses C and F) finds its character, and the
// character finds its folding.
TEST(TextSearchTest, CaseFoldingAgreesWithTheCharacterDatabase) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  if (!in) GTEST_SKIP() << "no CaseFolding.txt";
  int foldings = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line.substr(0, line.find('#')));
    for (std::string f; std::getline(s, f, ';');) fields.push_back(f);
    if (fields.size() < 3 || (fields[1] != " C" && fields[1] != " F")) continue;
    const std::u16string capital = Utf16Of({static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16))});
    std::vector<uint32_t> small;
    std::stringstream m(fields[2]);
    for (std::string code; m >> code;) small.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 16)));
    const std::u16string folded = Utf16Of(small);
    const int end = static_cast<int>(folded.size()), one = static_cast<int>(capital.size());
    EXPECT_EQ(Find(capital, folded, false, false), (Hits{{0, end}})) << fields[0];
    EXPECT_EQ(Find(folded, capital, false, false), (Hits{{0, one}})) << fields[0];
    ++foldings;
  }
  EXPECT_GT(foldings, 1400);
}

TEST(TextSearchTest, ArabicLettersMatchTheirForms) {
  RunCases({
      {"beh: isolated, final, initial, medial",
       u"\u0628",
       u"\uFE8F\uFE90\uFE91\uFE92\uFE93",
       false,
       false,
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"initial form against the letter",
       u"\uFE91",
       u"\u0628\uFE90",
       false,
       false,
       {{0, 1}, {1, 2}}},
      {"peh in Presentation Forms-A", u"\u067E", u"\uFB58", false, false, {{0, 1}}},
      {"fatha and its spacing forms",
       u"\u064E",
       u"\uFE76\uFE77\uFE78",
       false,
       false,
       {{0, 1}, {1, 2}}},
      {"waw with hamza", u"\u0624", u"\uFE86", false, false, {{0, 1}}},
      {"yeh with hamza", u"\uFE8B", u"\u0626", false, false, {{0, 1}}},
      {"lam and its forms",
       u"\u0644",
       u"\uFEDD\uFEDF\u0644",
       false,
       false,
       {{0, 1}, {1, 2}, {2, 3}}},
      {"lam inside a word", u"\u0644\u0628", u"\uFEDF\uFE92", false, false, {{0, 2}}},
      {"alef and its forms", u"\u0627", u"\uFE8D\uFE8E", false, false, {{0, 1}, {1, 2}}},
      {"different alefs stay apart", u"\u0627", u"\uFE81\u0623", false, false, {}},
      {"match case: forms stay apart", u"\u0628", u"\uFE91\u0628", true, false, {{1, 2}}},
      {"shadda with fatha: isolated and medial", u"\uFC60", u"\uFCF2", false, false, {{0, 1}}},
      {"a Kannada letter is no shadda ligature", u"\u0C9D\u0C9F", u"\uFC5E\uFC60", false, false, {}},
  });
}

TEST(TextSearchTest, LamAlefLigatureMatchesLamAndAlef) {
  RunCases({
      {"lam alef against the ligature", u"\u0644\u0627", u"\uFEFB", false, false, {{0, 1}}},
      {"lam alef against its final form",
       u"\u0644\u0627",
       u"\u0628\uFEFC\u0628",
       false,
       false,
       {{1, 2}}},
      {"lam form and alef form", u"\uFEDF\uFE8E", u"\uFEFB", false, false, {{0, 1}}},
      {"lam with hamza alef", u"\u0644\u0623", u"\uFEF7", false, false, {{0, 1}}},
      {"wrong alef for the ligature", u"\u0644\u0623", u"\uFEFB", false, false, {}},
      {"lam alef in a word",
       u"\u0628\u0644\u0627\u0645",
       u"\uFE91\uFEFC\uFEE1",
       false,
       false,
       {{0, 3}}},
      {"lam alef spelled out", u"\u0644\u0627", u"\u0644\u0627", false, false, {{0, 2}}},
      {"lam at the end of the pattern", u"\u0644", u"\uFEFB\uFEF6", false, false, {{0, 1}, {1, 2}}},
      {"lam before another letter", u"\u0644\u0628", u"\uFEFB\u0628", false, false, {}},
      {"alef alone", u"\u0627", u"\uFEFB\uFEF5", false, false, {{0, 1}}},
      {"match case", u"\u0644\u0627", u"\uFEFB", true, false, {}},
  });
}

// The page's text reads full-width letters and digits as ASCII, and f ligatures whose glyph names
// spell them as their letters; a pattern pasted from another reader reads so too. A ligature a
// font's map keeps whole in the page's text is one record that its letters match.
TEST(TextSearchTest, PatternsFoldAsThePageTextFolds) {
  RunCases({
      {"full-width word", u"\uFF4F\uFF46", u"top of", false, false, {{4, 6}}},
      {"full-width digits", u"\uFF12\uFF10", u"in 2024", false, false, {{3, 5}}},
      {"full-width capitals without match case", u"\uFF2F\uFF26", u"of", false, false, {{0, 2}}},
      {"full-width capitals with match case", u"\uFF2F\uFF26", u"of OF", true, false, {{3, 5}}},
      {"full-width word, whole", u"\uFF4F\uFF46", u"of off", false, true, {{0, 2}}},
      {"full-width punctuation", u"\uFF01", u"a!b", false, false, {{1, 2}}},
      {"ligature against its letters", u"\uFB01gure", u"a figure", false, false, {{2, 8}}},
      {"ligature of three", u"o\uFB03ce", u"office", true, true, {{0, 6}}},
      {"ligature, whole word", u"\uFB01", u"fit fi", false, true, {{4, 6}}},
      {"small capital in private use", u"\uF761", u"A", true, false, {{0, 1}}},
      {"letters against a ligature record", u"five", u"\uFB01ve", false, false, {{0, 3}}},
      {"ligature against a ligature record", u"\uFB01ve", u"\uFB01ve", true, false, {{0, 3}}},
      {"capitals against a ligature record", u"FIVE", u"\uFB01ve", false, true, {{0, 3}}},
      {"capitals against a ligature record, match case", u"FIVE", u"\uFB01ve", true, false, {}},
      {"half a ligature record", u"f", u"\uFB01 \uFB03", false, false, {}},
      {"two of three letters of a ligature record", u"ff", u"\uFB03", true, false, {}},
      {"ligature record inside a word, whole", u"fi", u"\uFB01x \uFB01", false, true, {{3, 4}}},
  });
}

// Pattern and page are compared in one normal form, so that a character composed or decomposed,
// or written in a compatibility form, finds its other forms; a hit covers whole characters of
// the page, and a match never takes a part of one.
TEST(TextSearchTest, ComposedAndDecomposedFormsFindEachOther) {
  for (bool matchCase : {false, true}) {
    RunCases({
        {"decomposed accents, composed page", u"De\u0301ce\u0300s", u"le D\u00E9c\u00E8s", matchCase, false,
         {{3, 8}}},
        {"composed accents, decomposed page", u"D\u00E9c\u00E8s", u"De\u0301ce\u0300s", matchCase, true, {{0, 7}}},
        {"polytonic Greek decomposed", u"\u03B1\u0313\u0301\u03B3\u03B3\u03B5\u03BB\u03BF\u03C2",
         u"\u1F04\u03B3\u03B3\u03B5\u03BB\u03BF\u03C2", matchCase, false, {{0, 7}}},
        {"marks in another order", u"e\u0302\u0323", u"\u1EC7", matchCase, false, {{0, 1}}},
        {"Hangul jamo against syllables", u"\u1112\u1161\u11AB\u1100\u1173\u11AF", u"\uD55C\uAE00", matchCase,
         false, {{0, 2}}},
        {"syllables against jamo", u"\uD55C\uAE00", u"\u1112\u1161\u11AB\u1100\u1173\u11AF", matchCase, false,
         {{0, 6}}},
        {"kana with a separate voicing mark", u"\u304B\u3099\u304E", u"\u304C\u304E", matchCase, false, {{0, 2}}},
        {"the spacing voicing mark", u"\u304C", u"\u304B\u309B", matchCase, false, {{0, 2}}},
        {"iota with tonos and with oxia", u"\u03AF", u"\u1F77", matchCase, false, {{0, 1}}},
        {"mathematical italic pi", u"\u03C0", u"x\U0001D70B", matchCase, false, {{1, 3}}},
        {"mathematical italic letters", u"km", u"\U0001D458\U0001D45A", matchCase, false, {{0, 4}}},
        {"full-width bracket", u"(a)", u"\uFF08a\uFF09", matchCase, false, {{0, 3}}},
        {"no-break space", u"a b", u"a\u00A0b", matchCase, false, {{0, 3}}},
        {"square of several letters", u"km", u"\u338F", matchCase, false, {}},
        {"a letter is no part of its accented form", u"e", u"\u00E9 e\u0301", matchCase, false, {}},
        {"a syllable is no part of a longer one", u"\uAC00", u"\uAC01", matchCase, false, {}},
        {"kana is no part of its voiced form", u"\u304B", u"\u304C\u304B\u3099", matchCase, false, {}},
        {"a hit may end in a mark", u"e\u0301", u"\u00E9", matchCase, false, {{0, 1}}},
    });
  }
}

// Every decomposition of the character database finds its character on a page, with and without
// match case, and the character finds its decomposition. The Arabic blocks keep their own
// equivalences, and the spacing voicing marks of kana stand for the combining ones.
TEST(TextSearchTest, NormalFormsAgreeWithTheCharacterDatabase) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) GTEST_SKIP() << "no UnicodeData.txt";
  const auto arabic = [](uint32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
           (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
  };
  int decompositions = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ';');) fields.push_back(f);
    if (fields.size() < 6 || fields[5].empty()) continue;
    const auto c = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
    if (arabic(c) || c == 0x309B || c == 0x309C) continue;
    std::vector<uint32_t> parts;
    std::stringstream d(fields[5]);
    for (std::string code; d >> code;)
      if (code[0] != '<') parts.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 16)));
    const std::u16string character = Utf16Of({c}), decomposed = Utf16Of(parts);
    const int end = static_cast<int>(decomposed.size()), one = static_cast<int>(character.size());
    for (bool matchCase : {false, true}) {
      EXPECT_EQ(Find(decomposed, character, matchCase, false), (Hits{{0, one}})) << fields[0] << " " << matchCase;
      // A hit leaves out the space that begins a spacing accent's decomposition.
      const int first = decomposed[0] == u' ' && end > 1 ? 1 : 0;
      EXPECT_EQ(Find(character, decomposed, matchCase, false), (Hits{{first, end}})) << fields[0] << " " << matchCase;
    }
    ++decompositions;
  }
  EXPECT_GT(decompositions, 4000);
}

// A word hyphenated at the end of a line matches whole, its hit covering both parts; a hyphen
// inside a line parts words as before.
TEST(TextSearchTest, AWordHyphenatedAtALineEndMatchesWhole) {
  for (bool matchCase : {false, true}) {
    RunCases({
        {"the word", u"efficiently", u"ef-\r\nficiently x", matchCase, false, {{0, 14}}},
        {"the word, whole", u"efficiently", u"ef-\r\nficiently x", matchCase, true, {{0, 14}}},
        {"a shorter word", u"efficient", u"ef-\r\nficiently", matchCase, false, {{0, 12}}},
        {"a soft hyphen", u"efficiently", u"ef\u00AD\r\nficiently", matchCase, false, {{0, 14}}},
        {"the hyphen character", u"efficiently", u"ef\u2010\r\nficiently", matchCase, false, {{0, 14}}},
        {"the parts alone", u"ef", u"ef-\r\nficiently", matchCase, false, {{0, 2}}},
        {"the part after", u"ficiently", u"ef-\r\nficiently", matchCase, false, {{5, 14}}},
        {"a hyphen of the pattern", u"well-known", u"well-\r\nknown", matchCase, false, {{0, 12}}},
        {"a hyphen inside a line", u"preand", u"pre- and", matchCase, false, {}},
        {"a hyphen without a line break", u"ab", u"a-b", matchCase, false, {}},
        {"a space in the pattern", u"a b", u"a-\r\nb", matchCase, false, {}},
        {"nothing after the line break", u"ab", u"a-\r\n", matchCase, false, {}},
    });
  }
  // In a paragraph's text a space, not a line break, joins its lines: the hyphen ends its line
  // when the next letter stands on another.
  CKLVSearchPage page;
  SetRecords(&page, u"ef- ficiently");
  for (int32_t k = 4; k < page.text.Count(); ++k) {
    CPDFTextChar& r = page.text.records[k];
    r.x0 -= 2000;
    r.x1 -= 2000;
    r.y0 -= 1200;
    r.y1 -= 1200;
  }
  ASSERT_EQ(CKLVSearchJob::FindMatches(&page, u"efficiently", 0, 1), 1);
  EXPECT_EQ(HitsOf(page), (Hits{{0, 13}}));
}

TEST(TextSearchTest, HitListGrowsPastItsFirstStep) {
  std::u16string text;
  Hits expected;
  for (int k = 0; k < 3 * CKLVSearchPage::kHitStep + 1; ++k) {
    expected.emplace_back(static_cast<int>(text.size()), static_cast<int>(text.size()) + 2);
    text += u"ab ";
  }
  EXPECT_EQ(Find(u"AB", text, false, true), expected);
}

TEST(TextSearchTest, EmptyOrOverlongPatternsEmptyTheList) {
  CKLVSearchPage page;
  SetRecords(&page, std::u16string(300, u'a'));
  const std::u16string longest(CKLVSearchJob::kPatternUnits - 1, u'a');
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, longest.c_str(), 0, 0), 1);
  EXPECT_EQ(HitsOf(page), (Hits{{0, CKLVSearchJob::kPatternUnits - 1}}));

  // A longer pattern than the field holds is refused rather than cut.
  const std::u16string overlong(CKLVSearchJob::kPatternUnits, u'a');
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, overlong.c_str(), 0, 0), 0);
  EXPECT_EQ(page.HitCount(), 0);

  // The longest pattern of ligatures reads as three times its units.
  SetRecords(&page, std::u16string(3 * (CKLVSearchJob::kPatternUnits - 1), u'f'));
  const std::u16string ligatures(CKLVSearchJob::kPatternUnits - 1, u'\uFB00');
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, ligatures.c_str(), 1, 0), 1);
  EXPECT_EQ(page.HitCount(), 1);
  const std::u16string wider(CKLVSearchJob::kPatternUnits - 1, u'\uFB03');
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, wider.c_str(), 1, 0), 1);
  EXPECT_EQ(page.HitCount(), 0);

  SetRecords(&page, std::u16string(300, u'a'));
  ASSERT_EQ(CKLVSearchJob::FindMatches(&page, u"a", 1, 0), 1);
  EXPECT_EQ(page.HitCount(), 300);
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, u"", 1, 0), 0);
  EXPECT_EQ(page.HitCount(), 0);
  EXPECT_EQ(CKLVSearchJob::FindMatches(&page, nullptr, 1, 0), 0);

  CKLVSearchPage empty;
  EXPECT_EQ(CKLVSearchJob::FindMatches(&empty, u"a", 0, 1), 1);
  EXPECT_EQ(empty.HitCount(), 0);
}

TEST(TextSearchTest, MatchAtGivesTheRecordAfterTheMatch) {
  CKLVSearchPage page;
  SetRecords(&page, u"xA\t\r\nby");
  const CPDFTextChar* r = page.text.records.Data();
  uint32_t* ab = KLVFoldPattern(u"a b", 0);
  uint32_t* a = KLVFoldPattern(u"a ", 0);
  ASSERT_TRUE(ab && a);
  EXPECT_EQ(KLVMatchAt(ab, r + 1, 6, 0), 5);
  EXPECT_EQ(KLVMatchAt(ab, r, 7, 0), -1);
  // Only the records it is given are read.
  EXPECT_EQ(KLVMatchAt(ab, r + 1, 3, 0), -1);
  EXPECT_EQ(KLVMatchAt(a, r + 1, 3, 0), 3);
  KLFree(ab);
  KLFree(a);
}

TEST(TextSearchTest, GetTextClampsItsRange) {
  CKLVSearchPage page;
  SetRecords(&page, u"abc");
  page.text.records[1].code = 0x10042;  // only the low 16 bits are text
  const struct {
    int first;
    int end;
    const char16_t* text;
  } cases[] = {{0, 3, u"aBc"},  {-5, 2, u"aB"},  {1, 99, u"Bc"},
               {2, 2, nullptr}, {3, 9, nullptr}, {2, 1, nullptr}};
  for (const auto& c : cases) {
    char16_t* text = page.GetText(c.first, c.end);
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.first << ".." << c.end;
    } else {
      ASSERT_NE(text, nullptr) << c.first << ".." << c.end;
      EXPECT_EQ(std::u16string(text), std::u16string(c.text)) << c.first << ".." << c.end;
    }
    KLFree(text);
  }
}

TEST(TextSearchTest, ArabicMarksAreLigaturesAndVowels) {
  EXPECT_FALSE(KLVHasArabicMarks(nullptr));
  EXPECT_FALSE(KLVHasArabicMarks(u""));
  EXPECT_FALSE(KLVHasArabicMarks(u"\u0628\u064A\u0653\uFEFD"));
  EXPECT_TRUE(KLVHasArabicMarks(u"\u0628\u064B"));
  EXPECT_TRUE(KLVHasArabicMarks(u"\u0652"));
  EXPECT_TRUE(KLVHasArabicMarks(u"ab\uFEF5"));
  EXPECT_TRUE(KLVHasArabicMarks(u"\uFEFC"));
}

// The Unicode character database names each presentation form's letter: every form of the
// letters in the tables finds its letter's row and matches the letter both ways, and the forms
// of lam, the alefs and the hamza carriers find no row.
TEST(TextSearchTest, FormRowsAgreeWithTheCharacterDatabase) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) GTEST_SKIP() << "no UnicodeData.txt";
  int forms = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ';');) fields.push_back(f);
    if (fields.size() < 6) continue;
    const auto form = static_cast<uint32_t>(std::stoul(fields[0], nullptr, 16));
    const bool inB = form >= 0xFE81 && form <= 0xFEF4;
    const bool inA = form >= 0xFB56 && form <= 0xFBFF;
    if (!inA && !inB) continue;
    std::stringstream d(fields[5]);
    std::string tag, base;
    d >> tag >> base;
    std::string rest;
    if (base.empty() || (d >> rest)) continue;  // ligatures decompose to several letters
    const auto letter = static_cast<uint32_t>(std::stoul(base, nullptr, 16));
    const KLVArabicForms* row = KLVArabicFormRow(form);
    const bool listed =
        inB ? ((letter >= 0x0628 && letter <= 0x063A) || (letter >= 0x0641 && letter <= 0x064A)) &&
                  letter != 0x0644
            : (letter == 0x067E || letter == 0x0686 || letter == 0x0698 || letter == 0x06A9 ||
               letter == 0x06AF || letter == 0x06C0 || letter == 0x06CC);
    if (!listed) {
      EXPECT_EQ(row, nullptr) << std::hex << form;
      continue;
    }
    ++forms;
    ASSERT_NE(row, nullptr) << std::hex << form;
    EXPECT_EQ(row->letter, letter) << std::hex << form;
    EXPECT_EQ(KLVArabicFormRow(letter), row) << std::hex << letter;
    EXPECT_EQ(KLVArabicEquivalent(letter, form, 0), 1) << std::hex << form;
    EXPECT_EQ(KLVArabicEquivalent(form, letter, 0), 1) << std::hex << form;
  }
  // 28 letters of Forms-B with 98 forms, 7 letters of Forms-A with 24.
  EXPECT_EQ(forms, 98 + 24);
}

}  // namespace
