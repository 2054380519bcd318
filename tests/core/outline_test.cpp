// The document outline as loaded: counts and open state, flags and colours, titles, the action an
// item follows, and crafted outlines whose First and Next chains loop or nest without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/action.h"
#include "core/limits.h"
#include "core/outline.h"
#include "core/text_convert.h"
#include "tests/core/nav_doc.h"

namespace {

using kltest::NavPdf;
using kltest::OpenNavDoc;

std::string Title(const CPDFOutlineItem* item) { return std::string(item->title.AsText() ? item->title.AsText() : ""); }

std::vector<std::string> Titles(const CPDFOutlineItem* item) {
  std::vector<std::string> titles;
  for (; item; item = item->nextSibling) titles.push_back(Title(item));
  return titles;
}

TEST(OutlineTest, ItemsAsRead) {
  // 13 root; 14 A (Count -2, two children 15 and 16, F 3, C red); 17 B (Count 5, no First);
  // 15 a title that is a name; 16 grey, with both Dest and A.
  auto opened = OpenNavDoc(NavPdf(
      "/Outlines 13 0 R",
      {"<< /Type /Outlines /First 14 0 R /Last 17 0 R /Count -7 >>",
       "<< /Title (A) /Parent 13 0 R /Next 17 0 R /First 15 0 R /Last 16 0 R /Count -2 /F 3 /C [1 0 0] >>",
       "<< /Title /Name /Parent 14 0 R /Next 16 0 R >>",
       "<< /Title (a2) /Parent 14 0 R /Prev 15 0 R /C [0.5 0.5 0.5] /Dest [4 0 R /Fit] "
       "/A << /S /URI /URI (http://example.com/) >> >>",
       "<< /Title (B) /Parent 13 0 R /Prev 14 0 R /Count 5 >>"}));
  ASSERT_TRUE(opened);
  CPDFDoc& doc = opened->doc;
  CPDFOutlineItem* first = doc.GetOutlineRoot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(doc.outlines->count, -7);  // as the file says, not recounted
  EXPECT_EQ(doc.outlines->ref.num, 13);
  EXPECT_EQ(Titles(first), (std::vector<std::string>{"A", "B"}));

  EXPECT_EQ(first->count, 2);
  EXPECT_EQ(first->flags, 0x3);  // closed, italic and bold
  EXPECT_EQ(first->ref.num, 14);
  EXPECT_EQ(first->color[2], 255);
  EXPECT_EQ(first->color[1], 0);
  EXPECT_EQ(first->color[0], 0);
  EXPECT_EQ(first->color[3], 255);
  EXPECT_EQ(Titles(first->firstChild), (std::vector<std::string>{"", "a2"}));
  const CPDFOutlineItem* a2 = first->lastChild;
  EXPECT_EQ(a2->parent, first);
  EXPECT_EQ(a2->prevSibling, first->firstChild);
  EXPECT_EQ(a2->parentRef.num, 14);
  EXPECT_EQ(first->firstChild->parentRef.num, 0);  // the first of a chain keeps none
  // The number reader takes 0.5 a hair under a half (its digit weights truncate): 127.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a2->color[i], 127);
  ASSERT_NE(a2->action, nullptr);
  EXPECT_EQ(a2->action->type, CPDFAction::kGoto);  // Dest wins over A
  EXPECT_EQ(static_cast<const CPDFActionGoto*>(a2->action)->dest.pageRef.num, 4);

  const CPDFOutlineItem* b = first->nextSibling;
  EXPECT_EQ(b->count, 5);
  EXPECT_EQ(b->flags, CPDFOutlineItem::kOpen);
  EXPECT_EQ(b->firstChild, nullptr);
  EXPECT_EQ(b->nextSibling, nullptr);
  EXPECT_EQ(b->parentRef.num, 13);
  EXPECT_EQ(doc.GetOutlineRoot(), first);  // loaded once
}

TEST(OutlineTest, NoOutlineCreatesNoRoot) {
  auto opened = OpenNavDoc(NavPdf(""));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->doc.GetOutlineRoot(), nullptr);
  EXPECT_EQ(opened->doc.GetOutlineRoot(), nullptr);
  EXPECT_EQ(opened->doc.outlines, nullptr);
}

// Chains that loop, lead back to an ancestor or to the root, or end at a missing object: every
// item dictionary is loaded once, and the count is what was linked.
TEST(OutlineTest, CyclicAndBrokenChainsEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::vector<std::string> top;
    std::vector<std::string> childrenOfFirst;
  } cases[] = {
      {"top-level Next back to the first",
       {"<< /First 14 0 R >>", "<< /Title (1) /Next 15 0 R >>", "<< /Title (2) /Next 16 0 R >>",
        "<< /Title (3) /Next 14 0 R >>"},
       {"1", "2", "3"},
       {}},
      {"First back to its own item and Next to itself",
       {"<< /First 14 0 R >>", "<< /Title (1) /First 14 0 R /Next 15 0 R >>", "<< /Title (2) /Next 15 0 R >>"},
       {"1", "2"},
       {}},
      {"a child whose First leads to the root",
       {"<< /First 14 0 R >>", "<< /Title (1) /First 15 0 R >>", "<< /Title (c) /First 13 0 R /Next 14 0 R >>"},
       {"1"},
       {"c"}},
      {"children ending in a missing object",
       {"<< /First 14 0 R >>", "<< /Title (1) /First 15 0 R /Count 9 >>", "<< /Title (c1) /Next 16 0 R >>",
        "<< /Title (c2) /Next 99 0 R >>"},
       {"1"},
       {"c1", "c2"}},
  };
  for (const Case& c : cases) {
    auto opened = OpenNavDoc(NavPdf("/Outlines 13 0 R", c.objects));
    ASSERT_TRUE(opened) << c.name;
    CPDFOutlineItem* first = opened->doc.GetOutlineRoot();
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_EQ(Titles(first), c.top) << c.name;
    EXPECT_EQ(Titles(first->firstChild), c.childrenOfFirst) << c.name;
    if (!c.childrenOfFirst.empty()) {
      EXPECT_EQ(first->count, static_cast<int32_t>(c.childrenOfFirst.size())) << c.name;
      EXPECT_EQ(first->lastChild->nextValue.tag, PDFOBJ_NULL) << c.name;
    }
  }
}

// Items nested thousands of levels deep, as references and as direct dictionaries: every level
// is loaded, and the tree is deleted without exhausting the stack.
TEST(OutlineTest, DeepNestingIsReadWhole) {
  constexpr int kByReference = 20000;
  std::vector<std::string> byReference = {"<< /First 14 0 R >>"};
  for (int i = 0; i < kByReference; ++i) {
    const std::string first = i + 1 < kByReference ? " /First " + std::to_string(15 + i) + " 0 R" : "";
    byReference.push_back("<< /Title (" + std::to_string(i) + ")" + first + " >>");
  }
  std::string direct = "<< /Title (d300) >>";
  for (int i = 299; i >= 0; --i) direct = "<< /Title (d" + std::to_string(i) + ") /First " + direct + " >>";
  const struct {
    std::vector<std::string> objects;
    int depth;
    std::string deepest;
  } cases[] = {
      {byReference, kByReference, std::to_string(kByReference - 1)},
      {{"<< /First " + direct + " >>"}, 301, "d300"},
  };
  for (const auto& c : cases) {
    auto opened = OpenNavDoc(NavPdf("/Outlines 13 0 R", c.objects));
    ASSERT_TRUE(opened);
    int depth = 0;
    const CPDFOutlineItem* deepest = nullptr;
    for (const CPDFOutlineItem* item = opened->doc.GetOutlineRoot(); item; item = item->firstChild) {
      ++depth;
      deepest = item;
    }
    EXPECT_EQ(depth, c.depth);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(Title(deepest), c.deepest);
    EXPECT_EQ(deepest->parent ? deepest->parent->lastChild : nullptr, deepest);
  }
}

// A hundred items whose actions all name one URI of 1 MiB: the outline's actions share one bound,
// so the string is not copied a hundred times over.
TEST(OutlineTest, ItemsNamingOneLargeValueShareTheActionBound) {
  std::vector<std::string> objects = {"<< /First 14 0 R >>"};
  for (int i = 0; i < 100; ++i)
    objects.push_back("<< /Title (i) /A 114 0 R" + (i < 99 ? " /Next " + std::to_string(15 + i) + " 0 R" : "") + " >>");
  objects.push_back("<< /S /URI /URI 115 0 R >>");
  objects.push_back("(" + std::string(1 << 20, 'u') + ")");
  auto opened = OpenNavDoc(NavPdf("/Outlines 13 0 R", objects));
  ASSERT_TRUE(opened);
  int items = 0;
  int64_t copied = 0;
  for (const CPDFOutlineItem* item = opened->doc.GetOutlineRoot(); item; item = item->nextSibling, ++items) {
    if (item->action) copied += static_cast<const CPDFActionURI*>(item->action)->uri.length;
  }
  EXPECT_EQ(items, 100);
  EXPECT_GT(copied, 0);
  EXPECT_LE(copied, kl_limits::kMaxActionChainBytes + (1 << 20));
}

TEST(OutlineTest, TitlesDecodeAsPdfText) {
  auto opened = OpenNavDoc(NavPdf("/Outlines 13 0 R",
                                  {"<< /First 14 0 R >>", "<< /Title <FEFF00C9006C00E8007600650020D83DDE00> /Next 15 0 R >>",
                                   "<< /Title (Caf\\351 \\205 \\204) >>"}));
  ASSERT_TRUE(opened);
  const CPDFOutlineItem* first = opened->doc.GetOutlineRoot();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->nextSibling, nullptr);
  CPDFStrUTF16 text;
  text.SetPDFString(&first->title);
  EXPECT_EQ(std::u16string(text.text), u"\u00C9l\u00E8ve \U0001F600");
  text.SetPDFString(&first->nextSibling->title);
  EXPECT_EQ(std::u16string(text.text), u"Caf\u00E9 \u2013 \u2014");  // PDFDocEncoding dashes
}

}  // namespace
