#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/pdf_doc.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/xref_test_util.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using kltest::BigEndian;
using kltest::TextStore;
using kltest::PdfText;

TEST(RepairScan, LastDefinitionWinsAndTrailerValuesComeFromTheLastTrailer) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  pdf.Obj(3, "<</Producer(a)>>");
  pdf.Obj(4, "40");
  pdf.text += "xref\n0 0\ntrailer\n<</Size 5/Root 1 0 R/Info 3 0 R/Encrypt 9 0 R/ID[<01><01>]>>\n";
  pdf.Obj(4, "44");
  pdf.Obj(5, "<</Producer(b)>>");
  pdf.text += "xref\n0 0\ntrailer\n<</Size 6/Info 5 0 R/ID[<02><02>]>>\n";
  pdf.text += "xref\n0 0\ntrailer %comment\n<</Size 6/Encrypt 8 0 R/ID[<03><03>]>>\n";
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.RebuildXRef(1), 1);
  EXPECT_EQ(doc.FetchInt(4), 44);
  EXPECT_EQ(doc.Entry(4).type, kXRefMemory);
  EXPECT_EQ(doc.Entry(4).generation, -1);
  EXPECT_EQ(doc.Entry(4).offset, pdf.offsets[4]);
  EXPECT_EQ(doc.store.repairedCount, 4);
  EXPECT_EQ(doc.store.root.ref.num, 1);
  EXPECT_EQ(doc.store.info.ref.num, 5);
  EXPECT_EQ(doc.store.encrypt.ref.num, 8);
  ASSERT_EQ(doc.store.id.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(doc.store.id.array->At(0)->str.data[0], 3);
  EXPECT_EQ(doc.store.nextObjNum, 6);
}

TEST(RepairScan, PushesTheLastTrailersSectionsUnlessScanOnly) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.text += "xref\n0 0\ntrailer\n<</Size 2/Root 1 0 R/Prev 123/XRefStm 456>>\n";
  for (int32_t scanOnly : {0, 1}) {
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.RebuildXRef(scanOnly), 1);
    if (scanOnly) {
      EXPECT_EQ(doc.store.pending.Count(), 0);
    } else {
      ASSERT_EQ(doc.store.pending.Count(), 2);
      EXPECT_EQ(doc.store.pending[0], 123);
      EXPECT_EQ(doc.store.pending[1], 456);
    }
  }
}

// A file whose objects 3 and 4 live in object stream 2 and whose only cross-reference data is
// stream 5, with no trailer at the end.
std::string CompressedFile() {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog/Pages 3 0 R>>");
  pdf.Stream(2, "/Type/ObjStm/N 2/First 8", "3 0 4 14<</Type/Pages>> 77");
  std::string rows;
  rows += BigEndian(0, 1) + BigEndian(0, 4) + BigEndian(65535, 2);
  rows += BigEndian(1, 1) + BigEndian(static_cast<uint64_t>(pdf.offsets[1]), 4) + BigEndian(0, 2);
  rows += BigEndian(1, 1) + BigEndian(static_cast<uint64_t>(pdf.offsets[2]), 4) + BigEndian(0, 2);
  rows += BigEndian(2, 1) + BigEndian(2, 4) + BigEndian(0, 2);
  rows += BigEndian(2, 1) + BigEndian(2, 4) + BigEndian(1, 2);
  pdf.Stream(5, "/Type/XRef/Size 6/W[1 4 2]/Index[0 5]/Root 1 0 R", rows);
  return pdf.text;
}

TEST(RepairScan, CrossReferenceStreamFoundByItsType) {
  TextStore doc(CompressedFile());
  ASSERT_EQ(doc.store.RebuildXRef(1), 1);
  // The stream's type-2 rows replace the scanned positions; Root comes from its dictionary.
  EXPECT_EQ(doc.Entry(3).type, kXRefCompressed);
  EXPECT_EQ(doc.Entry(4).type, kXRefCompressed);
  EXPECT_EQ(doc.FetchInt(4), 77);
  EXPECT_EQ(doc.store.root.ref.num, 1);
  CPDFObj pages = doc.Fetch(3);
  ASSERT_EQ(pages.tag, PDFOBJ_DICT);
}

TEST(RepairScan, LostTrailersAndStreamsStillReachTheCatalogAndCompressedObjects) {
  // Object stream 2 holds the catalog (3) and object 4; there is no trailer and no
  // cross-reference stream, so the catalog is found inside the object stream.
  PdfText pdf;
  pdf.Obj(1, "<</Type/Pages/Kids[]/Count 0>>");
  pdf.Stream(2, "/Type/ObjStm/N 2/First 8", "3 0 4 30<</Type/Catalog/Pages 1 0 R>> 77");
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.RebuildXRef(0), 1);
  EXPECT_EQ(doc.store.root.ref.num, 3);
  EXPECT_EQ(doc.Entry(3).type, kXRefCompressed);
  EXPECT_EQ(doc.Entry(4).generation, 1);
  EXPECT_EQ(doc.FetchInt(4), 77);

  // A plain catalog dictionary stands in for the lost trailer; a plain definition of a number
  // that an object stream also lists keeps its scanned position.
  PdfText plain;
  plain.Obj(5, "<</Type/Catalog/Pages 1 0 R>>");
  plain.Stream(2, "/Type/ObjStm/N 2/First 8", "5 0 6 30<</Type/Catalog/Pages 9 0 R>> 66");
  TextStore plainDoc(plain.text);
  ASSERT_EQ(plainDoc.store.RebuildXRef(1), 1);
  EXPECT_EQ(plainDoc.store.root.ref.num, 5);
  EXPECT_EQ(plainDoc.Entry(5).type, kXRefMemory);
  EXPECT_EQ(plainDoc.FetchInt(6), 66);
}

TEST(RepairScan, ValidCatalogLeavesADamagedStreamUnread) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  pdf.Obj(2, "<</Type/Pages>>");
  pdf.text += "xref\n0 0\ntrailer\n<</Root 1 0 R>>\n";
  pdf.Stream(3, "/Type/XRef/W[1 9 9]/Size 4", "junk");
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.RebuildXRef(1), 1);
  EXPECT_EQ(doc.Entry(1).type, kXRefMemory);
  EXPECT_EQ(doc.Entry(3).type, kXRefMemory);

  // Without a usable catalog the damaged stream is read, fails, and the store is cleared.
  PdfText bad;
  bad.Obj(1, "<</Type/Pages>>");
  bad.Stream(3, "/Type/XRef/W[1 9 9]/Size 4", "junk");
  TextStore badDoc(bad.text);
  EXPECT_EQ(badDoc.store.RebuildXRef(1), 0);
  EXPECT_EQ(badDoc.store.entryCount, 0);
}

TEST(RepairScan, NothingUsable) {
  for (const std::string& text : {std::string(), std::string("%PDF-1.4\nhello 1 0 R 12 xref"),
                                 std::string("%PDF-1.4\n1 0 obj 5 endobj\n")}) {
    TextStore doc(text);
    EXPECT_EQ(doc.store.RebuildXRef(1), 0) << text;
    EXPECT_EQ(doc.store.entryCount, 0) << text;
  }
}

TEST(RepairScan, HeadersAreFoundInAwkwardPlaces) {
  // Headers right after digits, after a keyword, across the block boundary, and a header whose
  // number is past the limit (ignored).
  std::string text = "%PDF-1.4\n5 0 R\n6 0 obj 60 endobj 99999999 0 obj 1 endobj\n";
  text += std::string((1 << 20) - 5 - text.size(), 'x');
  const int64_t boundary = static_cast<int64_t>(text.size());
  text += "7 0 obj 70 endobj\n1 0 obj<</Type/Catalog>>endobj\n8 0obj 80 endobj\n";
  text += "trailer<</Root 1 0 R>>";
  TextStore doc(text);
  ASSERT_EQ(doc.store.RebuildXRef(1), 1);
  EXPECT_EQ(doc.FetchInt(6), 60);
  EXPECT_EQ(doc.FetchInt(7), 70);
  EXPECT_EQ(doc.Entry(7).offset, boundary);
  EXPECT_EQ(doc.FetchInt(8), 80);
  EXPECT_LE(doc.store.entryCount, 512);
  EXPECT_EQ(doc.store.nextObjNum, 9);
}

TEST(RepairScan, KeywordsAnywhereAroundSearchAndReadEdgesAreFound) {
  // Filler of letters, numbers and spaces puts a header, a table keyword and a trailer at every
  // shift across the places where the keyword search and the pass's reads are cut.
  const auto filler = [](std::string& text, int64_t n) {
    static const char kPattern[] = "x 12 ";
    for (int64_t k = 0; k < n; ++k) text += kPattern[k % 5];
    text += '\n';
  };
  for (const int64_t edge : {int64_t{4096}, int64_t{1} << 18}) {
    for (int64_t shift = -40; shift < 24; ++shift) {
      std::string text = "%PDF-1.3\n1 0 obj<</Type/Catalog>>endobj\n";
      filler(text, edge + shift - static_cast<int64_t>(text.size()));
      const int64_t header = static_cast<int64_t>(text.size());
      text += "12 0 obj 120 endobj\n";
      filler(text, 3000 + shift);
      text += " xref\n0 0\ntrailer<</Root 1 0 R/Info 9 0 R>>";
      TextStore doc(text);
      SCOPED_TRACE(testing::Message() << edge << " " << shift);
      ASSERT_EQ(doc.store.RebuildXRef(1), 1);
      EXPECT_EQ(doc.Entry(12).offset, header);
      EXPECT_EQ(doc.FetchInt(12), 120);
      EXPECT_EQ(doc.store.info.ref.num, 9);
    }
  }
}

TEST(RepairScan, HeaderNumbersNearTheCapAreFoundWithoutATableUpToThem) {
  // Headers numbered near the cap in a few hundred bytes used to grow the table to 8 million
  // entries (128 MB), and later to be left out; now such an object has an entry of its own.
  const std::string text =
      "%PDF-1.4\n8388000 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n1 0 obj<</Type/Catalog>>endobj\n"
      "2 0 obj 20 endobj\ntrailer<</Root 1 0 R>>";
  kltest::SaveFuzzSeed("xref", "repair-huge-number", "\x08" + text);
  TextStore doc(text);
  ASSERT_EQ(doc.store.RebuildXRef(1), 1);
  EXPECT_EQ(doc.FetchInt(2), 20);
  CPDFObj far;
  doc.store.FetchObject(far, CPDFRef{8388000, 0});
  ASSERT_EQ(far.tag, PDFOBJ_DICT);
  EXPECT_NE(far.dict->Find("Pages"), nullptr);
  EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries);
  // New objects are numbered above every number the file uses, still without a table up to it.
  const uint32_t fresh = doc.store.NewObjNum();
  EXPECT_EQ(fresh, 8388001u);
  EXPECT_NE(doc.store.GetNewObj(fresh, 0), nullptr);
  EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries);
}

TEST(RepairScan, StreamBodiesWhoseLengthIsRightAreJumpedOver) {
  // The scan used to read every byte of every body (7 times mutool's time on 150 MB). A body
  // whose Length lands on "endstream" is passed over whole, so what it holds (here an embedded
  // file with headers of its own) is no object of the file; a wrong Length is read byte by byte,
  // and so is one past the end of the file, up to the largest integer (which once overflowed
  // the sum of position and Length).
  const std::string body = "9 0 obj (inside) endobj 10 0 obj <</Type/Catalog>> endobj";
  struct Case {
    std::string what, seed, length;
    bool right;
  };
  for (const Case& c : {Case{"right", "right", std::to_string(body.size()), true},
                        Case{"wrong", "wrong", std::to_string(body.size() + 5), false},
                        Case{"past the end, skimmed", "past-end", "999999999999999", false},
                        Case{"2^62", "2-62", "4611686018427387904", false},
                        Case{"2^63 - 1", "int64-max", "9223372036854775807", false}}) {
    SCOPED_TRACE(c.what);
    const std::string text = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 3 0 R>>endobj\n"
                             "2 0 obj<</Type/EmbeddedFile/Length " + c.length + ">>stream\r\n" + body +
                             "\r\nendstream endobj\n3 0 obj 30 endobj\ntrailer<</Root 1 0 R>>";
    kltest::SaveFuzzSeed("xref", "repair-stream-body-" + c.seed, "\x08" + text);
    TextStore doc(text);
    ASSERT_EQ(doc.store.RebuildXRef(1), 1);
    EXPECT_EQ(doc.FetchInt(3), 30);
    EXPECT_EQ(doc.Entry(9).type, c.right ? kXRefUnset : kXRefMemory);
    EXPECT_EQ(doc.store.root.ref.num, 1);
  }
}

TEST(RepairScan, ACatalogLongerThanTheLookAheadIsStillFound) {
  // No trailer: the catalog is known only by its Type, which comes after 150 KB of inline
  // destinations, past what the scan reads of each dictionary. A long dictionary of another
  // Type, or of none, is no catalog.
  std::string dests;
  for (int i = 0; i < 6000; ++i) dests += "/d" + std::to_string(i) + " [3 0 R /XYZ 0 0 0]\n";
  struct Case {
    const char* name;
    std::string catalog;
    int32_t found;
  } cases[] = {
      {"catalog", "<</Dests<<" + dests + ">>/Pages 2 0 R/Type/Catalog>>", 1},
      {"other type", "<</Dests<<" + dests + ">>/Pages 2 0 R/Type/Outlines>>", 0},
      {"no type", "<</Dests<<" + dests + ">>/Pages 2 0 R>>", 0},
  };
  for (const Case& c : cases) {
    PdfText pdf;
    pdf.Obj(1, c.catalog);
    pdf.Obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    pdf.Obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]>>");
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.RebuildXRef(1), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(doc.store.root.ref.num, 1) << c.name;
    }
  }
}

TEST(RepairScan, RefusesSourcesOverTheLimitAtOnce) {
  const std::string path = kltest::TempDir() + "/sparse.pdf";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t{600} << 20), 0);
  ::close(fd);
  CKLStreamFile file;
  ASSERT_EQ(file.Open(path.c_str()), CKLFile::kOpened);
  CPDFParser store;
  store.source = &file;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.RebuildXRef(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(store.entryCount, 0);
  // Its tail holds no section either.
  EXPECT_EQ(store.FindStartXRef(), 0);
  ::unlink(path.c_str());
}

TEST(RepairScan, AnOldFilesOpenAndFirstPageReadItsBytesOnce) {
  // A version the open scans whole before anything else; page 1 draws sixteen content streams of
  // 48 KiB, each short enough to be read by the pass rather than stepped over.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
  std::string contents;
  for (int k = 0; k < 16; ++k) {
    contents += std::to_string(objects.size() + 1) + " 0 R ";
    const std::string padding(48 << 10, 'x');
    objects.push_back(kltest::StreamObject("", "0 0 1 rg 0 0 10 10 re f\n%" + padding + "\n"));
  }
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [" + contents +
               "] >>";
  std::string bytes = kltest::MakePdf(objects);
  bytes.replace(0, 8, "%PDF-1.3");
  const std::string path = kltest::TempDir() + "/old-version.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, bytes));

  const int64_t before = kltest::BytesReadByProcess();
  ASSERT_GE(before, 0);
  CKLStreamFile file;
  ASSERT_EQ(file.Open(path.c_str()), CKLFile::kOpened);
  CPDFDoc doc;
  ASSERT_EQ(doc.Open(&file, nullptr, 0), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc.LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  EXPECT_GT(doc.store.repairedCount, 0);  // the entries came from the scan
  CPDFPage* page = doc.GetPage(0);
  ASSERT_NE(page, nullptr);
  int32_t cancel = 0;
  ASSERT_EQ(doc.LoadPageContent(page, &cancel), 1);
  const int64_t read = kltest::BytesReadByProcess() - before;
  doc.UnloadPageContent(page);
  doc.Close();
  file.CloseFile();
  ::unlink(path.c_str());

  const int64_t size = static_cast<int64_t>(bytes.size());
  EXPECT_GE(read, size * 3 / 4);
  EXPECT_LT(read, size + size / 8);
}

TEST(RepairScan, AnOldFileOfLongStreamsIsScannedWithoutReadingMostOfTheirBodies) {
  // Images of 600 KiB one after the other, each with a small object between: after a jump over
  // a body the scan reads a short piece first, so the jump over the next body skips its bytes.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>"};
  for (int k = 0; k < 8; ++k) {
    objects.push_back("<< /Kind " + std::to_string(k) + " >>");
    objects.push_back(kltest::StreamObject("/Type /XObject /Subtype /Image /Width 400 /Height 512 "
                                           "/ColorSpace /DeviceRGB /BitsPerComponent 8",
                                           std::string(600 << 10, static_cast<char>('a' + k))));
  }
  std::string bytes = kltest::MakePdf(objects);
  bytes.replace(0, 8, "%PDF-1.3");
  const std::string path = kltest::TempDir() + "/old-long-streams.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, bytes));

  const int64_t before = kltest::BytesReadByProcess();
  ASSERT_GE(before, 0);
  CKLStreamFile file;
  ASSERT_EQ(file.Open(path.c_str()), CKLFile::kOpened);
  CPDFParser store;
  store.source = &file;
  ASSERT_EQ(store.RebuildXRef(1), 1);
  const int64_t read = kltest::BytesReadByProcess() - before;
  EXPECT_EQ(store.repairedCount, static_cast<int32_t>(objects.size()));
  file.CloseFile();
  ::unlink(path.c_str());
  EXPECT_LT(read, static_cast<int64_t>(bytes.size()) / 3);
}

}  // namespace
