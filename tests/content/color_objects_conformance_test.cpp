// Every colour space and function of the corpus: each object of each file that is a colour-space
// array, a ColorSpace resource entry or a function dictionary is made, converted and evaluated, in
// a child process per file with a time limit. Real files give usable objects: none is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/function.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/opened_doc.h"
#include "tests/support/test_support.h"

namespace {

// Reads each corpus file in its own child process, where Walk goes through the object table, makes
// the colour spaces and functions it finds and writes one verdict line for each. The parent reads
// those lines back, tallies them and gathers refusals, crashes and timeouts into one list that
// must be empty at the end. Converted values are not compared with anything, so a conversion can
// fail the test only by ending or stalling its child.
constexpr int kSecondsPerFile = 60;

// Bare names and one-element arrays do not match; a space written that way is reached only through
// a ColorSpace resource entry.
bool IsFamilyArray(const CPDFObj& v) {
  if (v.tag != PDFOBJ_ARRAY || v.array->count < 2) return false;
  const CPDFObj* first = v.array->At(0);
  if (first->tag != PDFOBJ_NAME) return false;
  for (const char* family : {"CalGray", "CalRGB", "Lab", "ICCBased", "Indexed", "Separation", "DeviceN"}) {
    if (std::strcmp(first->name, family) == 0) return true;
  }
  return false;
}

void Exercise(const CPDFCSBase& space) {
  CPDFColor color{};
  for (int32_t v : {0, 77, 255}) {
    // Sets every slot of the colour, however many components the space uses.
    for (int32_t& c : color.comps) c = v;
    uint8_t gray, bgra[4];
    CPDFColor cmyk;
    space.ToGray(&space, &color, &gray);
    space.ToBGRA(&space, &color, bgra);
    space.ToCMYK(&space, &color, &cmyk);
  }
  uint8_t row[64];
  // The cast wraps at 256, so i = 7 gives 259 - 256 = 3, and the 64 bytes are all different.
  for (int i = 0; i < 64; ++i) row[i] = static_cast<uint8_t>(i * 37);
  uint32_t out[64];
  uint16_t grays[64];
  const int32_t n = space.components > 0 ? space.components : 1;
  // Rounds down to whole groups of n bytes: 63 for three components, 64 for four. A component
  // count of 0 was replaced by 1 above, which keeps the division valid.
  const int32_t length = 64 / n * n;
  space.RowToBGRA(&space, out, row, length);
  space.RowToBGRAHalf(&space, out, row, length);
  space.RowToBGRAQuarter(&space, out, row, length);
  space.RowToGrayAlpha(&space, grays, row, length);
}

// Writes one line per object found: "space N ok|refused" or "function N ok|refused".
void Walk(CPDFParser& store, FILE* out) {
  for (int32_t number = 1; number < store.entryCount; ++number) {
    CPDFObj value;
    store.FetchObject(value, CPDFRef{number, store.entries[number].generation < 0 ? 0 : store.entries[number].generation});
    // Functions may be streams as well as plain dictionaries, so a stream is looked at through its
    // dictionary.
    const CPDFDict* dict = value.tag == PDFOBJ_DICT ? value.dict : value.tag == PDFOBJ_STREAM ? &value.stream->dict : nullptr;
    // Holds pointers into value and category, so both must outlive the loop below. An array that a
    // resource entry refers to is reported under both object numbers.
    std::vector<const CPDFObj*> spaces;
    CPDFObj category;
    if (IsFamilyArray(value)) spaces.push_back(&value);
    if (dict) {
      // A resource dictionary's ColorSpace category.
      CPDFParser::CopyResolved(&store, category, dict->Find("ColorSpace"));
      // Image dictionaries have a ColorSpace key too; one of these sibling keys marks the
      // dictionary as a resource dictionary.
      if (dict->Find("Font") || dict->Find("XObject") || dict->Find("ExtGState") || dict->Find("Pattern")) {
        if (category.tag == PDFOBJ_DICT) {
          for (int32_t i = 0; i < category.dict->count; ++i) spaces.push_back(category.dict->ValueAt(i));
        }
      }
    }
    for (const CPDFObj* s : spaces) {
      CPDFCSBase* space = CPDFCSBase::Create(s, &store);
      std::fprintf(out, "space %d %s\n", number, space ? "ok" : "refused");
      if (space) Exercise(*space);
      delete space;
    }
    if (dict && dict->Find("FunctionType")) {
      CPDFFunction* f = CPDFFunction::Create(&value, &store);
      std::fprintf(out, "function %d %s\n", number, f ? "ok" : "refused");
      if (f) {
        CKLFixed in[CPDFFunction::kMaxInputs] = {}, results[CPDFFunction::kMaxOutputs];
        // With 26 fraction bits these are 0, 0.5 and 1.
        for (int64_t x : {int64_t{0}, int64_t{1} << 25, int64_t{1} << 26}) {
          for (CKLFixed& v : in) v = x;
          f->Evaluate(in, results);
        }
      }
      delete f;
    }
  }
}

TEST(ColorObjectsConformance, CorpusSpacesAndFunctionsAreMadeAndConvert) {
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  int spaces = 0, functions = 0;
  std::vector<std::string> problems;
  for (const std::string& path : files) {
    const std::string name = kltest::CorpusName(path);
    const kltest::ChildResult child = kltest::RunInChild(
        [&](FILE* out) {
          kltest::OpenedDoc opened(path);
          // A file that does not open writes no lines, so it is not listed as a refusal.
          if (!opened.IsOpen()) return;
          CPDFDoc& doc = opened.doc;
          Walk(doc.store, out);
        },
        kSecondsPerFile);
    // Lines from a child that did not finish are dropped and enter neither tally.
    if (!child.finished) {
      problems.push_back(name + ": crashed or ran out of time");
      continue;
    }
    std::istringstream lines(child.out);
    std::string kind, verdict;
    int number;
    while (lines >> kind >> number >> verdict) {
      (kind == "space" ? spaces : functions)++;
      if (verdict == "refused") {
        problems.push_back(name + ": " + kind + " in object " + std::to_string(number) + " refused");
      }
    }
  }
  std::printf("%d colour spaces and %d functions made\n", spaces, functions);
  // Keeps the test from passing when the walk found nothing to make.
  EXPECT_GT(spaces, 0);
  EXPECT_GT(functions, 0);
  std::string all;
  for (const std::string& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

}  // namespace
