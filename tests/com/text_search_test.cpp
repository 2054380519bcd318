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

TEST(TextSearchTest, CaseFoldingFollowsItsTables) {
  RunCases({
      {"ASCII upper pattern", u"ABC", u"xabcx", false, false, {{1, 4}}},
      {"ASCII lower pattern", u"abc", u"ABC", false, false, {{0, 3}}},
      {"ASCII mixed", u"aBc", u"AbC", false, false, {{0, 3}}},
      {"no folding beyond the letters", u"@[", u"`{", false, false, {}},
      {"dotted capital I to dotless i", u"\u0130", u"\u0131", false, false, {{0, 1}}},
      {"dotless i to dotted capital I", u"\u0131", u"\u0130", false, false, {{0, 1}}},
      {"dotted capital I is no i", u"\u0130", u"iI", false, false, {}},
      {"I is no dotless i", u"I", u"\u0131\u0130", false, false, {}},
      {"U+01C4 only itself", u"\u01C4", u"\u01C5\u01C6\u01C4", false, false, {{2, 3}}},
      {"Cyrillic upper", u"\u0410\u042F", u"\u0430\u044F", false, false, {{0, 2}}},
      {"Cyrillic lower", u"\u0430\u044F", u"\u0410\u042F", false, false, {{0, 2}}},
      {"Cyrillic I", u"\u0406", u"\u0456", false, false, {{0, 1}}},
      {"Cyrillic i", u"\u0456", u"\u0406", false, false, {{0, 1}}},
      {"yat, fita, izhitsa", u"\u0463\u0472\u0475", u"\u0462\u0473\u0474", false, false, {{0, 3}}},
      {"other Cyrillic pairs stay apart", u"\u0400", u"\u0450", false, false, {}},
      {"Latin-1 upper", u"\u00C9", u"\u00E9", false, false, {{0, 1}}},
      {"Latin-1 lower", u"\u00FC", u"\u00DC", false, false, {{0, 1}}},
      {"Latin Extended even", u"\u0100\u0106", u"\u0101\u0107", false, false, {{0, 2}}},
      {"Latin Extended odd", u"\u0101\u0107", u"\u0100\u0106", false, false, {{0, 2}}},
      {"odd-first stretch", u"\u0139\u0148", u"\u013A\u0147", false, false, {{0, 2}}},
      {"odd-first stretch, no wrong neighbour", u"\u0139", u"\u0138", false, false, {}},
      {"eng", u"\u014A", u"\u014B", false, false, {{0, 1}}},
      {"Latin Extended-B", u"\u0200", u"\u0201", false, false, {{0, 1}}},
      // Neighbours that are not each other's case stay apart.
      {"multiplication and division signs", u"\u00D7\u00F7", u"\u00F7\u00D7", false, false, {}},
      {"sharp s and y with diaeresis", u"\u00DF", u"\u00FF", false, false, {}},
      {"y with diaeresis and sharp s", u"\u00FF", u"\u00DF", false, false, {}},
      {"Z with acute, dot above, caron", u"\u0179\u017B\u017D", u"\u017A\u017C\u017E", false, false, {{0, 3}}},
      {"Z with caron is no z with dot above", u"\u017D", u"\u017C", false, false, {}},
      {"y with diaeresis before the odd stretch", u"\u0178", u"\u0179", false, false, {}},
      {"Latin Extended-B end", u"\u024E", u"\u024F", false, false, {{0, 1}}},
      {"IPA letters have no case", u"\u0250", u"\u0251", false, false, {}},
      {"IPA letters, the other way", u"\u0253", u"\u0252", false, false, {}},
      {"match case: ASCII", u"ABC", u"abc ABC", true, false, {{4, 7}}},
      {"match case: Latin-1", u"\u00C9", u"\u00E9", true, false, {}},
      {"match case: Cyrillic", u"\u0406", u"\u0456\u0406", true, false, {{1, 2}}},
  });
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
      {"full-width punctuation stays", u"\uFF01", u"a!b", false, false, {}},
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
  EXPECT_EQ(KLVMatchAt(u"a b", r + 1, 6), 5);
  EXPECT_EQ(KLVMatchAt(u"a b", r, 7), -1);
  // Only the records it is given are read.
  EXPECT_EQ(KLVMatchAt(u"a b", r + 1, 3), -1);
  EXPECT_EQ(KLVMatchAt(u"a ", r + 1, 3), 3);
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
