// The standard-14 data against independent copies on the system: the widths against the
// metric-compatible URW base-35 AFM files, the built-in encodings against Ghostscript's encoding
// resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fonts/encodings.h"
#include "fonts/std_fonts.h"
#include "tests/support/test_support.h"

namespace {

const char kUrwDir[] = "/usr/share/fonts/type1/urw-base35/";

// The metric-compatible URW font of each standard-font record, in record order.
const struct {
  const char* standard;
  const char* urw;
} kFonts[kKLStdFontCount] = {
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Symbol", "StandardSymbolsPS"},
    {"Times-Roman", "NimbusRoman-Regular"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"ZapfDingbats", "D050000L"},
};

// Glyphs that URW drew with other advances than Adobe; Adobe's metrics are ours by definition.
// URW's fraction is wider and its summation a full-size operator; in the Times faces its
// relations are 1000 wide, Delta, lozenge, radical and partialdiff are redrawn, and the letters
// with a caron apostrophe (dcaron, lcaron, tcaron, italic Lcaron) are wider.
const struct {
  int32_t first, last;  // records
  const char* names;
} kKnownWidthDifferences[] = {
    {4, 7, "fraction summation"},
    {9, 12,
     "Delta dcaron greaterequal lcaron lessequal lozenge notequal partialdiff radical summation "
     "tcaron"},
    {12, 12, "Lcaron"},
};
// Adobe's names that the URW files lack: they have the accented letters but no lone comma accent.
const char* const kAbsentFromUrw[] = {"commaaccent"};

std::set<std::string> KnownWidthDifferences(int32_t record) {
  std::set<std::string> names;
  for (const auto& row : kKnownWidthDifferences) {
    if (record < row.first || record > row.last) continue;
    std::istringstream in(row.names);
    for (std::string n; in >> n;) names.insert(n);
  }
  return names;
}

struct Afm {
  std::string fontName;
  std::map<std::string, int32_t> widths;  // glyph name -> WX
};

// The FontName and the "C ...; WX w ; N name ;" rows of an AFM file.
bool ReadAfm(const std::string& path, Afm* afm) {
  const auto bytes = kltest::ReadFile(path);
  if (!bytes) return false;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("FontName ", 0) == 0) afm->fontName = line.substr(9);
    if (line.rfind("C ", 0) != 0) continue;
    std::string name;
    double wx = -1;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ';');) {
      std::istringstream f(field);
      std::string key;
      f >> key;
      if (key == "N") f >> name;
      if (key == "WX") f >> wx;
    }
    if (!name.empty() && wx >= 0) afm->widths[name] = static_cast<int32_t>(wx);
  }
  while (!afm->fontName.empty() && (afm->fontName.back() == '\r' || afm->fontName.back() == ' '))
    afm->fontName.pop_back();
  return !afm->widths.empty();
}

TEST(StdFontData, WidthsAgreeWithTheUrwMetrics) {
  if (!kltest::ReadFile(std::string(kUrwDir) + kFonts[0].urw + ".afm"))
    GTEST_SKIP() << "URW base-35 AFM files missing";
  for (int32_t record = 0; record < kKLStdFontCount; ++record) {
    SCOPED_TRACE(kFonts[record].standard);
    Afm afm;
    ASSERT_TRUE(ReadAfm(std::string(kUrwDir) + kFonts[record].urw + ".afm", &afm))
        << kFonts[record].urw;
    EXPECT_EQ(afm.fontName, kFonts[record].urw);
    const CPDFStdFont& font = g_KLStdFonts[record];
    const std::set<std::string> known = KnownWidthDifferences(record);
    // The Courier records give every name 600: all of URW's names are compared.
    std::vector<std::string> names;
    if (font.widths) {
      for (int32_t i = 0; i < font.widthCount; ++i) names.push_back(font.widths[i].name);
    } else {
      for (const auto& [name, w] : afm.widths) names.push_back(name);
    }
    int32_t shared = 0, differing = 0;
    std::string differences;
    for (const std::string& name : names) {
      const auto urw = afm.widths.find(name);
      if (urw == afm.widths.end()) {
        EXPECT_NE(std::find(std::begin(kAbsentFromUrw), std::end(kAbsentFromUrw), name),
                  std::end(kAbsentFromUrw))
            << name << " is not in " << kFonts[record].urw;
        continue;
      }
      ++shared;
      int32_t ours = 0;
      ASSERT_EQ(FindBase14Width(&font, name.c_str(), &ours), 1) << name;
      if (ours == urw->second) continue;
      ++differing;
      differences += " " + name;
      EXPECT_TRUE(known.count(name)) << name << ": ours " << ours << ", URW " << urw->second;
    }
    std::printf("%-22s %-24s %4d shared names, %2d differ%s\n", kFonts[record].standard,
                kFonts[record].urw, shared, differing, differences.c_str());
  }
}

// Ghostscript's encoding resources: "/Name" followed by the 256 names, some taken from another
// encoding as "Other first count getinterval aload pop".
class GsEncodings {
 public:
  explicit GsEncodings(std::string init) : init_(std::move(init)) {}

  // The 256 names of an encoding, "" for .notdef; empty when it cannot be read.
  std::vector<std::string> Get(const std::string& name, int depth = 0) {
    static const std::map<std::string, std::string> kFiles = {
        {"StandardEncoding", "gs_std_e.ps"},  {"ISOLatin1Encoding", "gs_il1_e.ps"},
        {"WinAnsiEncoding", "gs_wan_e.ps"},   {"MacRomanEncoding", "gs_mro_e.ps"},
        {"MacExpertEncoding", "gs_mex_e.ps"}, {"SymbolEncoding", "gs_sym_e.ps"},
        {"DingbatsEncoding", "gs_dbt_e.ps"},  {"ExpertEncoding", "../Encoding/ExpertEncoding"}};
    const auto file = kFiles.find(name);
    if (file == kFiles.end() || depth > 4) return {};
    const auto bytes = kltest::ReadFile(init_ + "/" + file->second);
    if (!bytes) return {};
    std::vector<std::string> tokens;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream in(line.substr(0, line.find('%')));
      for (std::string t; in >> t;) tokens.push_back(t);
    }
    auto at = std::find(tokens.begin(), tokens.end(), "/" + name);
    if (at == tokens.end()) return {};
    std::vector<std::string> names;
    for (++at; at != tokens.end() && names.size() < 256;) {
      if (*at == "[") {
        ++at;
      } else if ((*at)[0] == '/') {
        names.push_back(*at == "/.notdef" ? "" : at->substr(1));
        ++at;
      } else if (tokens.end() - at >= 6 && at[3] == "getinterval" && at[4] == "aload" &&
                 at[5] == "pop") {
        const std::vector<std::string> from = Get(*at, depth + 1);
        const size_t first = std::stoul(at[1]), count = std::stoul(at[2]);
        if (from.size() != 256 || first + count > 256) return {};
        names.insert(names.end(), from.begin() + first, from.begin() + first + count);
        at += 6;
      } else {
        return {};
      }
    }
    if (names.size() != 256) return {};
    return names;
  }

 private:
  std::string init_;
};

// The Resource/Init folder of the newest Ghostscript installed, or "".
std::string GhostscriptInit() {
  std::error_code ec;
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/ghostscript", ec)) {
    const std::string init = entry.path().string() + "/Resource/Init";
    if (std::filesystem::exists(init + "/gs_std_e.ps", ec)) found.push_back(init);
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.back();
}

// Codes where our tables differ from Ghostscript's on purpose.
const struct {
  KLEncodingTable table;
  int32_t code;
  const char* ours;  // null: no glyph
  const char* ghostscript;
} kEncodingExceptions[] = {
    // Our MacRoman is the Mac OS Roman character set: it keeps the glyphs that the PDF table
    // leaves out (math signs, Greek letters, the Apple logo), since Mac-made files use them.
    {g_KLMacRomanEncoding, 0xAD, "notequal", ""},
    {g_KLMacRomanEncoding, 0xB0, "infinity", ""},
    {g_KLMacRomanEncoding, 0xB2, "lessequal", ""},
    {g_KLMacRomanEncoding, 0xB3, "greaterequal", ""},
    {g_KLMacRomanEncoding, 0xB6, "partialdiff", ""},
    {g_KLMacRomanEncoding, 0xB7, "summation", ""},
    {g_KLMacRomanEncoding, 0xB8, "product", ""},
    {g_KLMacRomanEncoding, 0xB9, "pi", ""},
    {g_KLMacRomanEncoding, 0xBA, "integral", ""},
    {g_KLMacRomanEncoding, 0xBD, "Omega", ""},
    {g_KLMacRomanEncoding, 0xC3, "radical", ""},
    {g_KLMacRomanEncoding, 0xC5, "approxequal", ""},
    {g_KLMacRomanEncoding, 0xC6, "Delta", ""},
    {g_KLMacRomanEncoding, 0xD7, "lozenge", ""},
    {g_KLMacRomanEncoding, 0xF0, "apple", ""},
    // Our Symbol encoding is the font's original one, without the Euro added later at 0xA0; a
    // file reaches the Euro through Differences.
    {g_KLSymbolEncoding, 0xA0, nullptr, "Euro"},
};

TEST(StdFontData, EncodingsAgreeWithGhostscript) {
  const std::string init = GhostscriptInit();
  if (init.empty()) GTEST_SKIP() << "Ghostscript's encoding files missing";
  GsEncodings gs(init);
  const struct {
    const char* name;
    KLEncodingTable table;
  } tables[] = {
      {"StandardEncoding", g_KLStandardEncoding}, {"WinAnsiEncoding", g_KLWinAnsiEncoding},
      {"MacRomanEncoding", g_KLMacRomanEncoding}, {"MacExpertEncoding", g_KLMacExpertEncoding},
      {"SymbolEncoding", g_KLSymbolEncoding},     {"ExpertEncoding", g_KLExpertEncoding}};
  int32_t exceptionsUsed = 0;
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    const std::vector<std::string> theirs = gs.Get(t.name);
    ASSERT_EQ(theirs.size(), 256u) << "cannot read " << t.name << " in " << init;
    int32_t names = 0, excepted = 0;
    for (int32_t code = 0; code < 256; ++code) {
      const std::string ours = t.table[code] ? t.table[code] : "";
      names += !ours.empty();
      const auto* exception =
          std::find_if(std::begin(kEncodingExceptions), std::end(kEncodingExceptions),
                       [&](const auto& e) { return e.table == t.table && e.code == code; });
      if (exception != std::end(kEncodingExceptions)) {
        // The exception must still describe both sides, or it hides nothing and goes.
        EXPECT_EQ(ours, exception->ours ? exception->ours : "") << std::hex << "code 0x" << code;
        EXPECT_EQ(theirs[code], exception->ghostscript) << std::hex << "code 0x" << code;
        ++excepted;
        continue;
      }
      EXPECT_EQ(ours, theirs[code]) << std::hex << "code 0x" << code;
    }
    exceptionsUsed += excepted;
    std::printf("%-18s %3d names, %2d deliberate differences\n", t.name, names, excepted);
  }
  EXPECT_EQ(exceptionsUsed, static_cast<int32_t>(std::size(kEncodingExceptions)));
}

// The ZapfDingbats record's encoding is Ghostscript's Dingbats encoding (the font's AFM also
// encodes its 14 extra ornaments at 128 to 141, which that encoding leaves out), and every name of
// it has a width.
TEST(StdFontData, DingbatsEncodingNamesHaveWidths) {
  const std::string init = GhostscriptInit();
  if (init.empty()) GTEST_SKIP() << "Ghostscript's encoding files missing";
  const std::vector<std::string> dingbats = GsEncodings(init).Get("DingbatsEncoding");
  ASSERT_EQ(dingbats.size(), 256u);
  int32_t names = 0;
  for (int32_t code = 0; code < 256; ++code) {
    const char* ours = g_KLStdFonts[kKLStdZapfDingbats].encoding[code];
    if (code < 128 || code > 141) {
      EXPECT_EQ(ours ? ours : "", dingbats[code]) << "code " << code;
    }
    if (dingbats[code].empty()) continue;
    ++names;
    int32_t width = 0;
    EXPECT_EQ(FindBase14Width(&g_KLStdFonts[kKLStdZapfDingbats], dingbats[code].c_str(), &width), 1)
        << dingbats[code];
    EXPECT_GT(width, 0) << dingbats[code];
  }
  EXPECT_EQ(names, 188);
  std::printf("DingbatsEncoding   %3d names, all with a ZapfDingbats width\n", names);
}

}  // namespace
