// What a copy carries over: references to objects that do not exist become null rather than
// refusing the copy, every written stream carries its true Length, reals keep their digits, an
// Info the newest trailer dropped stays dropped (in an incremental save too), the version is
// never lowered, and an existing XMP packet's dates follow the new modification date (in a copy
// and in an incremental save).
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/mem_doc.h"
#include "tests/writer/xmp_test_util.h"
#include "writer/xmp_packet.h"

namespace kltest {
namespace {

// Points the table row of object n at `position` ("f" rows stay free).
void SetRow(std::string& pdf, int n, long long position, char kind = 'n') {
  const size_t table = pdf.rfind("\nxref\n");
  const size_t rows = pdf.find("0000000000 65535 f \n", table);
  char row[21];
  std::snprintf(row, sizeof row, "%010lld 00000 %c \n", position, kind);
  pdf.replace(rows + 20 * static_cast<size_t>(n), 20, row);
}

// The text of a resolved value as the object writer writes it.
std::string Text(CPDFParser& store, const CPDFObj* value) {
  if (!value) return "<none>";
  CPDFObj resolved;
  CPDFParser::CopyResolved(&store, resolved, value);
  CKLStreamMem out;
  if (!resolved.Write(&out, nullptr)) return "<unwritable>";
  return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size));
}

CPDFObj Catalog(CPDFParser& store) {
  CPDFObj catalog;
  CPDFParser::CopyResolved(&store, catalog, &store.root);
  return catalog;
}

// qpdf's exit code for --check of these bytes; 0 when qpdf is missing.
int QpdfCheck(const std::string& bytes, const std::string& name) {
  if (!HaveTool("qpdf")) return 0;
  const std::string path = TempDir() + "/" + name;
  if (!WriteFile(path, bytes)) return -1;
  const ToolResult r = RunTool({"qpdf", "--check", path});
  if (r.exitCode != 0) ADD_FAILURE() << r.out << r.errTail;
  return r.exitCode;
}

TEST(SaveCopy, ReferencesToNoObjectBecomeNull) {
  // 5 is free, 6 lies past the end, 7 has no header at its position or after it, 40 has no row
  // (the table ends at 8). Kept as they were, such numbers could name an object added later, as
  // 5 would name a new object of the copy. 8 has no position, but the reader finds it after the
  // start of the file: the copy keeps it.
  std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R /Extra [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 40 0 R] "
                             "/Gone 6 0 R /Kept 4 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                             "<< /Real true /Back 7 0 R /Free 5 0 R >>", "<< /Freed true >>", "<< /Past true >>",
                             "<< /Moved true >>", "<< /Placeless true >>"});
  // None of them is anywhere in the file, for a reader that scans it too.
  size_t at = 0;
  for (const char* body : {"5 0 obj\n<< /Freed true >>", "6 0 obj\n<< /Past true >>", "7 0 obj\n<< /Moved true >>"}) {
    at = pdf.find(body);
    pdf.replace(at, std::string(body).size(), std::string(std::string(body).size(), ' '));
  }
  SetRow(pdf, 5, 0, 'f');
  SetRow(pdf, 6, static_cast<long long>(pdf.size()) + 1000);
  SetRow(pdf, 7, static_cast<long long>(at));
  SetRow(pdf, 8, 0);
  SaveFuzzSeed("save", "missing_objects", pdf);

  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value()) << "a reference to no object refused the copy";
  MemDoc reread(*copy);
  ASSERT_TRUE(reread.ok);
  EXPECT_EQ(reread.doc.GetPageCount(), 1);
  CPDFObj catalog = Catalog(reread.store());
  ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
  const CPDFObj* extra = catalog.dict->Find("Extra");
  ASSERT_TRUE(extra && extra->tag == PDFOBJ_ARRAY);
  ASSERT_EQ(extra->array->count, 6);
  EXPECT_EQ(Text(reread.store(), extra->array->At(0)), "<</Real true>>");
  for (int32_t i : {1, 2, 3, 5}) EXPECT_TRUE(extra->array->At(i)->IsNull()) << i;
  EXPECT_EQ(Text(reread.store(), extra->array->At(4)), "<</Placeless true>>");
  EXPECT_EQ(catalog.dict->Find("Gone"), nullptr);
  EXPECT_EQ(Text(reread.store(), catalog.dict->Find("Kept")), "<</Real true>>");
  EXPECT_EQ(QpdfCheck(*copy, "missing_objects_copy.pdf"), 0);
}

// A trailer whose Root (and Info) is a direct dictionary: the copy takes what it refers to, so
// the copy keeps its pages and title.
TEST(SaveCopy, ADirectCatalogKeepsWhatItRefersTo) {
  std::string pdf = MakePdf({"<< /Unused true >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>", "(Direct)"},
                            "/Info << /Title 4 0 R >>");
  const size_t root = pdf.find("/Root 1 0 R");
  ASSERT_NE(root, std::string::npos);
  pdf.replace(root, 11, "/Root << /Type /Catalog /Pages 2 0 R >>");
  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  ASSERT_EQ(source.doc.GetPageCount(), 1);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  MemDoc reread(*copy);
  ASSERT_TRUE(reread.ok);
  EXPECT_EQ(reread.doc.GetPageCount(), 1);
  EXPECT_EQ(Text(reread.store(), &reread.store().root), "<</Pages 2 0 R/Type/Catalog>>");
  ASSERT_EQ(reread.store().info.tag, PDFOBJ_DICT);
  EXPECT_EQ(Text(reread.store(), reread.store().info.dict->Find("Title")), "(Direct)");
  EXPECT_EQ(QpdfCheck(*copy, "direct_root_copy.pdf"), 0);
}

// A page's Contents array holds streams only: an item naming no object is left out of the copy,
// where a null would stand for a content stream that is not there.
TEST(SaveCopy, ContentsArrayKeepsOnlyTheStreamsThatExist) {
  std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [9 0 R 4 0 R 5 0 R 9 0 R] >>",
                             StreamObject("", "0 0 1 rg 0 0 200 100 re f"), "<< /Freed true >>"});
  const size_t freed = pdf.find("5 0 obj");
  pdf.replace(freed, 7, "       ");
  SetRow(pdf, 5, 0, 'f');
  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  MemDoc reread(*copy);
  ASSERT_TRUE(reread.ok);
  CPDFObj page;
  reread.store().FetchObject(page, CPDFRef{3, 0});
  ASSERT_EQ(page.tag, PDFOBJ_DICT);
  EXPECT_EQ(Text(reread.store(), page.dict->Find("Contents")), "[4 0 R]");
  EXPECT_EQ(QpdfCheck(*copy, "contents_copy.pdf"), 0);
}

// A stream without Length, one whose Length is another object, and one made in memory without
// Length: each written stream gives the number of bytes written.
TEST(SaveCopy, EveryWrittenStreamCarriesItsLength) {
  const std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R /Extra [4 0 R 5 0 R] >>",
                                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                                   "<< /Type /Test >>\nstream\nno length here\nendstream",
                                   "<< /Length 6 0 R >>\nstream\nindirect length\nendstream", "15"});
  SaveFuzzSeed("save", "stream_lengths", pdf);
  auto check = [](MemDoc& doc, int32_t number, const std::string& data) {
    CPDFObj stream;
    doc.store().FetchObject(stream, CPDFRef{number, 0});
    ASSERT_EQ(stream.tag, PDFOBJ_STREAM) << number;
    const CPDFObj* length = stream.stream->dict.Find("Length");
    ASSERT_TRUE(length && length->tag == PDFOBJ_INT) << number;
    EXPECT_EQ(length->Int32(), static_cast<int32_t>(data.size())) << number;
    int32_t n = 0;
    uint8_t* raw = doc.store().ReadRawStream(stream.stream, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), static_cast<size_t>(n)), data) << number;
    std::free(raw);
  };

  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  MemDoc rewritten(*copy);
  ASSERT_TRUE(rewritten.ok);
  check(rewritten, 4, "no length here");
  check(rewritten, 5, "indirect length");
  EXPECT_EQ(QpdfCheck(*copy, "stream_lengths_copy.pdf"), 0);

  // An in-memory record without Length, written by an incremental update.
  CPDFObj stream;
  source.store().FetchObject(stream, CPDFRef{5, 0});
  ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
  stream.stream->dict.SetValue("Length", nullptr);
  stream.stream->dict.SetBool("Changed", 1);
  source.store().SetStreamObj(5, 0, stream.stream);
  ASSERT_TRUE(source.Save());
  MemDoc saved(source.Bytes());
  ASSERT_TRUE(saved.ok);
  check(saved, 5, "indirect length");
}

// Reals keep the file's own digits through a copy and an update, so that every reader reads the
// copy as it read the file: poppler draws a form scaled by 0.000001234 (which the number reader
// keeps only to 3 %) as wide in the copy as in the file, and qpdf shows the same digits.
TEST(SaveCopy, RealsKeepTheirDigits) {
  const std::string matrix = "[0.000001234 0 0 0.00048828127 3.14159265358979 10]";
  const std::string pdf = ContentPagePdf(
      300, 100, "/F0 Do", "/XObject << /F0 5 0 R >>",
      {StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 200000000 200000] /Matrix " + matrix,
                    "0 0 100000000 100000 re f")});
  SaveFuzzSeed("save", "real_digits", pdf);
  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  auto matrixOf = [](MemDoc& doc) {
    CPDFObj form;
    doc.store().FetchObject(form, CPDFRef{5, 0});
    return form.tag == PDFOBJ_STREAM ? Text(doc.store(), form.stream->dict.Find("Matrix")) : "<no form>";
  };
  MemDoc rewritten(*copy);
  ASSERT_TRUE(rewritten.ok);
  EXPECT_EQ(matrixOf(rewritten), matrix);

  // The form changed and saved as an update.
  CPDFObj form;
  source.store().FetchObject(form, CPDFRef{5, 0});
  ASSERT_EQ(form.tag, PDFOBJ_STREAM);
  form.stream->dict.SetBool("Changed", 1);
  source.store().SetStreamObj(5, 0, form.stream);
  ASSERT_TRUE(source.Save());
  MemDoc saved(source.Bytes());
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(matrixOf(saved), matrix);

  const std::string original = TempDir() + "/real_digits.pdf", copied = TempDir() + "/real_digits_copy.pdf";
  ASSERT_TRUE(WriteFile(original, pdf) && WriteFile(copied, *copy));
  if (HaveTool("qpdf")) {
    const ToolResult shown = RunTool({"qpdf", "--show-object=5", copied});
    EXPECT_NE(shown.out.find("/Matrix [ 0.000001234 0 0 0.00048828127 3.14159265358979 10 ]"), std::string::npos)
        << shown.out;
  }
  const std::optional<RgbImage> before = RenderWithPeer(Peer::kPdftoppm, original, 1, 72);
  const std::optional<RgbImage> after = RenderWithPeer(Peer::kPdftoppm, copied, 1, 72);
  if (before && after) {
    EXPECT_TRUE(before->rgb == after->rgb);
  }
}

// The Info of a document is the one its newest trailer names: an update whose trailer names none
// dropped the older one, which neither a save nor a copy brings back (the save's ModDate goes
// into a new Info of its own).
TEST(SaveCopy, AnInfoTheNewestTrailerDroppedStaysDropped) {
  std::string pdf = OnePagePdf({"<< /Creator (old creator) /Producer (old producer) >>"}, "/Info 4 0 R");
  const size_t older = pdf.rfind("startxref\n") + 10;
  const std::string prev = pdf.substr(older, pdf.find('\n', older) - older);
  const size_t section = pdf.size();
  pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" +
         std::to_string(section) + "\n%%EOF\n";
  auto infoText = [](MemDoc& doc, const char* key) {
    CPDFObj info;
    CPDFParser::CopyResolved(&doc.store(), info, &doc.store().info);
    const CPDFObj* value = info.tag == PDFOBJ_DICT ? info.dict->Find(key) : nullptr;
    return value ? Text(doc.store(), value) : std::string("<none>");
  };
  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  EXPECT_TRUE(source.store().info.IsNull());
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(source.Save());
  for (const std::string& bytes : {source.Bytes(), *copy}) {
    MemDoc saved(bytes);
    ASSERT_TRUE(saved.ok);
    ASSERT_EQ(saved.store().info.tag, PDFOBJ_REF);
    EXPECT_NE(saved.store().info.ref.num, 4);
    EXPECT_EQ(infoText(saved, "Creator"), "<none>");
    EXPECT_EQ(infoText(saved, "Producer"), "<none>");
    EXPECT_NE(infoText(saved, "ModDate"), "<none>");
  }
  if (HaveTool("pdfinfo")) {
    const std::string path = TempDir() + "/info_dropped.pdf";
    ASSERT_TRUE(WriteFile(path, source.Bytes()));
    const ToolResult shown = RunTool({"pdfinfo", path});
    EXPECT_EQ(shown.out.find("old creator"), std::string::npos) << shown.out;
  }
}

// Kids that are no page dictionary (a missing object, a string) are empty pages of the size their
// node hands down, and a Count above the pages the tree holds counts the pages: the copy holds
// the pages as the document shows them, each kid a page object, each Count right. The document
// and an update of its file keep the tree as the file has it.
TEST(SaveCopy, KidsThatAreNoPageAreCopiedAsTheEmptyPagesTheDocumentShows) {
  const std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 9 0 R (x) 4 0 R] /Count 7 /MediaBox [0 0 300 200] >>",
                                   "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                                   StreamObject("", "1 0 0 rg 0 0 300 200 re f")});
  MemDoc source(pdf);
  ASSERT_TRUE(source.ok);
  ASSERT_EQ(source.doc.GetPageCount(), 4);
  const std::optional<std::string> copy = source.Copy();
  ASSERT_TRUE(copy.has_value());
  MemDoc copied(*copy);
  ASSERT_TRUE(copied.ok);
  ASSERT_EQ(copied.doc.GetPageCount(), 4);
  const int32_t widths[4] = {30000, 30000, 30000, 10000};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(copied.doc.GetPageWidth(i), widths[i]) << i;
  CPDFObj root;
  CPDFParser::CopyResolved(&copied.store(), root, Catalog(copied.store()).dict->Find("Pages"));
  ASSERT_EQ(root.tag, PDFOBJ_DICT);
  EXPECT_EQ(Text(copied.store(), root.dict->Find("Count")), "4");
  const CPDFObj* kids = root.dict->Find("Kids");
  ASSERT_TRUE(kids && kids->tag == PDFOBJ_ARRAY && kids->array->count == 4);
  for (int32_t i = 0; i < 4; ++i) {
    CPDFObj kid;
    CPDFParser::CopyResolved(&copied.store(), kid, kids->array->At(i));
    ASSERT_EQ(kid.tag, PDFOBJ_DICT) << i;
    EXPECT_EQ(Text(copied.store(), kid.dict->Find("Type")), "/Page") << i;
  }
  EXPECT_EQ(QpdfCheck(*copy, "kids_no_page_copy.pdf"), 0);

  // The source's own tree, and an update of its file, stay as the file has them.
  CPDFObj pages;
  source.store().FetchObject(pages, CPDFRef{2, 0});
  ASSERT_EQ(pages.tag, PDFOBJ_DICT);
  EXPECT_EQ(Text(source.store(), pages.dict->Find("Count")), "7");
  EXPECT_FALSE(source.store().FindEntry(2)->IsInMemory());
  ASSERT_TRUE(source.Save());
  const std::string update = source.Bytes().substr(pdf.size());
  EXPECT_EQ(update.find("/Type/Page"), std::string::npos) << update;
}

TEST(SaveCopy, TheVersionIsNeverLowered) {
  struct Case {
    const char* header;
    const char* catalogVersion;  // empty: none
    const char* copied;
  } cases[] = {
      {"1.4", "", "1.7"}, {"1.7", "", "1.7"}, {"2.0", "", "2.0"}, {"1.7", "2.0", "2.0"}, {"1.5", "1.6", "1.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " " + c.catalogVersion);
    const std::string version = *c.catalogVersion ? std::string("/Version /") + c.catalogVersion : "";
    std::string pdf = MakePdf({"<< /Type /Catalog /Pages 2 0 R " + version + " >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"});
    pdf.replace(5, 3, c.header);
    MemDoc source(pdf);
    ASSERT_TRUE(source.ok);
    const std::optional<std::string> copy = source.Copy();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->substr(0, 8), std::string("%PDF-") + c.copied);
    // Still a header that passes the PDF/A test: a comment of four bytes above 127 follows.
    EXPECT_EQ((*copy)[9], '%');
    for (size_t i = 10; i < 14; ++i) EXPECT_GE(static_cast<uint8_t>((*copy)[i]), 128) << i;
    if (std::string(c.copied) != "1.7" && HaveTool("pdfinfo")) {
      const std::string path = TempDir() + "/version_copy.pdf";
      ASSERT_TRUE(WriteFile(path, *copy));
      const ToolResult info = RunTool({"pdfinfo", path});
      EXPECT_NE(info.out.find(std::string("PDF version:    ") + " " + c.copied), std::string::npos) << info.out;
    }
  }
}

constexpr char kXmpHead[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";

// A packet of another writer, with old dates, or without dates at all.
std::string Packet(bool dates) {
  std::string p = std::string(kXmpHead) +
                  "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                  " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                  "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
                  "   <xmp:CreateDate>2001-01-01T00:00:00Z</xmp:CreateDate>\n";
  if (dates) {
    p += "   <xmp:ModifyDate>2002-02-02T00:00:00Z</xmp:ModifyDate>\n"
         "   <xmp:MetadataDate>2003-03-03T00:00:00Z</xmp:MetadataDate>\n";
  }
  return p + "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::string PacketDocument(bool dates) {
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                  StreamObject("/Type /Metadata /Subtype /XML", Packet(dates)),
                  "<< /ModDate (D:20020202000000Z) /CreationDate (D:20010101000000Z) >>"},
                 "/Info 5 0 R");
}

// The packet of the document's catalog, and its Info ModDate in XMP form.
std::pair<std::string, std::string> PacketAndModDate(MemDoc& doc) {
  CPDFObj catalog = Catalog(doc.store());
  CPDFObj metadata;
  if (catalog.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&doc.store(), metadata, catalog.dict->Find("Metadata"));
  std::string packet;
  if (metadata.tag == PDFOBJ_STREAM) {
    int32_t n = 0;
    uint8_t* raw = doc.store().ReadRawStream(metadata.stream, &n);
    packet = TakePacket(raw, n);
  }
  CPDFObj info;
  CPDFParser::CopyResolved(&doc.store(), info, &doc.store().info);
  const CPDFObj* date = info.tag == PDFOBJ_DICT ? info.dict->Find("ModDate") : nullptr;
  std::string escaped = date && date->tag == PDFOBJ_STRING ? std::string(date->str.AsText(), date->str.length) : "";
  for (size_t at = escaped.find('\''); at != std::string::npos; at = escaped.find('\'', at + 6)) {
    escaped.replace(at, 1, "&apos;");
  }
  char xmp[kl_xmp::kDateSize];
  PdfDateToXmpDate(xmp, escaped.c_str());
  return {packet, xmp};
}

TEST(SaveCopy, PacketDatesFollowTheNewModificationDate) {
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "incremental save");
    MemDoc source(PacketDocument(true));
    ASSERT_TRUE(source.ok);
    std::string bytes;
    if (copy) {
      bytes = source.Copy().value_or("");
    } else {
      ASSERT_TRUE(source.Save());
      bytes = source.Bytes();
    }
    MemDoc saved(bytes);
    ASSERT_TRUE(saved.ok);
    const auto [packet, date] = PacketAndModDate(saved);
    ASSERT_NE(date, "2002-02-02T00:00:00Z");
    EXPECT_NE(packet.find("<xmp:ModifyDate>" + date + "</xmp:ModifyDate>"), std::string::npos) << packet;
    EXPECT_NE(packet.find("<xmp:MetadataDate>" + date + "</xmp:MetadataDate>"), std::string::npos) << packet;
    // Everything else stays as it was.
    EXPECT_NE(packet.find("<xmp:CreateDate>2001-01-01T00:00:00Z</xmp:CreateDate>"), std::string::npos);
    EXPECT_EQ(packet.find("pdfaid"), std::string::npos);
    EXPECT_EQ(packet.substr(0, sizeof kXmpHead - 1), kXmpHead);
    EXPECT_EQ(XmlProblems(packet), "");
  }

  // A packet without those dates is left as it is: the update does not write it again.
  MemDoc plain(PacketDocument(false));
  ASSERT_TRUE(plain.ok);
  const size_t before = plain.Bytes().size();
  ASSERT_TRUE(plain.Save());
  EXPECT_EQ(plain.Bytes().find("4 0 obj", before), std::string::npos);
  MemDoc saved(plain.Bytes());
  EXPECT_EQ(PacketAndModDate(saved).first, Packet(false));
}

}  // namespace
}  // namespace kltest
