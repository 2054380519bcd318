/*
 * Exercises the cross-reference reader on small PDF files built in memory: finding the last
 * startxref, reading classic tables and cross-reference streams, following links to older
 * sections, and falling back to a scan. PdfText assembles the bytes and remembers object
 * positions, and TextStore wraps them in a parser whose entries and trailer values the tests
 * inspect. LoadXRefSection reads one section and leaves the older ones it links to on the pending
 * stack, from which a lookup or LoadPendingSections takes them. Newer sections are therefore read
 * first and must win over older ones. Many cases feed numbers that are far too large and check
 * that the entry table stays small.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/pdf_parser.h"
#include "tests/core/xref_test_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::BigEndian;
using kltest::TextStore;
using kltest::PdfText;

// Returns 0 when no usable number is found. A last keyword without digits gives 0 too, and does
// not fall back to the number after an earlier keyword.
TEST(FindStartXRef, TakesTheNumberAfterTheLastKeyword) {
  struct Case {
    std::string tail;
    int64_t padding;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"startxref\n123\n%%EOF\n", 980, 123},                      // 1000 bytes: read whole
      {"startxref\n5\n%%EOF\nstartxref\r\n  77\n%%EOF", 0, 77},  // the second one
      {"startxref\n5\n%%EOF\nstartxref\n%%EOF", 0, 0},           // the second has no digits
      {"no keyword here", 0, 0},
      {"startxref 9999\n", 40000, 9999},  // only the last 16384 bytes are read
  };
  for (const Case& c : cases) {
    TextStore doc(std::string(static_cast<size_t>(c.padding), ' ') + c.tail);
    EXPECT_EQ(doc.store.FindStartXRef(), c.expected) << c.tail;
  }
  // The keyword is more than 20000 bytes from the end, outside the part that is searched.
  TextStore far("startxref 12\n" + std::string(20000, ' '));
  EXPECT_EQ(far.store.FindStartXRef(), 0);
}

TEST(ClassicTable, NewestSectionWinsAndOlderOnesWaitOnTheStack) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.Obj(2, "2");
  pdf.Obj(7, "70");
  const int64_t older = pdf.Table(0, 8, "<</Size 8/Root 1 0 R/Info 2 0 R>>");
  pdf.StartXRef(older);
  pdf.Obj(7, "71");
  const int64_t newer = pdf.Size();
  // The newer table has rows for objects 0 and 7 alone, so object 2 can be found just through
  // Prev. The second Obj(7) has moved offsets[7] to the new definition.
  pdf.text += "xref\n0 1\n" + PdfText::Row(0, 65535, 'f') + "7 1\n" +
              PdfText::Row(pdf.offsets[7], 0, 'n') + "trailer\n<</Size 8/Root 9 0 R/Prev " +
              std::to_string(older) + ">>\n";
  pdf.StartXRef(newer);

  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.FindStartXRef(), newer);
  ASSERT_EQ(doc.store.LoadXRefSection(newer), 1);
  // The mask keeps four flag bits, so other flags cannot disturb the comparison.
  EXPECT_EQ(doc.store.flags & 0x1E, CPDFParser::kFlagFirstTable | CPDFParser::kFlagTableRead);
  EXPECT_EQ(doc.store.firstSectionPos, newer);
  EXPECT_EQ(doc.store.pending.Count(), 1);
  EXPECT_EQ(doc.FetchInt(7), 71);
  EXPECT_EQ(doc.store.pending.Count(), 1) << "object 7 needs no older section";
  // Root comes from the newest trailer that has it; Info from the newest trailer alone, which
  // dropped the older one's.
  EXPECT_EQ(doc.store.root.ref.num, 9);
  EXPECT_TRUE(doc.store.info.IsNull());
  // Object 2 has no row in the newest table, so this fetch makes the parser read the waiting older
  // one.
  EXPECT_EQ(doc.FetchInt(2), 2);
  EXPECT_EQ(doc.store.pending.Count(), 0);
  EXPECT_TRUE(doc.store.info.IsNull());
  EXPECT_EQ(doc.FetchInt(7), 71) << "the older row does not replace the newer one";
  EXPECT_EQ(doc.store.nextObjNum, 8);
}

TEST(ClassicTable, AnOlderSectionThatGrowsTheEntriesAndFailsIsLookedUpAgain) {
  // The older table's rows move the entries to a larger block, then its trailer fails (Size too
  // small for them). The lookup of object 3 must take its entry from the new block: the one it
  // held before the load is freed.
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.Obj(3, "30");
  const int64_t older = pdf.Size();
  pdf.text += "xref\n0 600\n";
  for (int32_t n = 0; n < 600; ++n)
    pdf.text += n == 3 ? PdfText::Row(pdf.offsets[3], 0, 'n') : PdfText::Row(0, 65535, 'f');
  // The table covers 600 objects and Size says 4, so the section fails after its rows were stored.
  pdf.text += "trailer\n<</Size 4>>\n";
  const int64_t newer = pdf.Size();
  pdf.text += "xref\n0 4\n" + PdfText::Row(0, 65535, 'f') + PdfText::Row(pdf.offsets[1], 0, 'n') +
              PdfText::Row(0, 65535, 'f') + PdfText::Row(0, 65535, 'f') +
              "trailer\n<</Size 4/Root 1 0 R/Prev " + std::to_string(older) + ">>\n";
  pdf.StartXRef(newer);

  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(newer), 1);
  // The table must be this small before the fetch, otherwise the older rows would not force it to
  // grow.
  ASSERT_EQ(doc.store.entryCount, 4);
  // The rows read before the trailer failed stay.
  EXPECT_EQ(doc.FetchInt(3), 30);
  EXPECT_GE(doc.store.entryCount, 600);
  // The failed section has also left the stack, so it is not tried again on the next lookup.
  EXPECT_EQ(doc.store.pending.Count(), 0);
}

// The header says objects 1 to 4, but the first row is the free-list head, which belongs to object
// 0. That row is passed over without counting towards the 4, and the four rows after it become
// objects 1 to 4. Without this, each object would be found under a number one too high.
TEST(ClassicTable, FreeListHeadInASubsectionOneTooHigh) {
  PdfText pdf;
  for (int n = 1; n <= 4; ++n) pdf.Obj(n, std::to_string(n * 10));
  const int64_t xref = pdf.Size();
  pdf.text += "xref\n1 4\n" + PdfText::Row(0, 65535, 'f');
  for (int n = 1; n <= 4; ++n) pdf.text += PdfText::Row(pdf.offsets[n], 0, 'n');
  pdf.text += "trailer\n<</Size 5>>\n";
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(xref), 1);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(doc.Entry(n).offset, pdf.offsets[n]) << n;
    EXPECT_EQ(doc.FetchInt(n), n * 10) << n;
  }
  EXPECT_EQ(doc.Entry(0).type, kXRefUnset);
}

TEST(ClassicTable, SizeMustCoverTheLastSubsection) {
  struct Case {
    int size;
    int32_t expected;
  };
  // The table ends at object 11, so the correct Size is 12. A Size of 11, one too small, is still
  // accepted, but 10 makes the section fail.
  for (const Case c : {Case{10, 0}, Case{11, 1}, Case{12, 1}}) {
    PdfText pdf;
    const int64_t xref = pdf.Table(0, 12, "<</Size " + std::to_string(c.size) + ">>");
    TextStore doc(pdf.text);
    EXPECT_EQ(doc.store.LoadXRefSection(xref), c.expected) << c.size;
  }
}

TEST(ClassicTable, IrregularRows) {
  // The header line takes 9 bytes, so object 1 starts at offset 9, the number written by hand in
  // the rows below.
  PdfText pdf("%PDF-1.4\n1 0 obj 5 endobj\n");
  const int64_t xref = pdf.Size();
  // Single spaces, no leading zeros; the header promises 5 rows, and reading "trailer" as a
  // row gives 0 0, which ends the subsection.
  pdf.text += "xref\n0 5\n0 65535 f\n9 0 n\n9 0 n\ntrailer\n<</Size 5>>\n";
  TextStore doc(pdf.text, "1.4");
  ASSERT_EQ(doc.store.LoadXRefSection(xref), 1);
  EXPECT_EQ(doc.Entry(1).type, kXRefOffset);
  EXPECT_EQ(doc.Entry(1).offset, 9);
  EXPECT_EQ(doc.Entry(2).offset, 9);
  EXPECT_EQ(doc.Entry(3).type, kXRefUnset);
  // The entries cover the declared Size of 5 although the rows ended after object 2.
  EXPECT_EQ(doc.store.entryCount, 5);
  EXPECT_EQ(doc.FetchInt(1), 5);
}

TEST(ClassicTable, NumbersFromTheFileAreBoundedBeforeUse) {
  // In turn: a count that is too large, a first number that is too large, a range that starts near
  // the limit and runs past it, two negative counts, and a number too long for 64 bits. Each must
  // fail before memory is reserved for it.
  const std::vector<std::string> headers = {
      "0 2000000000", "2000000000 1", "8388607 2", "1 -3", "0 -4", "99999999999999999999 1",
  };
  for (const std::string& header : headers) {
    PdfText pdf;
    const int64_t xref = pdf.Size();
    pdf.text += "xref\n" + header + "\n" + PdfText::Row(0, 65535, 'f') + "trailer\n<</Size 2000000001>>\n";
    TextStore doc(pdf.text);
    EXPECT_EQ(doc.store.LoadXRefSection(xref), 0) << header;
    EXPECT_LE(doc.store.entryCount, 1) << header;
  }
  // The last number the limit allows is a readable table, but a row for an object the
  // 150-byte source cannot hold allocates no table of 8 million entries (128 MB).
  PdfText pdf;
  // The declared Size must not raise nextObjNum either, or new objects would get numbers near the
  // limit and force the large table after all.
  const int64_t xref = pdf.Size();
  pdf.text += "xref\n8388606 1\n" + PdfText::Row(9, 0, 'n') + "trailer\n<</Size 8388607>>\n";
  TextStore doc(pdf.text);
  EXPECT_EQ(doc.store.LoadXRefSection(xref), 1);
  EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries);
  EXPECT_LE(doc.store.nextObjNum, kl_limits::kMinXRefEntries);
}

TEST(ClassicTable, TheTableGrowsWithTheRowsReadNotWithTheHeader) {
  // 255 bytes whose subsection header claims object numbers up to the cap: the table used to be
  // allocated for the header (8 million entries, 135 MB) before a row was read.
  for (const char* header : {"0 8388607", "1 8388606", "8388000 3"}) {
    // Three rows follow a header that may promise millions; reading ends at the trailer, and the
    // section still counts as read.
    PdfText pdf;
    pdf.Obj(1, "<</Type/Catalog>>");
    pdf.Obj(2, "7");
    const int64_t xref = pdf.Size();
    pdf.text += std::string("xref\n") + header + "\n" + PdfText::Row(0, 65535, 'f') +
                PdfText::Row(pdf.offsets[1], 0, 'n') + PdfText::Row(pdf.offsets[2], 0, 'n') +
                "trailer\n<</Size 8388607/Root 1 0 R>>\n";
    kltest::SaveFuzzSeed("xref", std::string("huge-header-") + header,
                 "\x00" + pdf.text + "startxref\n" + std::to_string(xref) + "\n%%EOF\n");
    TextStore doc(pdf.text);
    EXPECT_EQ(doc.store.LoadXRefSection(xref), 1) << header;
    EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries) << header;
    EXPECT_LE(doc.store.nextObjNum, kl_limits::kMinXRefEntries) << header;
    // Just the header starting at 0 gives the third row the number 2, so the other headers are
    // checked for table size alone.
    if (header[0] == '0') {
      EXPECT_EQ(doc.FetchInt(2), 7);
    }
  }
  // A subsection whose rows are all there fills its whole range.
  PdfText full;
  // The counterpart: 6000 rows that are really present must all get entries, so the bound on the
  // table cannot be a fixed one.
  full.Obj(1, "<</Type/Catalog>>");
  const int64_t xref = full.Size();
  full.text += "xref\n0 6000\n";
  for (int i = 0; i < 6000; ++i) full.text += i == 1 ? PdfText::Row(full.offsets[1], 0, 'n') : PdfText::Row(0, 65535, 'f');
  full.text += "trailer\n<</Size 6000/Root 1 0 R>>\n";
  TextStore doc(full.text);
  ASSERT_EQ(doc.store.LoadXRefSection(xref), 1);
  EXPECT_EQ(doc.store.entryCount, 6000);
  EXPECT_EQ(doc.store.nextObjNum, 6000);
}

TEST(ClassicTable, APrevChainReadsABoundedNumberOfSections) {
  // A chain of more sections than a document may read: each newer one defines object 1 again.
  // Reading it used to cost a sorted insertion per section (5 s for 200,000 of them).
  PdfText pdf;
  pdf.Obj(1, "(oldest)");
  int64_t prev = -1;
  // With the newest section added below, the chain is 101 sections longer than the limit.
  const int64_t sections = kl_limits::kMaxXRefSections + 100;
  for (int64_t i = 0; i < sections; ++i) {
    const int64_t at = pdf.Size();
    // These sections have no rows, and the first one has no Prev and ends the chain.
    pdf.text += "xref\n0 0\ntrailer<</Size 2" + (prev >= 0 ? "/Prev " + std::to_string(prev) : std::string()) + ">>\n";
    prev = at;
  }
  const int64_t newest = pdf.Size();
  // This section alone gives object 1 a row, so the entry checked at the end does not depend on
  // how far the chain was followed.
  pdf.text += "xref\n1 1\n" + PdfText::Row(pdf.offsets[1], 0, 'n') + "trailer<</Size 2/Prev " +
              std::to_string(prev) + ">>\n";
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(newest), 1);
  doc.store.LoadPendingSections();
  EXPECT_EQ(doc.store.readSections.Count(), kl_limits::kMaxXRefSections);
  // Reaching the limit also drops what is still waiting; otherwise later lookups would go on
  // trying.
  EXPECT_TRUE(doc.store.pending.Empty());
  EXPECT_EQ(doc.Entry(1).offset, pdf.offsets[1]);
}

TEST(ClassicTable, MissingTrailerOrBadSectionFails) {
  PdfText pdf;
  const int64_t xref = pdf.Size();
  // The misspelt keyword leaves the table without a trailer, and a table without one is refused
  // even though its row is fine.
  pdf.text += "xref\n0 1\n" + PdfText::Row(0, 65535, 'f') + "trailor\n<<>>\n";
  TextStore doc(pdf.text);
  EXPECT_EQ(doc.store.LoadXRefSection(xref), 0);
  // Offset 0 holds the file header, and 1 << 20 lies far beyond the end of the data.
  EXPECT_EQ(doc.store.LoadXRefSection(0), 0);
  EXPECT_EQ(doc.store.LoadXRefSection(1 << 20), 0);
  PdfText notDict;
  // The keyword is present, but an array follows it where a dictionary is needed.
  const int64_t at = notDict.Table(0, 1, "[/Size 1]");
  TextStore doc2(notDict.text);
  EXPECT_EQ(doc2.store.LoadXRefSection(at), 0);
}

TEST(ClassicTable, AnEmptyTableGoesToItsTrailer) {
  PdfText pdf;
  const int64_t xref = pdf.Size();
  pdf.text += "xref\ntrailer\n<</Size 3/Root 1 0 R>>\n";
  TextStore doc(pdf.text);
  EXPECT_EQ(doc.store.LoadXRefSection(xref), 1);
  EXPECT_EQ(doc.store.root.ref.num, 1);
}

TEST(ClassicTable, PrevLoopsEnd) {
  // Two tables whose Prev entries name each other, and one that names itself.
  PdfText pdf;
  pdf.Obj(1, "11");
  const int64_t a = pdf.Size();
  // The position of the second table is not known yet, so ten letters hold its place. They are
  // replaced below by exactly ten digits, which keeps all later offsets valid.
  pdf.text += "xref\n1 1\n" + PdfText::Row(pdf.offsets[1], 0, 'n') + "trailer\n<</Size 2/Prev PPPPPPPPPP>>\n";
  const int64_t b = pdf.Size();
  pdf.text += "xref\n0 1\n" + PdfText::Row(0, 65535, 'f') + "trailer\n<</Size 1/Prev " +
              std::to_string(a) + ">>\n";
  char link[16];
  std::snprintf(link, sizeof link, "%010lld", static_cast<long long>(b));
  pdf.text.replace(pdf.text.find("PPPPPPPPPP"), 10, link);
  const int64_t self = pdf.Size();
  pdf.text += "xref\n0 1\n" + PdfText::Row(0, 65535, 'f') + "trailer\n<</Size 1/Prev " +
              std::to_string(self) + ">>\n";

  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(b), 1);
  EXPECT_EQ(doc.FetchInt(1), 11);
  // A number that no section defines makes the lookup go through everything pending, which would
  // never end if sections already read were queued again.
  EXPECT_EQ(doc.store.GetXRefEntry(999), nullptr);
  EXPECT_EQ(doc.store.pending.Count(), 0);
  ASSERT_EQ(doc.store.LoadXRefSection(self), 1);
  // A Prev that names its own section is not even put on the stack.
  EXPECT_EQ(doc.store.pending.Count(), 0);
  EXPECT_TRUE(doc.Fetch(5).IsNull());
}

// A cross-reference stream object with the given dictionary entries and rows.
std::string XRefStreamData(const std::vector<std::vector<uint64_t>>& rows, const int* w) {
  // Returns the row bytes alone; the caller supplies the dictionary. Field i takes w[i] bytes,
  // most significant first, so {1, 258, 3} with widths 1 2 1 becomes 01 01 02 03. The widths must
  // match the W entry given to the stream.
  std::string data;
  for (const auto& row : rows) {
    for (int i = 0; i < 3; ++i) data += BigEndian(row[static_cast<size_t>(i)], w[i]);
  }
  return data;
}

TEST(XRefStream, IndexPairsAndRowTypes) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.Obj(2, "22");
  const int w[3] = {1, 4, 2};
  // Index[0 3 10 2] assigns the five rows to objects 0, 1, 2, 10 and 11. The fourth row, type 2,
  // places object 10 in object stream 7 at index 3.
  const std::string rows = XRefStreamData(
      {{0, 0, 65535}, {1, static_cast<uint64_t>(pdf.offsets[1]), 0}, {1, static_cast<uint64_t>(pdf.offsets[2]), 0},
       {2, 7, 3}, {1, 0, 0}},
      w);
  const int64_t at = pdf.Stream(12, "/Type/XRef/Size 12/W[1 4 2]/Index[0 3 10 2]/Root 1 0 R", rows);
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
  EXPECT_EQ(doc.store.flags & 0x1E, CPDFParser::kFlagFirstStream | CPDFParser::kFlagStreamRead);
  EXPECT_GE(doc.store.entryCount, 12) << "the rows are covered";
  EXPECT_EQ(doc.Entry(0).type, kXRefUnset);
  EXPECT_EQ(doc.Entry(1).offset, pdf.offsets[1]);
  EXPECT_EQ(doc.Entry(2).type, kXRefOffset);
  for (int n = 3; n < 10; ++n) EXPECT_EQ(doc.Entry(n).type, kXRefUnset) << n;
  EXPECT_EQ(doc.Entry(10).type, kXRefCompressed);
  EXPECT_EQ(doc.Entry(10).offset, 7);
  EXPECT_EQ(doc.Entry(10).generation, 3);
  EXPECT_EQ(doc.Entry(11).type, kXRefOffset);
  EXPECT_EQ(doc.FetchInt(2), 22);
  EXPECT_EQ(doc.store.root.ref.num, 1);
  // Size is 12, but the stream itself is object 12, so the next free number is 13.
  EXPECT_EQ(doc.store.nextObjNum, 13);
}

TEST(XRefStream, SizeAndIndexAllocateOnlyForTheRowsPresent) {
  const int w[3] = {1, 2, 1};
  for (const char* entries : {"/Size 8388607", "/Size 8388607/Index[8388000 2]", "/Size 8388607/Index[0 8388607]"}) {
    PdfText pdf;
    pdf.Obj(1, "<</Type/Catalog>>");
    const std::string rows = XRefStreamData({{1, static_cast<uint64_t>(pdf.offsets[1]), 0}, {0, 0, 0}}, w);
    // The stream's own number is huge as well, and must not pull the table or nextObjNum up with
    // it. The two rows present are enough for the section to load.
    const int64_t at = pdf.Stream(8388606, std::string("/Type/XRef/W[1 2 1]/Root 1 0 R") + entries, rows);
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(at), 1) << entries;
    EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries) << entries;
    EXPECT_LE(doc.store.nextObjNum, kl_limits::kMinXRefEntries) << entries;
  }
}

TEST(XRefStream, UnusableWidthsAndSizes) {
  // A width must be between 0 and 8, there must be three of them, and they cannot all be 0. Size
  // must be a positive integer; 2.0 does not count as one. One bad Index pair spoils the section
  // even after a good pair.
  const std::vector<std::string> dicts = {
      "/W[1 -1 2]/Size 2", "/W[1 9 2]/Size 2",  "/W[9 2 1]/Size 2",  "/W[1 4 9]/Size 2",
      "/W[1 2]/Size 2",    "/W[0 0 0]/Size 2",  "/W[1 2 1]/Size 0",  "/W[1 2 1]/Size -3",
      "/W[1 2 1]",         "/W[1 2 1]/Size 2.0",
      "/W[1 2 1]/Size 4/Index[0 2 8388607 2]", "/W[1 2 1]/Size 4/Index[-5 2]",
      "/W[1 2 1]/Size 4/Index[0 2000000000]",
  };
  for (const std::string& d : dicts) {
    PdfText pdf;
    const int64_t at = pdf.Stream(1, "/Type/XRef" + d, std::string(8, '\1'));
    TextStore doc(pdf.text);
    EXPECT_EQ(doc.store.LoadXRefSection(at), 0) << d;
    EXPECT_LE(doc.store.entryCount, 2) << d;
  }
}

// A Size written with an exponent whose value is whole is that integer, read through the
// section and through the repair scan alike; one that is not whole stays unusable.
TEST(XRefStream, ASizeWrittenWithAnExponentServesAsItsInteger) {
  const int w[3] = {1, 4, 2};
  for (const char* size : {"6e0", "60e-1", "6E+0", "6.5e0"}) {
    SCOPED_TRACE(size);
    // 6e0, 60e-1 and 6E+0 all come to 6, while 6.5 is not a whole number and must make the section
    // fail.
    const bool whole = std::strcmp(size, "6.5e0") != 0;
    PdfText pdf;
    pdf.Obj(1, "<</Type/Catalog>>");
    pdf.Obj(2, "22");
    const std::string rows = XRefStreamData(
        {{0, 0, 65535}, {1, static_cast<uint64_t>(pdf.offsets[1]), 0}, {1, static_cast<uint64_t>(pdf.offsets[2]), 0}},
        w);
    const int64_t at = pdf.Stream(5, std::string("/Type/XRef/W[1 4 2]/Index[0 3]/Root 1 0 R/Size ") + size, rows);
    TextStore read(pdf.text);
    ASSERT_EQ(read.store.LoadXRefSection(at), whole ? 1 : 0);
    if (!whole) continue;
    EXPECT_EQ(read.FetchInt(2), 22);
    EXPECT_EQ(read.store.nextObjNum, 6);
    // A fresh parser is used so that the scan cannot profit from entries the first one has read.
    TextStore scanned(pdf.text);
    ASSERT_EQ(scanned.store.RebuildXRef(1), 1);
    EXPECT_EQ(scanned.store.root.ref.num, 1);
    EXPECT_EQ(scanned.FetchInt(2), 22);
  }
}

// Fields may be eight bytes wide. A row whose value no entry can hold (an offset past 2^63, an
// object stream number past the limit, a generation or index past 2^31) is left out alone.
TEST(XRefStream, FieldsOfEightBytesAndValuesNoEntryCanHold) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.Obj(2, "22");
  const int w[3] = {8, 8, 8};
  const uint64_t stmTooHigh = kl_limits::kMaxObjectNumber + 1;
  // The rows are objects 0 to 8. Objects 3 to 6 each carry one value that is too large, and object
  // 7 is a good row after them, which shows that reading goes on. Object 8 has type 2^56 + 1: cut
  // down to 32 bits it would pass for type 1, so the type has to be compared at full width.
  const std::string rows = XRefStreamData({{0, 0, 65535},
                                           {1, static_cast<uint64_t>(pdf.offsets[1]), 0},
                                           {1, static_cast<uint64_t>(pdf.offsets[2]), 0},
                                           {1, uint64_t{1} << 63, 0},
                                           {1, static_cast<uint64_t>(pdf.offsets[2]), uint64_t{1} << 31},
                                           {2, stmTooHigh, 0},
                                           {2, 9, uint64_t{1} << 40},
                                           {2, 9, 3},
                                           {uint64_t{1} << 56 | 1, 5, 0}},
                                          w);
  const int64_t at = pdf.Stream(10, "/Type/XRef/Size 11/W[8 8 8]/Index[0 9]/Root 1 0 R", rows);
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
  EXPECT_EQ(doc.Entry(1).offset, pdf.offsets[1]);
  EXPECT_EQ(doc.FetchInt(2), 22);
  for (int n : {3, 4, 5, 6, 8}) EXPECT_EQ(doc.Entry(n).type, kXRefUnset) << n;
  EXPECT_EQ(doc.Entry(7).type, kXRefCompressed);
  EXPECT_EQ(doc.Entry(7).offset, 9);
  EXPECT_EQ(doc.Entry(7).generation, 3);
  EXPECT_EQ(doc.store.root.ref.num, 1);
}

// A Size past the limit names no object: the rows below it read, and neither the entries nor the
// numbers of new objects follow it.
TEST(XRefStream, ASizePastTheLimitKeepsTheRowsBelowIt) {
  const int w[3] = {1, 4, 2};
  // Index names the two rows explicitly, so they can be read without using the unusable Size.
  for (const char* entries : {"/Size 2000000000/Index[0 2]", "/Size 8388609/Index[0 2]"}) {
    PdfText pdf;
    pdf.Obj(1, "<</Type/Catalog>>");
    const std::string rows = XRefStreamData({{0, 0, 65535}, {1, static_cast<uint64_t>(pdf.offsets[1]), 0}}, w);
    const int64_t at = pdf.Stream(2, std::string("/Type/XRef/W[1 4 2]/Root 1 0 R") + entries, rows);
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(at), 1) << entries;
    EXPECT_EQ(doc.Entry(1).offset, pdf.offsets[1]) << entries;
    EXPECT_EQ(doc.store.root.ref.num, 1) << entries;
    EXPECT_LE(doc.store.entryCount, kl_limits::kMinXRefEntries) << entries;
    EXPECT_EQ(doc.store.beyondLimit, 0) << entries;
    EXPECT_EQ(doc.store.declaredSize, 3) << entries << ": the stream's own number and one more";
    EXPECT_EQ(doc.store.NewObjNum(), 3u) << entries;
  }
}

TEST(XRefStream, ShortDataTakesNoRowsOrTheRowsBeforeTheShortPair) {
  const int w[3] = {1, 2, 1};
  // Each row takes 1 + 2 + 1 = 4 bytes, so there are 12 bytes in all.
  const std::string threeRows = XRefStreamData({{1, 100, 0}, {1, 200, 0}, {1, 300, 0}}, w);
  {
    PdfText pdf;
    // Without Index, Size asks for 4 rows or 16 bytes. The 12 bytes present do not cover that, so
    // no row is taken, yet the section still loads.
    const int64_t at = pdf.Stream(9, "/Type/XRef/Size 4/W[1 2 1]", threeRows);
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(doc.Entry(n).type, kXRefUnset) << n;
  }
  {
    PdfText pdf;
    // The first pair uses 8 bytes for objects 0 and 1. The second needs 8 more and finds 4, so
    // objects 5 and 6 get nothing.
    const int64_t at = pdf.Stream(9, "/Type/XRef/Size 8/W[1 2 1]/Index[0 2 5 2]", threeRows);
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
    EXPECT_EQ(doc.Entry(0).offset, 100);
    EXPECT_EQ(doc.Entry(1).offset, 200);
    EXPECT_EQ(doc.Entry(5).type, kXRefUnset);
  }
  {
    // A missing W means 1 2 1; W[0] 0 means every row is type 1; a wide field keeps its low bytes.
    PdfText pdf;
    // The first field takes no bytes in the data, so each row is 9 bytes long, and its type has to
    // come from the default.
    const int w0[3] = {0, 8, 1};
    const int64_t at = pdf.Stream(
        9, "/Type/XRef/Size 2/W[0 8 1]",
        XRefStreamData({{0, 0x0102030405060708ULL, 0}, {0, 1234, 2}}, w0));
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
    EXPECT_EQ(doc.Entry(0).offset, 0x0102030405060708LL);
    EXPECT_EQ(doc.Entry(1).type, kXRefOffset);
    EXPECT_EQ(doc.Entry(1).generation, 2);
  }
}

// Without Index, row i belongs to object i and meets the entry prepared for it below. The
// initializers list type, generation and offset, whereas a row has the generation or index last.
TEST(XRefStream, PrecedenceOverEarlierEntries) {
  const int w[3] = {1, 2, 1};
  const std::string rows = XRefStreamData(
      {{1, 100, 0}, {2, 40, 1}, {1, 300, 0}, {0, 0, 0}, {2, 40, 2}, {1, 600, 0}}, w);
  PdfText pdf;
  const int64_t at = pdf.Stream(9, "/Type/XRef/Size 6/W[1 2 1]", rows);
  TextStore doc(pdf.text);
  // The entries are written directly below, so the table must have room for all six first.
  ASSERT_TRUE(doc.store.ResizeXRef(6));
  doc.store.entries[0] = CPDFXRefEntry{kXRefOffset, 0, 11};    // set by a newer section
  doc.store.entries[1] = CPDFXRefEntry{kXRefMemory, -1, 22};   // scanned: a type-2 row replaces it
  doc.store.entries[2] = CPDFXRefEntry{kXRefMemory, -1, 33};   // scanned: a type-1 row does not
  doc.store.entries[3] = CPDFXRefEntry{kXRefHint, 0, 44};      // hinted: a free row resets it
  // Generation 0 sets this apart from the scanned entries, which have -1; it must survive the
  // type-2 row that would replace a scanned one.
  doc.store.entries[4] = CPDFXRefEntry{kXRefMemory, 0, 0};     // in memory: nothing
  doc.store.entries[5] = CPDFXRefEntry{kXRefHint, 0, 55};      // hinted: a type-1 row sets it
  ASSERT_EQ(doc.store.LoadXRefSection(at), 1);
  EXPECT_EQ(doc.Entry(0).offset, 11);
  EXPECT_EQ(doc.Entry(1).type, kXRefCompressed);
  EXPECT_EQ(doc.Entry(1).offset, 40);
  EXPECT_EQ(doc.Entry(2).offset, 33);
  EXPECT_EQ(doc.Entry(3).type, kXRefUnset);
  EXPECT_EQ(doc.Entry(4).type, kXRefMemory);
  EXPECT_EQ(doc.Entry(4).generation, 0);
  EXPECT_EQ(doc.Entry(5).type, kXRefOffset);
  EXPECT_EQ(doc.Entry(5).offset, 600);
}

TEST(XRefStream, HybridFileReadsXRefStmBeforePrev) {
  PdfText pdf;
  pdf.Obj(1, "<</Type/Catalog>>");
  pdf.Obj(5, "500");  // the older table's definition
  // Written before object 5 is defined again, because its row takes the position known at this
  // moment.
  const int64_t oldTable = pdf.Table(0, 6, "<</Size 6>>");
  pdf.Obj(5, "555");  // the stream's definition
  const int w[3] = {1, 4, 2};
  const int64_t stm = pdf.Stream(
      7, "/Type/XRef/Size 8/W[1 4 2]/Index[5 1]",
      XRefStreamData({{1, static_cast<uint64_t>(pdf.offsets[5]), 0}}, w));
  const int64_t newest = pdf.Size();
  // The newest table stops at object 1, so object 5 has to come from one of the two linked
  // sections.
  pdf.text += "xref\n0 2\n" + PdfText::Row(0, 65535, 'f') + PdfText::Row(pdf.offsets[1], 0, 'n') +
              "trailer\n<</Size 8/Root 1 0 R/Prev " + std::to_string(oldTable) + "/XRefStm " +
              std::to_string(stm) + ">>\n";
  TextStore doc(pdf.text);
  ASSERT_EQ(doc.store.LoadXRefSection(newest), 1);
  ASSERT_EQ(doc.store.pending.Count(), 2);
  // The stack is read from the top, so the stream's row for object 5 is stored before the older
  // table can offer its own.
  EXPECT_EQ(doc.store.pending[1], stm) << "XRefStm is on top";
  EXPECT_EQ(doc.FetchInt(5), 555);
  doc.store.LoadPendingSections();
  // With the older table read as well, 555 has to stay.
  EXPECT_EQ(doc.FetchInt(5), 555);
  EXPECT_EQ(doc.store.flags & 0x1E,
            CPDFParser::kFlagFirstTable | CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead);
}

TEST(XRefStream, SectionsBeyondTheLinearizedLengthGiveType4) {
  PdfText pdf;
  pdf.Obj(1, "1");
  const int w[3] = {1, 2, 1};
  const int64_t stm = pdf.Stream(2, "/Type/XRef/Size 2/W[1 2 1]",
                                 XRefStreamData({{0, 0, 0}, {1, static_cast<uint64_t>(pdf.offsets[1]), 0}}, w));
  const int64_t table = pdf.Table(1, 1, "<</Size 3>>");
  for (const int64_t section : {stm, table}) {
    TextStore doc(pdf.text);
    // Both sections start after byte 10, so their rows are marked as lying beyond the linearized
    // part. The object is still fetched by its offset as usual.
    doc.store.linearLength = 10;
    ASSERT_EQ(doc.store.LoadXRefSection(section), 1);
    EXPECT_EQ(doc.Entry(1).type, kXRefBeyondLinear);
    EXPECT_EQ(doc.FetchInt(1), 1);
  }
}

// The newest trailer's Info is the document's, whatever older trailers or the XRefStm stream of
// a hybrid file name; Root, ID and Encrypt of older trailers stand in where newer ones lack them.
TEST(XRefSection, InfoIsTheNewestTrailersAlone) {
  struct Case {
    const char* label;
    const char* newest;  // the newest trailer's own entries
    bool hybrid;         // the newest section is a table with an XRefStm naming Info 4
    int32_t info;        // 0: none
  };
  const Case cases[] = {
      {"dropped", "", false, 0},
      {"replaced", "/Info 3 0 R", false, 3},
      {"dropped, a hybrid's stream names one", "", true, 0},
      {"kept, a hybrid's stream names another", "/Info 3 0 R", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PdfText pdf;
    pdf.Obj(1, "<</Type/Catalog>>");
    pdf.Obj(2, "<</Creator(old)>>");
    pdf.Obj(3, "<</Creator(new)>>");
    pdf.Obj(4, "<</Creator(stream)>>");
    const int64_t older = pdf.Table(0, 5, "<</Size 5/Root 1 0 R/Info 2 0 R/ID[<01><02>]>>");
    pdf.StartXRef(older);
    std::string link = "/Prev " + std::to_string(older);
    if (c.hybrid) {
      const int w[3] = {1, 2, 1};
      // The single row covers the stream's own number and is free; the stream matters here for the
      // Info entry in its dictionary.
      const int64_t stm = pdf.Stream(5, "/Type/XRef/Size 6/W[1 2 1]/Index[5 1]/Info 4 0 R", XRefStreamData({{0, 0, 0}}, w));
      link += "/XRefStm " + std::to_string(stm);
    }
    const int64_t newer = pdf.Size();
    pdf.text += "xref\n0 1\n" + PdfText::Row(0, 65535, 'f') + "trailer\n<</Size 6" + link + c.newest + ">>\n";
    pdf.StartXRef(newer);
    TextStore doc(pdf.text);
    ASSERT_EQ(doc.store.LoadXRefSection(newer), 1);
    // All older sections must be read before the checks, since an Info taken over by mistake would
    // not show until then.
    doc.store.LoadPendingSections();
    ASSERT_EQ(doc.store.pending.Count(), 0);
    EXPECT_EQ(doc.store.root.ref.num, 1);
    // The ID stands in the oldest trailer alone, so finding it proves that this trailer was used
    // even where its Info was ignored.
    EXPECT_EQ(doc.store.id.tag, PDFOBJ_ARRAY);
    if (c.info) {
      EXPECT_EQ(doc.store.info.ref.num, c.info);
    } else {
      EXPECT_TRUE(doc.store.info.IsNull());
    }
  }
}

TEST(XRefSection, NeitherTableNorStreamInAnOldFileRebuildsByScanning) {
  PdfText pdf("%PDF-1.3\n");
  pdf.Obj(1, "<</Type/Catalog/Pages 2 0 R>>");
  pdf.Obj(2, "<</Type/Pages/Kids[]/Count 0>>");
  const int64_t table = pdf.Table(0, 3, "<</Size 3/Root 1 0 R>>");
  pdf.text += "startxref\n" + std::to_string(table) + "\n%%EOF\n";
  const int64_t garbage = 20;  // inside object 1's dictionary
  {
    TextStore doc(pdf.text, "1.3");
    // A leftover pending position shows that the rebuild empties the stack, so no old section is
    // read over the scanned entries.
    doc.store.PushXRefOffset(77);
    EXPECT_EQ(doc.store.LoadXRefSection(garbage), 1);
    EXPECT_EQ(doc.Entry(1).type, kXRefMemory);
    // Type kXRefMemory with generation -1 marks an entry found by scanning, which a type-2 row of
    // a stream may still replace.
    EXPECT_EQ(doc.Entry(1).generation, -1);
    EXPECT_EQ(doc.store.pending.Count(), 0);
    EXPECT_EQ(doc.store.root.ref.num, 1);
  }
  {
    // The bytes are the same and just the version passed in differs: for 1.7 the bad position is
    // reported as a failure, with no entries made and no scan started.
    TextStore doc(pdf.text, "1.7");
    EXPECT_EQ(doc.store.LoadXRefSection(garbage), 0);
    EXPECT_EQ(doc.store.entryCount, 0);
  }
}

}  // namespace
