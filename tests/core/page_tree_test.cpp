// Page tree and page loading over objects held in memory: kinds of kids, inherited boxes and
// rotation, the page matrix, sizes in hundredths, and trees that loop or run deep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/page.h"
#include "content/resources.h"
#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/page_list.h"
#include "core/page_tree.h"
#include "core/pdf_parser.h"
#include "core/usage_map.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

class PageTreeTest : public ::testing::Test {
 protected:
  // Object `num` 0 becomes the value written in PDF syntax.
  void Put(int32_t num, const std::string& text) {
    CKLBufReader reader;
    reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
    CPDFObj value;
    value.Parse(&reader, nullptr);
    ASSERT_FALSE(value.IsNull()) << text;
    store.SetObj(num, 0, value);
  }
  // Loads the root from object 1.
  int32_t LoadRoot() {
    CPDFObj ref;
    ref.SetRef(1, 0);
    return root.Load(&store, nullptr, &ref);
  }
  // Every page in document order.
  std::vector<CPDFPage*> Pages() {
    CPDFPageList list;
    KLAllocPageList(&list, 1000);
    const int32_t n = root.CollectPages(&list, 0);
    std::vector<CPDFPage*> pages;
    for (int32_t i = 0; i < n && i < list.count; ++i) pages.push_back(list.entries[i].page);
    KLFreePageList(&list);
    return pages;
  }

  CPDFParser store;
  CPDFPageTree root;
};

TEST_F(PageTreeTest, CountIsTrustedUntilExpandedAndKidKindsFollowTypeAutoKids) {
  Put(1, "<< /Type /Pages /Count 10 /Kids [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] >>");
  Put(2, "<< /Type /Page /Kids [] >>");              // a page despite its Kids
  Put(3, "<< /Kids [8 0 R] >>");                     // a node: no Type, has Kids
  Put(4, "<< /Type /Font /Foo 1 >>");                // nothing: typed, but no page
  Put(5, "<< /Auto /Pages /Kids [9 0 R] >>");        // a node through Auto
  Put(6, "<< /Contents 10 0 R >>");                  // a page through Contents
  Put(7, "42");                                      // not a dictionary: an empty page
  Put(8, "<< /Type /Page >>");
  Put(9, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), 10);
  EXPECT_EQ(root.expanded.load(), 0);

  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 5u);
  const int32_t want[] = {2, 8, 9, 6, 7};
  for (size_t i = 0; i < pages.size(); ++i) {
    ASSERT_NE(pages[i], nullptr);
    EXPECT_EQ(pages[i]->objNum, want[i]);
    EXPECT_EQ(pages[i]->refCount, 1);
  }

  int32_t counter = 0;
  EXPECT_EQ(root.FindPageIndex(CPDFRef{9, 0}, &counter, nullptr), 1);
  EXPECT_EQ(counter, 2);
  counter = 0;
  EXPECT_EQ(root.FindPageIndex(CPDFRef{99, 0}, &counter, nullptr), 0);
  EXPECT_EQ(counter, 5);
}

// An untyped kid without Kids is a page, contents or not, at the start, in the middle or at the
// end of Kids and beside an empty Pages node; the pages after it keep their numbers.
TEST_F(PageTreeTest, UntypedKidWithoutKidsIsAPageWhereverItStands) {
  Put(2, "<< /Type /Pages /Parent 1 0 R /Kids [] /Count 0 >>");
  Put(3, "<< /Parent 1 0 R /MediaBox [0 0 300 300] >>");
  Put(4, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 100 100] >>");
  Put(5, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 200] >>");
  const struct {
    const char* kids;
    int32_t order[3];
  } cases[] = {
      {"[3 0 R 2 0 R 4 0 R 5 0 R]", {3, 4, 5}},
      {"[4 0 R 2 0 R 3 0 R 5 0 R]", {4, 3, 5}},
      {"[4 0 R 5 0 R 2 0 R 3 0 R]", {4, 5, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kids);
    Put(1, std::string("<< /Type /Pages /Kids ") + c.kids + " >>");
    CPDFPageTree tree;
    CPDFObj ref;
    ref.SetRef(1, 0);
    ASSERT_EQ(tree.Load(&store, nullptr, &ref), 1);
    EXPECT_EQ(tree.CountPagesUnlocked(), 3);
    CPDFPageList list;
    KLAllocPageList(&list, 3);
    int32_t maxima[2] = {0, 0};
    ASSERT_EQ(tree.GetPageSizes(&list, 0, maxima, nullptr), 3);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(list.entries[i].objNum, c.order[i]) << i;
      EXPECT_EQ(list.entries[i].width, c.order[i] == 3 ? 30000 : c.order[i] == 4 ? 10000 : 20000) << i;
    }
    KLFreePageList(&list);
    int32_t counter = 0;
    EXPECT_EQ(tree.FindPageIndex(CPDFRef{5, 0}, &counter, nullptr), 1);
    EXPECT_EQ(counter, c.order[1] == 5 ? 1 : 2);
  }
}

// Kids that are missing or no dictionary keep their places as empty pages of the size they
// inherit, so the pages after them have the numbers other readers give them.
TEST_F(PageTreeTest, KidsThatAreNoDictionaryAreEmptyPagesOfTheInheritedSize) {
  Put(1, "<< /Type /Pages /Count 6 /MediaBox [0 0 300 400] /Kids [9 0 R 2 0 R 5 /Foo 3 0 R null] >>");
  Put(2, "<< /Type /Page /MediaBox [0 0 200 200] >>");
  Put(3, "<< /Type /Pages /Rotate 90 /Kids [10 0 R] >>");  // 10 is missing too
  ASSERT_EQ(LoadRoot(), 1);
  CPDFPageList list;
  KLAllocPageList(&list, root.CountPagesUnlocked());
  ASSERT_EQ(list.count, 6);
  int32_t maxima[2] = {0, 0};
  EXPECT_EQ(root.GetPageSizes(&list, 0, maxima, nullptr), 6);
  const int32_t sizes[6][3] = {{9, 30000, 40000}, {2, 20000, 20000}, {0, 30000, 40000},
                               {0, 30000, 40000}, {10, 40000, 30000}, {0, 30000, 40000}};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list.entries[i].objNum, sizes[i][0]) << i;
    EXPECT_EQ(list.entries[i].width, sizes[i][1]) << i;
    EXPECT_EQ(list.entries[i].height, sizes[i][2]) << i;
  }
  KLFreePageList(&list);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 6u);
  // An empty page locks and renders no content.
  EXPECT_EQ(pages[0]->LockContent(nullptr), 1);
  pages[0]->UnlockContent();
  int32_t counter = 0;
  EXPECT_EQ(root.FindPageIndex(CPDFRef{2, 0}, &counter, nullptr), 1);
  EXPECT_EQ(counter, 1);
}

TEST_F(PageTreeTest, WithoutCountTheLeavesAreCounted) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] >>");
  Put(2, "<< /Type /Pages /Kids [4 0 R 4 0 R] >>");
  Put(3, "<< /Type /Page >>");
  Put(4, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), 3);
}

TEST_F(PageTreeTest, ImpossibleCountIsReplacedByTheLeaves) {
  for (const char* count : {"-5", "213804087"}) {
    SCOPED_TRACE(count);
    Put(1, std::string("<< /Type /Pages /Count ") + count + " /Kids [2 0 R 2 0 R] >>");
    Put(2, "<< /Type /Page >>");
    CPDFPageTree tree;
    CPDFObj ref;
    ref.SetRef(1, 0);
    ASSERT_EQ(tree.Load(&store, nullptr, &ref), 1);
    EXPECT_EQ(tree.CountPagesUnlocked(), 2);
  }
}

// A root that is itself a page: without a Count or a Parent of its own it is the one page,
// whatever kids it has (pdfinfo reads these files so); otherwise its kids are the pages.
TEST_F(PageTreeTest, ARootThatIsAPageIsTheOnePageUnlessItCountsKids) {
  const struct {
    const char* root;
    int32_t pageObject;
    int32_t height;
  } cases[] = {
      {"<< /Type /Page /MediaBox [0 0 300 400] /Kids [2 0 R] >>", 1, 400},
      {"<< /Type /Page /MediaBox [0 0 300 400] >>", 1, 400},
      {"<< /Type /Page /MediaBox [0 0 300 400] /Count /One /Kids [2 0 R] >>", 1, 400},
      {"<< /Type /Page /MediaBox [0 0 300 400] /Count 1 /Kids [3 0 R] >>", 3, 100},
      // A page with a Parent belongs to the tree above it: its Kids are read here.
      {"<< /Type /Page /Parent 9 0 R /MediaBox [0 0 300 400] /Kids [3 0 R] >>", 3, 100},
  };
  Put(3, "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 100] >>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    Put(1, c.root);
    Put(2, "<< /Parent 1 0 R /MediaBox [0 0 200 100] >>");  // neither Type nor Contents
    CPDFPageTree tree;
    CPDFObj ref;
    ref.SetRef(1, 0);
    ASSERT_EQ(tree.Load(&store, nullptr, &ref), 1);
    EXPECT_EQ(tree.CountPagesUnlocked(), 1);
    CPDFPageList list;
    KLAllocPageList(&list, 4);
    ASSERT_EQ(tree.CollectPages(&list, 0), 1);
    ASSERT_NE(list.entries[0].page, nullptr);
    EXPECT_EQ(list.entries[0].page->objNum, c.pageObject);
    EXPECT_EQ(list.entries[0].page->cropBox.y1, c.height * kOne);
    KLFreePageList(&list);
  }
}

TEST_F(PageTreeTest, KidsWithoutBracketsHoldTheOneKidTheyName) {
  Put(1, "<< /Type /Pages /Kids 2 0 R >>");
  Put(2, "<< /Type /Page /MediaBox [0 0 200 100] >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->objNum, 2);
}

TEST_F(PageTreeTest, NodeWithoutKidsDoesNotLoad) {
  Put(1, "<< /Type /Pages /Count 3 >>");
  EXPECT_EQ(LoadRoot(), 0);
  CPDFObj notDict;
  notDict.SetInt(5);
  EXPECT_EQ(root.Load(&store, nullptr, &notDict), 0);
}

TEST_F(PageTreeTest, BoxesAreInheritedOverriddenClippedAndDefaulted) {
  Put(1, "<< /Type /Pages /MediaBox [0 0 600 800] /CropBox [10 10 5 5] /Kids [2 0 R 3 0 R 4 0 R 5 0 R] >>");
  Put(2, "<< /Type /Page >>");                                     // media inherited, empty crop not
  Put(3, "<< /Type /Page /CropBox [-50 20 700 300] >>");           // clipped to the media box
  Put(4, "<< /Type /Pages /MediaBox [0 0 100 200] /Kids [6 0 R] >>");
  Put(5, "<< /Type /Page /MediaBox [0 0 300 400] /CropBox [30 30 20 20] >>");  // inverted, kept
  Put(6, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 4u);

  EXPECT_EQ(pages[0]->cropBox.x1, 600 * kOne);
  EXPECT_EQ(pages[0]->cropBox.y1, 800 * kOne);
  EXPECT_EQ(pages[1]->cropBox.x0, 0);
  EXPECT_EQ(pages[1]->cropBox.y0, 20 * kOne);
  EXPECT_EQ(pages[1]->cropBox.x1, 600 * kOne);
  EXPECT_EQ(pages[1]->cropBox.y1, 300 * kOne);
  EXPECT_EQ(pages[2]->objNum, 6);
  EXPECT_EQ(pages[2]->cropBox.x1, 100 * kOne);
  EXPECT_EQ(pages[2]->cropBox.y1, 200 * kOne);
  EXPECT_EQ(pages[3]->cropBox.x0, 30 * kOne);
  EXPECT_EQ(pages[3]->cropBox.x1, 20 * kOne);
}

TEST_F(PageTreeTest, PageWithoutAnyBoxIsA4) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] >>");
  Put(2, "<< /Type /Page >>");
  Put(3, "<< /Type /Page /CropBox [0 0 100 100] >>");  // clipped to no media box: empty
  ASSERT_EQ(LoadRoot(), 1);
  for (CPDFPage* page : Pages()) {
    CKLFixed w, h;
    page->GetSize(w, h);
    EXPECT_EQ(static_cast<int64_t>(w), 0x94d1a3000);
    EXPECT_EQ(static_cast<int64_t>(h), 0xd278f2000);
  }
}

// A box that encloses nothing counts as missing: the media box gives way to A4, the crop box
// (as written, or clipped to the media box) to the media box.
TEST_F(PageTreeTest, BoxesThatEncloseNothingCountAsMissing) {
  const struct {
    const char* boxes;
    int32_t width;
    int32_t height;
  } cases[] = {
      {"/MediaBox [0 0 0 0]", 59528, 84189},
      {"/MediaBox [0 0 612 0]", 59528, 84189},
      {"/MediaBox [0 0 0 0] /CropBox [0 0 100 100]", 59528, 84189},
      {"/MediaBox [0 0 800 600] /CropBox [0 0 0 0]", 80000, 60000},
      {"/MediaBox [0 0 800 600] /CropBox [10 10 10 500]", 80000, 60000},
      {"/MediaBox [0 0 600 800] /CropBox [600 800 1000 1000]", 60000, 80000},
      {"/MediaBox [0 0 600 800] /CropBox [700 900 1000 1000]", 60000, 80000},
      {"/MediaBox [0 0 300 400] /CropBox /None", 30000, 40000},
  };
  std::string kids;
  int32_t num = 2;
  for (const auto& c : cases) {
    Put(num, std::string("<< /Type /Page ") + c.boxes + " >>");
    kids += std::to_string(num++) + " 0 R ";
  }
  Put(1, "<< /Type /Pages /Kids [" + kids + "] >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(cases[i].boxes);
    int32_t w, h;
    pages[i]->GetSize100(w, h);
    EXPECT_EQ(w, cases[i].width);
    EXPECT_EQ(h, cases[i].height);
    // The media box is the one shown, so what reports it agrees with the size.
    EXPECT_EQ(pages[i]->mediaBox.x1 - pages[i]->mediaBox.x0, pages[i]->cropBox.x1 - pages[i]->cropBox.x0);
  }
}

TEST_F(PageTreeTest, RotationIsNormalisedAndTurnsTheSize) {
  struct Case {
    const char* rotate;  // on the page, or "node:" + value on the parent
    int32_t rotation;
    int32_t width;
    int32_t height;
  } cases[] = {
      {"90", 90, 79200, 61200},   {"-90", 270, 79200, 61200}, {"450", 90, 79200, 61200},
      {"180", 180, 61200, 79200}, {"45", 45, 61200, 79200},   {"node:-90", 270, 79200, 61200},
      {"0", 0, 61200, 79200},
  };
  int32_t num = 2;
  std::string kids;
  for (const Case& c : cases) {
    const std::string r = c.rotate;
    if (r.rfind("node:", 0) == 0) {
      Put(num, "<< /Type /Pages /Rotate " + r.substr(5) + " /Kids [" + std::to_string(num + 1) + " 0 R] >>");
      Put(num + 1, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    } else {
      Put(num, "<< /Type /Page /MediaBox [0 0 612 792] /Rotate " + r + " >>");
      Put(num + 1, "<< /Type /Page >>");  // unused filler
    }
    kids += std::to_string(num) + " 0 R ";
    num += 2;
  }
  Put(1, "<< /Type /Pages /Kids [" + kids + "] >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), std::size(cases));
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(cases[i].rotate);
    EXPECT_EQ(pages[i]->rotation, cases[i].rotation);
    int32_t w, h;
    pages[i]->GetSize100(w, h);
    EXPECT_EQ(w, cases[i].width);
    EXPECT_EQ(h, cases[i].height);
  }
}

TEST_F(PageTreeTest, PageMatrixMapsTheCropBoxToTheOrigin) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] >>");
  Put(2, "<< /Type /Page /MediaBox [0 0 612 792] /Rotate 90 >>");
  Put(3, "<< /Type /Page /MediaBox [100 50 300 450] /Rotate 180 >>");
  Put(4, "<< /Type /Page /MediaBox [100 50 300 450] /Rotate 270 >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 3u);

  CKLFixed x = 0, y = 0;
  pages[0]->matrix.TransformXY(x, y);
  EXPECT_EQ(static_cast<int64_t>(x), 0);
  EXPECT_EQ(static_cast<int64_t>(y), 612 * kOne);
  x = 612 * kOne, y = 792 * kOne;
  pages[0]->matrix.TransformXY(x, y);
  EXPECT_EQ(static_cast<int64_t>(x), 792 * kOne);
  EXPECT_EQ(static_cast<int64_t>(y), 0);

  // Rotated pages: the crop box's corners land on (0, 0) and the turned size.
  for (int i = 1; i < 3; ++i) {
    CKLRect box = pages[i]->cropBox;
    pages[i]->matrix.TransformRect(box);
    EXPECT_EQ(static_cast<int64_t>(box.x0), 0);
    EXPECT_EQ(static_cast<int64_t>(box.y0), 0);
  }
}

TEST_F(PageTreeTest, HundredthsRoundHalfUp) {
  // 10.0055 and 10.0045 points as the nearest CKLFixed values.
  const int64_t w1 = static_cast<int64_t>(10.0055 * kOne + 0.5);
  const int64_t w2 = static_cast<int64_t>(10.0045 * kOne + 0.5);
  CPDFPage page;
  page.cropBox = CKLRect{0, 0, w1, 841 * kOne};
  page.UpdateMatrix();
  int32_t w, h;
  page.GetSize100(w, h);
  EXPECT_EQ(w, 1001);
  EXPECT_EQ(h, 84100);
  page.cropBox.x1 = w2;
  page.UpdateMatrix();
  page.GetSize100(w, h);
  EXPECT_EQ(w, 1000);
  // A side too long for int32 hundredths stays at the largest value.
  page.cropBox.x1 = int64_t{2000000000} << 26;
  page.UpdateMatrix();
  page.GetSize100(w, h);
  EXPECT_EQ(w, INT32_MAX);
}

TEST_F(PageTreeTest, LoopsAndSharedNodesMakeNoSecondNode) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 1 0 R 3 0 R] >>");  // 1 lists itself
  Put(2, "<< /Type /Pages /Kids [1 0 R 4 0 R] >>");        // 2 goes back to the root
  Put(3, "<< /Type /Pages /Kids [2 0 R 5 0 R] >>");        // 2 again, shared
  Put(4, "<< /Type /Page >>");
  Put(5, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), 2);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->objNum, 4);
  EXPECT_EQ(pages[1]->objNum, 5);

  // Unloading forgets the nodes, so the tree expands the same way again.
  root.Unload();
  EXPECT_EQ(root.CountPagesUnlocked(), 2);
}

// The set of node numbers grows with the numbers met: marks made before a growth survive it.
TEST_F(PageTreeTest, LoopsAreFoundAcrossFarApartNodeNumbers) {
  Put(1, "<< /Type /Pages /Kids [9 0 R 4000 0 R] >>");
  Put(9, "<< /Type /Pages /Kids [1 0 R 10 0 R] >>");
  Put(4000, "<< /Type /Pages /Kids [9 0 R 300000 0 R 4000 0 R] >>");
  Put(300000, "<< /Type /Pages /Kids [4000 0 R 9 0 R 11 0 R] >>");
  Put(10, "<< /Type /Page >>");
  Put(11, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), 2);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->objNum, 10);
  EXPECT_EQ(pages[1]->objNum, 11);
}

// A chain of nodes far deeper than any stack would hold in recursion, each with a page beside
// the next node: counted, collected, found, marked and freed whole, in document order.
TEST_F(PageTreeTest, DeepChainIsWalkedWhole) {
  constexpr int32_t kDepth = 50000;
  for (int32_t i = 1; i < kDepth; ++i) {
    Put(i, "<< /Type /Pages /Kids [" + std::to_string(kDepth + i) + " 0 R " + std::to_string(i + 1) + " 0 R] >>");
    Put(kDepth + i, "<< /Type /Page >>");
  }
  Put(kDepth, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), kDepth);
  CPDFPageList list;
  KLAllocPageList(&list, kDepth);
  EXPECT_EQ(root.CollectPages(&list, 0), kDepth);
  EXPECT_EQ(list.entries[1].page->objNum, kDepth + 2);
  EXPECT_EQ(list.entries[kDepth - 1].page->objNum, kDepth);
  KLFreePageList(&list);
  int32_t counter = 0;
  EXPECT_EQ(root.FindPageIndex(CPDFRef{kDepth, 0}, &counter, nullptr), 1);
  EXPECT_EQ(counter, kDepth - 1);
  EXPECT_EQ(root.CheckConformance(), 0);
  CPDFUsageMap map;
  ASSERT_TRUE(map.Init(store.entryCount));
  root.MarkObjects(&map);
  EXPECT_NE(*map.At(kDepth - 1), 0);
  EXPECT_NE(*map.At(kDepth), 0);
  root.Unload();
  EXPECT_EQ(root.CountPagesUnlocked(), kDepth);
}

// Direct kids that name the Kids array they stand in would make nodes without end: the array
// is read by the first node that reaches it.
TEST_F(PageTreeTest, AKidsArrayReachedAgainGivesNoKids) {
  Put(1, "<< /Type /Pages /Kids 2 0 R >>");
  Put(2, "[<< /Kids 2 0 R >> << /Kids 2 0 R >> 3 0 R]");
  Put(3, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CountPagesUnlocked(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->objNum, 3);
}

TEST_F(PageTreeTest, CollectStopsAtTheListCount) {
  Put(1, "<< /Type /Pages /Count 2 /Kids [2 0 R 3 0 R 4 0 R 5 0 R] >>");
  for (int32_t i = 2; i <= 5; ++i) Put(i, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  CPDFPageList list;
  KLAllocPageList(&list, root.CountPagesUnlocked());
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(root.CollectPages(&list, 0), 2);
  EXPECT_EQ(list.entries[1].page->objNum, 3);
  int32_t maxima[2] = {0, 0};
  EXPECT_EQ(root.GetPageSizes(&list, 0, maxima, nullptr), 2);
  EXPECT_EQ(list.entries[1].objNum, 3);
  EXPECT_EQ(maxima[0], 59528);
  KLFreePageList(&list);
}

TEST_F(PageTreeTest, ConformanceReportsPageActions) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] >>");
  Put(2, "<< /Type /Page >>");
  Put(3, "<< /Type /Page /AA << >> >>");
  ASSERT_EQ(LoadRoot(), 1);
  EXPECT_EQ(root.CheckConformance(), CPDFPage::kProblemPageActions);
}

}  // namespace

namespace {

TEST_F(PageTreeTest, ResourcesAreInheritedFromTheNearestNodeThatHasThem) {
  Put(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Resources << /ExtGState << /Root << /LW 1 >> >> >> >>");
  Put(2, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Resources << /ExtGState << /Mid << /LW 2 >> >> >> >>");
  Put(3, "<< /Type /Page >>");
  Put(4, "<< /Type /Page >>");
  Put(5, "<< /Type /Page /Resources << /ExtGState << /Own << /LW 3 >> >> >> >>");
  ASSERT_EQ(LoadRoot(), 1);
  const std::vector<CPDFPage*> pages = Pages();
  ASSERT_EQ(pages.size(), 3u);
  auto lockedName = [](CPDFPage* page, const char* name) {
    int32_t cancel = 0;
    page->LockContent(&cancel);
    const bool found = page->resources && page->resources->FindExtGState(name);
    page->UnlockContent();
    return found;
  };
  EXPECT_TRUE(lockedName(pages[0], "Mid"));
  EXPECT_NE(pages[0]->flags & CPDFPage::kFlagInheritedResources, 0);
  EXPECT_TRUE(lockedName(pages[1], "Own"));
  EXPECT_TRUE(lockedName(pages[2], "Root"));
  EXPECT_EQ(root.ownsResources, 1);
}

TEST_F(PageTreeTest, ANodeExpandedAgainHandsItsResourcesDownAgain) {
  Put(1, "<< /Type /Pages /Kids [2 0 R] /Resources << /ExtGState << /G << /LW 1 >> >> >> >>");
  Put(2, "<< /Type /Page >>");
  ASSERT_EQ(LoadRoot(), 1);
  ASSERT_EQ(Pages().size(), 1u);
  root.Unload();
  EXPECT_EQ(root.resources, nullptr);
  const std::vector<CPDFPage*> again = Pages();
  ASSERT_EQ(again.size(), 1u);
  ASSERT_NE(again[0]->resources, nullptr);
  EXPECT_EQ(again[0]->resources, root.resources);
  int32_t cancel = 0;
  again[0]->LockContent(&cancel);
  EXPECT_NE(again[0]->resources->FindExtGState("G"), nullptr);
  again[0]->UnlockContent();
}

TEST_F(PageTreeTest, MarkObjectsMarksTheTreeAndWhatItRefersToButParents) {
  Put(1, "<< /Type /Pages /Kids [2 0 R] /Resources 5 0 R /Extra [4 0 R << /Deep 7 0 R >>] /Parent 9 0 R >>");
  Put(2, "<< /Type /Page /Parent 1 0 R /Contents 3 0 R >>");
  Put(3, "<< /Length 0 >>");
  Put(4, "(four)");
  Put(5, "<< /Font << /F1 6 0 R >> >>");
  Put(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  Put(7, "[7 0 R 1 0 R]");  // refers to itself and to the root: the walk still ends
  Put(8, "(unreferenced)");
  Put(9, "<< /Kids [1 0 R] >>");
  ASSERT_EQ(LoadRoot(), 1);
  ASSERT_EQ(Pages().size(), 1u);
  CPDFUsageMap map;
  ASSERT_TRUE(map.Init(store.entryCount));
  root.MarkObjects(&map);
  for (int32_t n : {1, 2, 3, 4, 5, 6, 7}) {
    EXPECT_EQ(*map.At(n), CPDFUsageMap::kVisited | CPDFUsageMap::kObjectStream) << n;
  }
  EXPECT_EQ(*map.At(8), 0);
  EXPECT_EQ(*map.At(9), 0);  // the Parent is left out

  CPDFUsageMap plain;
  ASSERT_TRUE(plain.Init(store.entryCount));
  plain.noObjectStreams = 1;
  plain.excluded.Append(6);
  root.MarkObjects(&plain);
  EXPECT_EQ(*plain.At(1), CPDFUsageMap::kVisited);
  EXPECT_EQ(*plain.At(5), CPDFUsageMap::kVisited);
  EXPECT_EQ(*plain.At(6), 0);
}

}  // namespace
