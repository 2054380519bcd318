// What a host's edit writes into an annotation's dictionary: the entries the edit is about, and
// nothing else. Every other entry keeps the file's bytes, digits included; a colour's alpha reads
// back as it was set and changes no opacity the host did not give.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "annots/annot.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

enum class Edit { kStrokeWidth, kStrokeColor, kFillColor, kTitle, kUnlock };

struct Case {
  const char* label;
  std::string entries;  // of the annotation dictionary, object 10
  Edit edit;
  uint32_t value;  // a colour, or a width in points
  std::set<std::string> changed;
};

// An appearance stream the annotations with AP name, object 9.
constexpr char kAppearance[] = " /AP << /N 9 0 R >>";
constexpr char kInkList[] = " /InkList [[70 650 100 680 160 660]]";
// The Rect of an Ink as a file gave it: corners in another order, digits past what is held.
constexpr char kInkRect[] = "/Subtype /Ink /Rect [205.66666666666666 759.6666666666666 63.66666666666667 783] ";

void Apply(CPDFAnnot* a, Edit edit, uint32_t value) {
  switch (edit) {
    case Edit::kStrokeWidth: EXPECT_TRUE(a->SetBorderWidth(static_cast<float>(value))); break;
    case Edit::kStrokeColor: a->SetStrokeColor(value); break;
    case Edit::kFillColor:
      // As the document gives the fill of each type: C for these, the interior for the others.
      if (a->type == CPDFAnnot::kText || a->type == CPDFAnnot::kFreeText) {
        a->SetColor(value);
      } else {
        EXPECT_TRUE(a->SetInteriorColor(value));
      }
      break;
    case Edit::kTitle: EXPECT_TRUE(a->SetTitle("Hello", 5)); break;
    case Edit::kUnlock: a->SetLocked(false); break;
  }
}

// A value as the object writer writes it; "" for none.
std::string Written(const CPDFObj* v) {
  if (!v) return "";
  CPDFObj copy;
  copy.Assign(v);
  CKLStreamMem m;
  EXPECT_TRUE(copy.Write(&m, nullptr));
  return std::string(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.size));
}

TEST(AnnotEditKeysTest, AnEditWritesOnlyTheEntriesItIsAbout) {
  const Case cases[] = {
      {"ink, width", "/Subtype /Ink /Rect [67.2752 645.519 164.848 686.902] /C [0.119999997 0.119999997 0.91000003] "
                     "/CA 0.5 /BS << /W 2 >>" + std::string(kInkList) + kAppearance,
       Edit::kStrokeWidth, 3, {"AP", "BS", "Rect"}},
      {"polygon, fill colour", "/Subtype /Polygon /Rect [67.598 642.292 194.55 751.119] /C [0 0 0.74902] "
                               "/CA 0.7215686275 /BS << /S /S /W 5 >> /Vertices [70 650 190 650 130 750]" +
                                   std::string(kAppearance),
       Edit::kFillColor, 0xB800FF00, {"AP", "IC"}},
      {"polygon, width", "/Subtype /Polygon /Rect [10 10 90 95] /C [0 0 0.74902] /Vertices [10 10 90 10 90 90 10 95]",
       Edit::kStrokeWidth, 3, {"AP", "BS", "Rect"}},
      {"square, width", "/Subtype /Square /Rect [71.6709 657.982 274.738 754.469] /C [0 0 0.74902] /CA 0.5 "
                        "/BS << /D [2 2] /S /S /W 6 >>" + std::string(kAppearance),
       Edit::kStrokeWidth, 3, {"AP", "BS", "Rect"}},
      {"square, stroke colour of its opacity", "/Subtype /Square /Rect [10 10 90 90] "
                                               "/C [0.119999997 0.119999997 0.91000003] /CA 0.5" +
                                                   std::string(kAppearance),
       Edit::kStrokeColor, 0x7FFF0000, {"AP", "C"}},  // CA 0.5 reads as 127
      {"note, fill colour", "/Subtype /Text /Rect [235 703 253 721] /C [1 1 0] /CA 1 /Name /Comment" +
                                std::string(kAppearance),
       Edit::kFillColor, 0xFF00FF00, {"AP", "C"}},
      {"line without appearance, width", "/Subtype /Line /Border [0 0 4] /C [0 0 0.6509803922] /CA 1 "
                                         "/L [57.193236 689.733 220.694544 648.891144] "
                                         "/Rect [57.193236 648.891144 220.694544 689.733]",
       Edit::kStrokeWidth, 3, {"AP", "BS", "Rect"}},
      {"ink without appearance, title", kInkRect + std::string("/C [0 0 0] /CA 1 /F 132 /T (Title)") + kInkList,
       Edit::kTitle, 0, {"AP", "T"}},
      {"ink without appearance, colour", kInkRect + std::string("/C [0 0 0] /CA 1 /F 4") + kInkList,
       Edit::kStrokeColor, 0xFFFF0000, {"AP", "C"}},
      {"ink without appearance, unlock", kInkRect + std::string("/C [0 0 0] /CA 1 /F 132") + kInkList,
       Edit::kUnlock, 0, {"AP", "F"}},
      // The background and the text each keep their own alpha: CA, which the whole annotation
      // has, stays.
      {"free text, fill colour", "/Subtype /FreeText /Rect [10 10 200 100] /CA 0.938858 /C [1 1 1] "
                                 "/DA (/Helv 12 Tf 0 g) /Contents (Hello)" + std::string(kAppearance),
       Edit::kFillColor, 0xFF00C000, {"AP", "C"}},
      {"free text, text colour", "/Subtype /FreeText /Rect [10 10 200 100] /CA 0.938858 /C [1 1 1] "
                                 "/DA (/Helv 12 Tf 0 g) /Contents (Hello)" + std::string(kAppearance),
       Edit::kStrokeColor, 0xFFFF0000, {"AP", "DA", "DS"}},
      // The colour the text shows already (CA 0.938858 reads as 239): nothing to write.
      {"free text, its own text colour", "/Subtype /FreeText /Rect [10 10 200 100] /CA 0.938858 /C [1 1 1] "
                                         "/DA (/Helv 12 Tf 0 0 1 rg) /Contents (Hello)" + std::string(kAppearance),
       Edit::kStrokeColor, 0xEF0000FF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemStore mem;
    mem.AddStream(9, "/Type /XObject /Subtype /Form /BBox [0 0 300 800]", "0 0 1 rg 0 0 10 10 re f");
    const std::string dict = "<< " + c.entries + " >>";
    mem.Add(10, dict);
    mem.Open(11);
    mem.store.SetResEnv(ProcessResEnv());
    std::unique_ptr<CPDFAnnot> a = MakeAnnot(&mem.store, 10);
    ASSERT_NE(a, nullptr);
    Apply(a.get(), c.edit, c.value);

    CPDFObj before, after;
    ParseValue(before, dict);
    mem.store.FetchObject(after, CPDFRef{10, 0});
    ASSERT_EQ(after.tag, PDFOBJ_DICT);
    std::set<std::string> keys, changed;
    for (const CPDFDict* d : {before.dict, after.dict}) {
      for (int32_t i = 0; i < d->count; ++i) keys.insert(d->KeyAt(i));
    }
    for (const std::string& key : keys) {
      if (Written(before.dict->Find(key.c_str())) != Written(after.dict->Find(key.c_str()))) changed.insert(key);
    }
    EXPECT_EQ(changed, c.changed);
    // A colour reads back as it was set.
    if (c.edit == Edit::kStrokeColor) {
      EXPECT_EQ(CPDFDoc::GetAnnotStrokeColor(a.get()), c.value);
    } else if (c.edit == Edit::kFillColor) {
      EXPECT_EQ(CPDFDoc::GetAnnotFillColor(a.get()), c.value);
    }
  }
}

}  // namespace
}  // namespace kltest
