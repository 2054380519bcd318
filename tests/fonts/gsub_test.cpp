#include "fonts/gsub.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Glyphs = std::vector<uint16_t>;

void GsubPut16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void GsubPut32(Bytes& b, uint32_t v) {
  GsubPut16(b, v >> 16);
  GsubPut16(b, v & 0xFFFF);
}
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Coverage(const Glyphs& glyphs) {
  Bytes b;
  GsubPut16(b, 1);
  GsubPut16(b, static_cast<uint32_t>(glyphs.size()));
  for (uint16_t g : glyphs) GsubPut16(b, g);
  return b;
}

Bytes CoverageRange(uint16_t start, uint16_t end) {
  Bytes b;
  GsubPut16(b, 2);
  GsubPut16(b, 1);
  GsubPut16(b, start);
  GsubPut16(b, end);
  GsubPut16(b, 0);
  return b;
}

Bytes Single1(const Glyphs& covered, int16_t delta) {
  Bytes b;
  GsubPut16(b, 1);
  GsubPut16(b, 6);
  GsubPut16(b, static_cast<uint16_t>(delta));
  Append(b, Coverage(covered));
  return b;
}

Bytes Single2(const Glyphs& covered, const Glyphs& substitutes) {
  Bytes b;
  GsubPut16(b, 2);
  GsubPut16(b, static_cast<uint32_t>(6 + 2 * substitutes.size()));
  GsubPut16(b, static_cast<uint32_t>(substitutes.size()));
  for (uint16_t g : substitutes) GsubPut16(b, g);
  Append(b, Coverage(covered));
  return b;
}

Bytes Multiple(const Glyphs& covered, const std::vector<Glyphs>& sequences) {
  Bytes b, tail;
  const uint32_t head = static_cast<uint32_t>(6 + 2 * sequences.size());
  GsubPut16(b, 1);
  GsubPut16(b, head);
  GsubPut16(b, static_cast<uint32_t>(sequences.size()));
  Bytes cover = Coverage(covered);
  uint32_t at = head + static_cast<uint32_t>(cover.size());
  for (const Glyphs& s : sequences) {
    GsubPut16(b, at);
    GsubPut16(tail, static_cast<uint32_t>(s.size()));
    for (uint16_t g : s) GsubPut16(tail, g);
    at += static_cast<uint32_t>(2 + 2 * s.size());
  }
  Append(b, cover);
  Append(b, tail);
  return b;
}

// One ligature set per first glyph; each ligature is {result, second component, ...}.
Bytes Ligature(const Glyphs& firsts, const std::vector<std::vector<Glyphs>>& sets) {
  Bytes b, tail;
  const uint32_t head = static_cast<uint32_t>(6 + 2 * sets.size());
  GsubPut16(b, 1);
  GsubPut16(b, head);
  GsubPut16(b, static_cast<uint32_t>(sets.size()));
  Bytes cover = Coverage(firsts);
  uint32_t at = head + static_cast<uint32_t>(cover.size());
  for (const auto& set : sets) {
    GsubPut16(b, at);
    Bytes s;
    GsubPut16(s, static_cast<uint32_t>(set.size()));
    uint32_t ligAt = static_cast<uint32_t>(2 + 2 * set.size());
    Bytes ligs;
    for (const Glyphs& lig : set) {
      GsubPut16(s, ligAt);
      GsubPut16(ligs, lig[0]);
      GsubPut16(ligs, static_cast<uint32_t>(lig.size()));  // components: the first glyph and the rest
      for (size_t i = 1; i < lig.size(); ++i) GsubPut16(ligs, lig[i]);
      ligAt += static_cast<uint32_t>(2 + 2 * lig.size());
    }
    Append(s, ligs);
    Append(tail, s);
    at += static_cast<uint32_t>(s.size());
  }
  Append(b, cover);
  Append(b, tail);
  return b;
}

// Chained context of format 3: one coverage per position, then {sequence index, lookup index}.
Bytes Chain3(const std::vector<Glyphs>& backtrack, const std::vector<Glyphs>& input,
             const std::vector<Glyphs>& lookahead, const std::vector<std::pair<int, int>>& records) {
  Bytes b;
  const size_t head = 2 + 2 + 2 * backtrack.size() + 2 + 2 * input.size() + 2 +
                      2 * lookahead.size() + 2 + 4 * records.size();
  std::vector<Bytes> covers;
  GsubPut16(b, 3);
  uint32_t at = static_cast<uint32_t>(head);
  for (const auto* group : {&backtrack, &input, &lookahead}) {
    GsubPut16(b, static_cast<uint32_t>(group->size()));
    for (const Glyphs& g : *group) {
      covers.push_back(Coverage(g));
      GsubPut16(b, at);
      at += static_cast<uint32_t>(covers.back().size());
    }
  }
  GsubPut16(b, static_cast<uint32_t>(records.size()));
  for (const auto& [seq, lookup] : records) {
    GsubPut16(b, seq);
    GsubPut16(b, lookup);
  }
  for (const Bytes& c : covers) Append(b, c);
  return b;
}

// Chained context of format 1: rules for the glyphs of the coverage, each {backtrack, input
// from the second glyph, lookahead, records}.
struct Rule {
  Glyphs backtrack, input, lookahead;
  std::vector<std::pair<int, int>> records;
};
Bytes Chain1(const Glyphs& covered, const std::vector<std::vector<Rule>>& sets) {
  Bytes b, tail;
  const uint32_t head = static_cast<uint32_t>(6 + 2 * sets.size());
  Bytes cover = Coverage(covered);
  GsubPut16(b, 1);
  GsubPut16(b, head);
  GsubPut16(b, static_cast<uint32_t>(sets.size()));
  uint32_t at = head + static_cast<uint32_t>(cover.size());
  for (const auto& set : sets) {
    GsubPut16(b, at);
    Bytes s, rules;
    GsubPut16(s, static_cast<uint32_t>(set.size()));
    uint32_t ruleAt = static_cast<uint32_t>(2 + 2 * set.size());
    for (const Rule& r : set) {
      GsubPut16(s, ruleAt);
      Bytes rule;
      GsubPut16(rule, static_cast<uint32_t>(r.backtrack.size()));
      for (uint16_t g : r.backtrack) GsubPut16(rule, g);
      GsubPut16(rule, static_cast<uint32_t>(r.input.size() + 1));
      for (uint16_t g : r.input) GsubPut16(rule, g);
      GsubPut16(rule, static_cast<uint32_t>(r.lookahead.size()));
      for (uint16_t g : r.lookahead) GsubPut16(rule, g);
      GsubPut16(rule, static_cast<uint32_t>(r.records.size()));
      for (const auto& [seq, lookup] : r.records) {
        GsubPut16(rule, seq);
        GsubPut16(rule, lookup);
      }
      Append(rules, rule);
      ruleAt += static_cast<uint32_t>(rule.size());
    }
    Append(s, rules);
    Append(tail, s);
    at += static_cast<uint32_t>(s.size());
  }
  Append(b, cover);
  Append(b, tail);
  return b;
}

Bytes Extension(uint16_t innerType, const Bytes& inner) {
  Bytes b;
  GsubPut16(b, 1);
  GsubPut16(b, innerType);
  GsubPut32(b, 8);
  Append(b, inner);
  return b;
}

struct LookupSpec {
  uint16_t type;
  std::vector<Bytes> subtables;
};

// A whole GSUB table: features (tag, lookup indices) and lookups.
Bytes Table(const std::vector<std::pair<std::string, std::vector<int>>>& features,
            const std::vector<LookupSpec>& lookups) {
  Bytes features_;
  GsubPut16(features_, static_cast<uint32_t>(features.size()));
  uint32_t at = static_cast<uint32_t>(2 + 6 * features.size());
  Bytes bodies;
  for (const auto& [tag, indices] : features) {
    GsubPut32(features_, CKLGsub::Tag(tag[0], tag[1], tag[2], tag[3]));
    GsubPut16(features_, at + static_cast<uint32_t>(bodies.size()));
    GsubPut16(bodies, 0);
    GsubPut16(bodies, static_cast<uint32_t>(indices.size()));
    for (int i : indices) GsubPut16(bodies, i);
  }
  Append(features_, bodies);
  Bytes lookups_;
  GsubPut16(lookups_, static_cast<uint32_t>(lookups.size()));
  Bytes lookupBodies;
  const uint32_t first = static_cast<uint32_t>(2 + 2 * lookups.size());
  for (const LookupSpec& l : lookups) {
    GsubPut16(lookups_, first + static_cast<uint32_t>(lookupBodies.size()));
    Bytes body;
    GsubPut16(body, l.type);
    GsubPut16(body, 0);
    GsubPut16(body, static_cast<uint32_t>(l.subtables.size()));
    uint32_t subAt = static_cast<uint32_t>(6 + 2 * l.subtables.size());
    for (const Bytes& s : l.subtables) {
      GsubPut16(body, subAt);
      subAt += static_cast<uint32_t>(s.size());
    }
    for (const Bytes& s : l.subtables) Append(body, s);
    Append(lookupBodies, body);
  }
  Append(lookups_, lookupBodies);
  Bytes t;
  GsubPut32(t, 0x00010000);
  GsubPut16(t, 0);                                         // no script list
  GsubPut16(t, 10);                                        // feature list
  GsubPut16(t, static_cast<uint32_t>(10 + features_.size()));  // lookup list
  Append(t, features_);
  Append(t, lookups_);
  return t;
}

constexpr uint32_t kVert = CKLGsub::Tag('v', 'e', 'r', 't');
constexpr uint32_t kLiga = CKLGsub::Tag('l', 'i', 'g', 'a');
constexpr uint32_t kCalt = CKLGsub::Tag('c', 'a', 'l', 't');

TEST(Gsub, SingleAndMultipleSubstitutionsByFeature) {
  const Bytes t = Table({{"vert", {0, 1}}, {"liga", {2}}, {"vert", {3, 4}}, {"smcp", {5}}},
                        {{1, {Single1({10, 11}, 100), Single2({10, 12}, {500, 501})}},
                         {2, {Multiple({20}, {{200, 201}, {}})}},
                         {4, {Ligature({30}, {{{300, 31}}})}},
                         {7, {Extension(1, Single2({40}, {400}))}},
                         {7, {Extension(7, Extension(1, Single2({41}, {401})))}},
                         {1, {Single2({50}, {0})}}});
  CKLGsub gsub;
  ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
  EXPECT_EQ(gsub.version, 0x00010000u);
  struct Case {
    uint16_t glyph;
    uint32_t tag;
    uint16_t expected;
  } cases[] = {
      {10, kVert, 110},  // the first subtable gives it
      {12, kVert, 501},  // only the second covers it
      {11, kVert, 111},
      {20, kVert, 200},  // a multiple substitution gives its first glyph
      {40, kVert, 400},  // through an extension (the second feature record with the tag)
      {41, kVert, 0},    // an extension inside an extension is not followed
      {30, kVert, 0},    // ligatures are not single substitutions
      {13, kVert, 0},
      {0, kVert, 0},
      {10, kLiga, 0},
      {50, CKLGsub::Tag('s', 'm', 'c', 'p'), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gsub.SubstituteByFeature(c.glyph, c.tag), c.expected) << c.glyph;
  }
  EXPECT_EQ(gsub.SubstituteSingle(1, 20), 200);
  EXPECT_EQ(gsub.SubstituteSingle(9, 20), 0);
}

TEST(Gsub, LigaturesConsumeTheirComponents) {
  // f = 1, i = 2, l = 3; fi = 10, ffi = 11, fl = 12; a ligature of glyph 0 ends its set.
  const Bytes t = Table({{"liga", {0}}},
                        {{4, {Ligature({1, 5}, {{{11, 1, 2}, {10, 2}, {12, 3}}, {{0, 6}, {13, 6}}})}}});
  CKLGsub gsub;
  ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
  struct Case {
    Glyphs glyphs;
    uint16_t expected;
    int32_t consumed;
  } cases[] = {
      {{1, 2}, 10, 2},     {{1, 1, 2}, 11, 3}, {{1, 3, 9}, 12, 2}, {{1}, 0, 0},
      {{1, 1}, 0, 0},      {{2, 1}, 0, 0},     {{5, 6}, 0, 0},     {{1, 0, 2}, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t consumed = -1;
    EXPECT_EQ(gsub.ApplyLookup(0, c.glyphs.data(), static_cast<int32_t>(c.glyphs.size()), &consumed),
              c.expected);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(Gsub, ChainedRulesMatchInContext) {
  // Lookup 0 substitutes 5 -> 50 and 6 -> 60; lookup 1 is a chained rule of format 3: glyph 5
  // after 4 and before 6 becomes 50, and the 6 becomes 60. Lookup 2 is a rule of format 1.
  const Bytes t = Table(
      {{"calt", {1}}, {"rlig", {2}}},
      {{1, {Single2({5, 6, 7}, {50, 60, 70})}},
       {6, {Chain3({{4}}, {{5}, {6}}, {{8}}, {{0, 0}, {1, 0}})}},
       {6, {Chain1({7}, {{Rule{{4}, {}, {}, {{0, 0}}}, Rule{{}, {8}, {}, {{0, 0}, {1, 0}}}}})}}});
  CKLGsub gsub;
  ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
  struct Case {
    Glyphs glyphs;
    int32_t at;
    uint32_t tag;
    bool matched;
    Glyphs after;
  } cases[] = {
      {{4, 5, 6, 8}, 1, kCalt, true, {4, 50, 60, 8}},
      {{5, 6, 8}, 0, kCalt, false, {5, 6, 8}},        // no glyph before
      {{4, 5, 6}, 1, kCalt, false, {4, 5, 6}},        // no lookahead glyph
      {{3, 5, 6, 8}, 1, kCalt, false, {3, 5, 6, 8}},  // wrong backtrack
      {{4, 7}, 1, CKLGsub::Tag('r', 'l', 'i', 'g'), true, {4, 70}},
      {{7, 8}, 0, CKLGsub::Tag('r', 'l', 'i', 'g'), true, {70, 8}},
      {{9, 7}, 1, CKLGsub::Tag('r', 'l', 'i', 'g'), false, {9, 7}},
  };
  for (const Case& c : cases) {
    Glyphs g = c.glyphs;
    const int32_t after = static_cast<int32_t>(g.size()) - c.at - 1;
    EXPECT_EQ(gsub.SubstituteChained(g.data() + c.at, c.at, after, c.tag), c.matched);
    EXPECT_EQ(g, c.after);
  }
}

// Every cut of a table loads or not without reading outside it, and substitutes what it still
// holds or nothing.
TEST(Gsub, TruncatedAndDamagedTables) {
  const Bytes t = Table({{"vert", {0}}, {"liga", {1}}, {"calt", {2}}},
                        {{1, {Single2({10}, {100})}},
                         {4, {Ligature({1}, {{{10, 2}}})}},
                         {6, {Chain3({{4}}, {{5}}, {}, {{0, 0}})}}});
  for (size_t n = 0; n <= t.size(); ++n) {
    CKLGsub gsub;
    Bytes cut(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    gsub.LoadBytes(cut.data(), static_cast<int64_t>(cut.size()));
    const uint16_t v = gsub.SubstituteByFeature(10, kVert);
    EXPECT_TRUE(v == 0 || v == 100);
    Glyphs g = {1, 2};
    int32_t consumed = 0;
    gsub.ApplyLookup(1, g.data(), 2, &consumed);
    Glyphs c = {4, 5};
    gsub.SubstituteChained(c.data() + 1, 1, 0, kCalt);
  }
  // Offsets and counts that point far beyond the table.
  Bytes damaged = t;
  for (size_t i = 10; i < damaged.size(); i += 7) damaged[i] = 0xFF;
  CKLGsub gsub;
  gsub.LoadBytes(damaged.data(), static_cast<int64_t>(damaged.size()));
  EXPECT_EQ(gsub.SubstituteByFeature(0, kVert), 0);
  gsub.SubstituteByFeature(10, kVert);
}

// Lookups that all share one subtable array, whose subtables all share one large coverage: a
// query for a glyph that nothing covers gives up instead of walking the same bytes for ever.
TEST(Gsub, SharedRecordsDoNotMultiplyTheWork) {
  const uint32_t n = 2000, glyphs = 10000;
  Bytes t;
  GsubPut32(t, 0x00010000);
  GsubPut16(t, 0);
  GsubPut16(t, 10);
  const uint32_t lookupList = 10 + 2 + 6 + 4 + 2 * n;
  GsubPut16(t, lookupList);
  GsubPut16(t, 1);  // feature list: one "vert" feature naming every lookup
  GsubPut32(t, kVert);
  GsubPut16(t, 8);
  GsubPut16(t, 0);
  GsubPut16(t, n);
  for (uint32_t i = 0; i < n; ++i) GsubPut16(t, i);
  GsubPut16(t, n);  // lookup list: every offset names the same lookup
  for (uint32_t i = 0; i < n; ++i) GsubPut16(t, 2 + 2 * n);
  GsubPut16(t, 1);  // the lookup: every subtable offset names the same subtable
  GsubPut16(t, 0);
  GsubPut16(t, n);
  for (uint32_t i = 0; i < n; ++i) GsubPut16(t, 6 + 2 * n);
  GsubPut16(t, 2);  // the subtable: glyph 5 (first of a large coverage) becomes 500
  GsubPut16(t, 8);
  GsubPut16(t, 1);
  GsubPut16(t, 500);
  GsubPut16(t, 1);
  GsubPut16(t, glyphs);
  GsubPut16(t, 5);
  for (uint32_t g = 1; g < glyphs; ++g) GsubPut16(t, 1000 + g);
  CKLGsub gsub;
  ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
  EXPECT_EQ(gsub.SubstituteByFeature(5, kVert), 500);
  EXPECT_EQ(gsub.SubstituteByFeature(20000, kVert), 0);
  EXPECT_EQ(gsub.SubstituteByFeature(5, kVert), 500);  // each query has its own budget
  Glyphs g = {20000, 1};
  int32_t consumed = 0;
  EXPECT_EQ(gsub.ApplyLookup(0, g.data(), 2, &consumed), 0);
}

struct Range {
  uint16_t start, end, value;
};

Bytes RangeRecords(uint16_t format, const std::vector<Range>& ranges) {
  Bytes b;
  GsubPut16(b, format);
  GsubPut16(b, static_cast<uint32_t>(ranges.size()));
  for (const Range& r : ranges) {
    GsubPut16(b, r.start);
    GsubPut16(b, r.end);
    GsubPut16(b, r.value);
  }
  return b;
}

// A lookup named again by a later feature record of the tag (as fonts name theirs under every
// script) answers as it did the first time, and the lookups after it are still tried in order.
TEST(Gsub, LookupsNamedUnderSeveralRecords) {
  const Bytes t = Table({{"vert", {1}}, {"liga", {0}}, {"vert", {1, 0, 1}}, {"vert", {2, 0}}},
                        {{1, {Single2({20}, {21})}}, {1, {Single2({10}, {11})}}, {1, {Single2({10, 30}, {99, 31})}}});
  CKLGsub gsub;
  ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
  EXPECT_EQ(gsub.SubstituteByFeature(10, kVert), 11);
  EXPECT_EQ(gsub.SubstituteByFeature(20, kVert), 21);
  EXPECT_EQ(gsub.SubstituteByFeature(30, kVert), 31);
  EXPECT_EQ(gsub.SubstituteByFeature(20, kLiga), 21);
  EXPECT_EQ(gsub.SubstituteByFeature(10, kLiga), 0);
  EXPECT_EQ(gsub.SubstituteByFeature(30, kCalt), 0);
}

// Long coverages are searched by bisection when they rise, from the start otherwise: either way
// the answer is that of the first entry holding the glyph.
TEST(Gsub, LongCoveragesInAnyOrder) {
  Glyphs rising, falling, repeated;
  for (uint16_t g = 10; g < 400; g += 3) rising.push_back(g);
  falling.assign(rising.rbegin(), rising.rend());
  repeated = rising;
  repeated.insert(repeated.begin() + 20, 100);  // 100 first at 20, again at 31
  std::vector<Range> ranges, overlapping, reversed;
  for (uint16_t k = 0; k < 20; ++k) ranges.push_back({static_cast<uint16_t>(100 + 10 * k), static_cast<uint16_t>(104 + 10 * k), static_cast<uint16_t>(5 * k)});
  overlapping = ranges;
  overlapping[3] = {100, 300, 7};    // holds glyphs that later ranges hold too
  reversed = ranges;
  reversed[5] = {160, 150, 9};       // holds nothing
  const Bytes base = Table({{"vert", {0}}}, {{1, {Single1({}, 0)}}});
  struct Case {
    Bytes coverage;
    std::vector<std::pair<uint16_t, int32_t>> expected;  // glyph, coverage index
  };
  const Case cases[] = {
      {Coverage(rising), {{10, 0}, {13, 1}, {397, 129}, {11, -1}, {9, -1}, {400, -1}, {0, -1}}},
      {Coverage(falling), {{397, 0}, {10, 129}, {100, 99}, {11, -1}}},
      {Coverage(repeated), {{100, 20}, {103, 32}, {97, 30}}},
      {RangeRecords(2, ranges), {{100, 0}, {104, 4}, {105, -1}, {99, -1}, {294, 99}, {295, -1}, {150, 25}}},
      {RangeRecords(2, overlapping), {{140, 7 + 40}, {100, 0}, {295, 7 + 195}, {300, 7 + 200}}},
      {RangeRecords(2, reversed), {{150, -1}, {155, -1}, {160, 30}, {170, 35}}},
  };
  for (const Case& c : cases) {
    Bytes t = base;
    const uint32_t at = static_cast<uint32_t>(t.size());
    Append(t, c.coverage);
    CKLGsub gsub;
    ASSERT_TRUE(gsub.LoadBytes(t.data(), static_cast<int64_t>(t.size())));
    for (int pass = 0; pass < 2; ++pass) {  // the second pass finds the order already known
      for (const auto& [glyph, index] : c.expected) EXPECT_EQ(gsub.CoverageIndex(at, glyph), index) << glyph;
    }
  }
}

TEST(Gsub, CoverageFormats) {
  const Bytes t = Table({{"vert", {0}}}, {{1, {Single1({}, 0)}}});
  const Bytes range = CoverageRange(100, 120);
  Bytes withRange = t;
  const uint32_t at = static_cast<uint32_t>(withRange.size());
  Append(withRange, range);
  CKLGsub r;
  ASSERT_TRUE(r.LoadBytes(withRange.data(), static_cast<int64_t>(withRange.size())));
  EXPECT_EQ(r.CoverageIndex(at, 100), 0);
  EXPECT_EQ(r.CoverageIndex(at, 110), 10);
  EXPECT_EQ(r.CoverageIndex(at, 121), -1);
  EXPECT_EQ(r.CoverageIndex(at + 1, 110), -1);  // not a coverage format
}

}  // namespace
