// PDF/A files written by Ghostscript: the identification in their XMP metadata and the colour
// space of their output intent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/pdf_doc.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/file_store_util.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

namespace fs = std::filesystem;

// The rectangle is filled in RGB, so the CMYK and Gray strategies have a colour to convert.
const char kPage[] =
    "%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (PDF/A) show\n"
    "0.2 0.4 0.6 setrgbcolor 72 600 200 50 rectfill showpage\n";

// Ghostscript's own file under its data directory, or empty.
std::string GhostscriptFile(const std::string& relative) {
  std::error_code ec;
  // Each entry under the directory is tried and the first that holds the file wins. With `ec`
  // given, a directory that cannot be opened yields no entries instead of an exception, and the
  // result is empty.
  for (const auto& entry : fs::directory_iterator("/usr/share/ghostscript", ec)) {
    const fs::path candidate = entry.path() / relative;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  return {};
}

// Writes a one-page PDF/A file of that part; with a profile, its definition file gives the file
// an output intent made from it. Empty when Ghostscript fails.
std::string MakePDFA(int part, const std::string& strategy, const std::string& profile) {
  const std::string dir = TempDir();
  const std::string input = dir + "/page.ps";
  const std::string output = dir + "/pdfa.pdf";
  if (!WriteFile(input, std::string(kPage))) return {};
  std::vector<std::string> argv = {"gs",
                                   "-q",
                                   "-dSAFER",
                                   "-dPDFA=" + std::to_string(part),
                                   "-dBATCH",
                                   "-dNOPAUSE",
                                   "-sDEVICE=pdfwrite",
                                   "-dPDFACompatibilityPolicy=1",
                                   "-sColorConversionStrategy=" + strategy,
                                   "-sOutputFile=" + output};
  if (!profile.empty()) {
    const std::string def = GhostscriptFile("lib/PDFA_def.ps");
    auto text = def.empty() ? std::nullopt : ReadFile(def);
    if (!text) return {};
    std::string ps(text->begin(), text->end());
    const std::string setting = "/ICCProfile (srgb.icc)";
    // The setting must stand in the definition file exactly like this. If it does not, the result
    // is empty, so a file is never made with a profile other than the one asked for.
    const size_t at = ps.find(setting);
    if (at == std::string::npos) return {};
    ps.replace(at, setting.size(), "/ICCProfile (" + profile + ")");
    const std::string defPath = dir + "/pdfa_def.ps";
    if (!WriteFile(defPath, ps)) return {};
    // Under -dSAFER Ghostscript refuses to read files it was not given leave for, and the profile
    // is opened from inside the PostScript. The definition file goes ahead of the page because
    // inputs run in the order given.
    argv.push_back("--permit-file-read=" + profile);
    argv.push_back(defPath);
  }
  argv.push_back(input);
  if (RunTool(argv, 60).exitCode != 0) return {};
  return output;
}

class GhostscriptPDFA : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!HaveTool("gs")) GTEST_SKIP() << "no Ghostscript";
  }
};

TEST_F(GhostscriptPDFA, PartTwoConformanceB) {
  // No profile is passed, so no definition file runs.
  const std::string path = MakePDFA(2, "RGB", "");
  ASSERT_FALSE(path.empty());
  FileStore doc(*ReadFile(path));
  ASSERT_TRUE(doc.LoadCatalog());
  doc.store.LoadPDFAId(doc.catalog.dict);
  // Part 2 and conformance B: "2B".
  EXPECT_EQ(doc.store.flags & CPDFParser::kFlagPDFAPart, 0x200);
  // The part is held from bit 8 and the level from bit 12: 2 << 8 is 0x200, and B, the second
  // level after A, gives 2 << 12, 0x2000.
  EXPECT_EQ(doc.store.flags & CPDFParser::kFlagPDFAConformance, 0x2000);
  // A candidate needs part 1 and a known intent colour space; this is part 2, and no intents were
  // loaded.
  EXPECT_FALSE(doc.store.IsPDFAOutputCandidate());

  // The document reads it while loading its catalog.
  std::vector<uint8_t> bytes = *ReadFile(path);
  CKLStreamMemFix source(bytes.data(), static_cast<int32_t>(bytes.size()));
  CPDFDoc document;
  ASSERT_EQ(document.Open(&source, nullptr, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  ASSERT_EQ(document.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  // LoadPDFAId is not called here, so LoadCatalog must have set both fields: 0x200 | 0x2000.
  EXPECT_EQ(document.store.flags & (CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance),
            0x2200);
}

TEST_F(GhostscriptPDFA, OutputIntentProfiles) {
  struct Case {
    const char* strategy;
    const char* profile;
    int32_t colors;
  };
  const Case cases[] = {
      {"RGB", "iccprofiles/default_rgb.icc", CPDFParser::kIntentRGB},
      {"CMYK", "iccprofiles/default_cmyk.icc", CPDFParser::kIntentCMYK},
      {"Gray", "iccprofiles/default_gray.icc", CPDFParser::kIntentGray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    const std::string profile = GhostscriptFile(c.profile);
    // An empty profile would make MakePDFA leave out the intent, so a case whose profile is not
    // installed is passed over.
    if (profile.empty()) continue;
    const std::string path = MakePDFA(1, c.strategy, profile);
    ASSERT_FALSE(path.empty());
    FileStore doc(*ReadFile(path));
    ASSERT_TRUE(doc.LoadCatalog());
    CPDFObj intents;
    CPDFParser::CopyResolved(&doc.store, intents, doc.catalog.dict->Find("OutputIntents"));
    // The tag is checked before `intents.array` is used, as that member is meaningful only for an
    // array.
    ASSERT_EQ(intents.tag, PDFOBJ_ARRAY);
    doc.store.LoadOutputIntents(intents.array);
    EXPECT_EQ(doc.store.outputIntentColors, c.colors);
    doc.store.LoadPDFAId(doc.catalog.dict);
    EXPECT_EQ(doc.store.flags & CPDFParser::kFlagPDFAPart, 0x100);
    // This needs both loads above: the colours from the intents and the part from the metadata.
    EXPECT_TRUE(doc.store.IsPDFAOutputCandidate());
  }
}

}  // namespace
}  // namespace kltest
