// Incremental updates read back by the peers. Documents made by qpdf (plain, with object
// streams, linearized, under each standard encryption) and small hand-made ones are changed,
// saved into their own file, and read again by qpdf, mutool and the engine: the bytes of the
// file as opened stay its prefix, qpdf checks it clean, finds each object of the update where it
// was written and decrypts it, and page 1 draws as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/pdf_obj.h"
#include "tests/support/engine_render.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/support/regex_match.h"
#include "tests/writer/saving_doc.h"

namespace kltest {
namespace {

constexpr int kSaveDpi = 36;
const std::string kUser = "user-pw";
const std::string kOwner = "owner-pw";

std::vector<uint8_t> Bytes(const std::string& path) { return ReadFile(path).value_or(std::vector<uint8_t>{}); }

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// qpdf with the user password when there is one.
ToolResult Qpdf(const std::string& password, std::vector<std::string> args) {
  std::vector<std::string> argv = {"qpdf"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, 30);
}

// qpdf --check found nothing wrong.
void ExpectCleanCheck(const std::string& path, const std::string& password) {
  const ToolResult check = Qpdf(password, {"--check", path});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
}

struct XRefRow {
  int generation;
  int64_t offset;
};

// qpdf --show-xref's uncompressed objects, by number.
std::map<int, XRefRow> QpdfOffsets(const std::string& path, const std::string& password) {
  const ToolResult shown = Qpdf(password, {"--show-xref", path});
  EXPECT_EQ(shown.exitCode, 0) << shown.errTail;
  std::map<int, XRefRow> rows;
  for (const RegexGroups& m : RegexFindAll(shown.out, R"((\d+)/(\d+): uncompressed; offset = (\d+))")) {
    rows[std::stoi(m[1])] = {std::stoi(m[2]), std::stoll(m[3])};
  }
  return rows;
}

// The object headers written from `from` on (each after a line feed), by number.
std::map<int, XRefRow> HeadersFrom(const std::string& file, size_t from) {
  std::map<int, XRefRow> headers;
  for (size_t at = file.find('\n', from); at != std::string::npos; at = file.find('\n', at + 1)) {
    const std::string_view window = std::string_view(file).substr(at + 1, 31);
    if (auto m = RegexSearch(window, R"(^(\d+) (\d+) obj\n)")) {
      headers[std::stoi((*m)[1])] = {std::stoi((*m)[2]), static_cast<int64_t>(at + 1)};
    }
  }
  return headers;
}

// The Size of the last trailer or cross-reference stream of the file.
int64_t LastSize(const std::string& file) {
  const size_t at = file.rfind("/Size");
  return at == std::string::npos ? -1 : std::atoll(file.c_str() + at + 5);
}

// The raw bytes of the stream object whose header lies at `header`.
std::string RawStreamAt(const std::string& file, size_t header) {
  const size_t begin = file.find("stream\n", header);
  const size_t end = file.find("\nendstream", header);
  if (begin == std::string::npos || end == std::string::npos || end < begin + 7) return "";
  return file.substr(begin + 7, end - begin - 7);
}

std::optional<RgbImage> RenderFile(const std::string& path, const std::string& password) {
  return RenderWithKelvo(Bytes(path), 0, kSaveDpi, &password);
}

// What one document is saved with: a new Subject in Info, and page 1's content with a comment
// added (which draws nothing).
struct Edit {
  std::string subject;
  std::string content;
};

// Opens the file for writing, applies the edit and saves it into the same file.
void EditAndSave(const std::string& path, const std::string& password, const Edit& edit) {
  SavingDoc doc(path, password);
  ASSERT_TRUE(doc.IsOpen());
  doc.SetInfoText("Subject", edit.subject);
  doc.SetStreamText(doc.FirstPageContents(), edit.content);
  ASSERT_TRUE(doc.Save());
}

// Everything a reader finds after the edit was saved into `path`, which held `original`.
void ExpectUpdateRead(const std::string& path, const std::string& original, const std::string& password,
                      const Edit& edit, int pages) {
  const std::string saved = Text(Bytes(path));
  ASSERT_GT(saved.size(), original.size());
  EXPECT_EQ(saved.compare(0, original.size(), original), 0) << "the bytes as opened are no longer the prefix";
  ExpectCleanCheck(path, password);

  // qpdf finds every object of the update where it was written, under its own generation.
  const std::map<int, XRefRow> listed = QpdfOffsets(path, password);
  const std::map<int, XRefRow> written = HeadersFrom(saved, original.size());
  EXPECT_GE(written.size(), 2u);
  for (const auto& [number, row] : written) {
    const auto found = listed.find(number);
    ASSERT_NE(found, listed.end()) << number;
    EXPECT_EQ(found->second.offset, row.offset) << number;
    EXPECT_EQ(found->second.generation, row.generation) << number;
  }
  for (const auto& [number, row] : listed) {
    if (row.offset >= static_cast<int64_t>(original.size())) {
      EXPECT_TRUE(written.count(number)) << number;
    }
  }
  ASSERT_FALSE(listed.empty());
  EXPECT_GT(LastSize(saved), listed.rbegin()->first);

  // The changed values, decrypted by qpdf and by the engine.
  SavingDoc reopened(path, password);
  ASSERT_TRUE(reopened.IsOpen());
  EXPECT_EQ(reopened.doc.GetPageCount(), pages);
  EXPECT_EQ(reopened.InfoText("Subject"), edit.subject);
  const CPDFRef contents = reopened.FirstPageContents();
  EXPECT_EQ(reopened.Decoded(contents), edit.content);
  const ToolResult info = Qpdf(password, {"--show-object=" + std::to_string(reopened.doc.store.info.ref.num) + "," +
                                              std::to_string(reopened.doc.store.info.ref.gen),
                                          path});
  EXPECT_NE(info.out.find("/Subject (" + edit.subject + ")"), std::string::npos) << info.out << info.errTail;
  const ToolResult data = Qpdf(password, {"--show-object=" + std::to_string(contents.num) + "," +
                                              std::to_string(contents.gen),
                                          "--filtered-stream-data", path});
  EXPECT_EQ(data.out, edit.content) << data.errTail;
}

// A comment in the blanks before the first-page table of a linearized file, offsets kept: the
// linearized reading misses the table there, and the document is read from startxref.
std::string CommentBeforeFirstTable(std::string pdf) {
  const size_t xref = pdf.find("\nxref");
  if (xref != std::string::npos && xref >= 3 && pdf.compare(xref - 3, 3, "   ") == 0) pdf.replace(xref - 3, 3, "\n%c");
  return pdf;
}

struct Variant {
  const char* name;
  std::vector<std::string> qpdfArgs;  // making it from the sample
  bool encrypted;
  std::string (*change)(std::string) = nullptr;  // applied to qpdf's output
};

const Variant kVariants[] = {
    {"plain", {"--object-streams=disable"}, false},
    {"objstm", {"--object-streams=generate"}, false},
    {"linearized", {"--linearize"}, false},
    {"linearized-objstm", {"--linearize", "--object-streams=generate"}, false},
    {"linearized-comment", {"--linearize"}, false, CommentBeforeFirstTable},
    {"r2-rc4-40", {"--allow-weak-crypto", "--encrypt", kUser, kOwner, "40", "--"}, true},
    {"r3-rc4-128", {"--allow-weak-crypto", "--encrypt", kUser, kOwner, "128", "--use-aes=n", "--"}, true},
    {"r4-rc4", {"--allow-weak-crypto", "--encrypt", kUser, kOwner, "128", "--use-aes=n", "--force-V4", "--"}, true},
    {"r4-aes", {"--encrypt", kUser, kOwner, "128", "--use-aes=y", "--"}, true},
    {"r6-aes256", {"--encrypt", kUser, kOwner, "256", "--"}, true},
    {"r6-aes256-objstm", {"--object-streams=generate", "--encrypt", kUser, kOwner, "256", "--"}, true},
};

// The sample made by qpdf as the variant says, at dir/name.pdf.
std::string MakeVariant(const Variant& v, const std::string& dir, const std::string& name) {
  const std::string made = dir + "/" + name + ".pdf";
  std::vector<std::string> argv = {"qpdf"};
  argv.insert(argv.end(), v.qpdfArgs.begin(), v.qpdfArgs.end());
  argv.push_back(FixturePath("sample.pdf"));
  argv.push_back(made);
  const ToolResult maker = RunTool(argv, 30);
  EXPECT_EQ(maker.exitCode, 0) << maker.errTail;
  if (v.change) {
    EXPECT_TRUE(WriteFile(made, v.change(Text(Bytes(made)))));
  }
  return made;
}

class IncrementalSaveConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  }
  const std::string dir_ = TempDir();
};

TEST_F(IncrementalSaveConformance, QpdfMutoolAndTheEngineReadTheUpdate) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string path = MakeVariant(v, dir_, v.name);
    const std::string password = v.encrypted ? kUser : "";
    const std::string original = Text(Bytes(path));
    const std::optional<RgbImage> before = RenderFile(path, password);
    ASSERT_TRUE(before);

    // Page 2's content stream gets a new dictionary entry and keeps its data in the file.
    CPDFRef marked;
    std::string markedData;
    Edit edit{std::string("Saved over ") + v.name, ""};
    {
      SavingDoc doc(path, password);
      ASSERT_TRUE(doc.IsOpen());
      edit.content = doc.Decoded(doc.FirstPageContents()) + "\n% saved\n";
      doc.SetInfoText("Subject", edit.subject);
      doc.SetStreamText(doc.FirstPageContents(), edit.content);
      marked = doc.PageContents(1);
      markedData = doc.Decoded(marked);
      ASSERT_FALSE(markedData.empty());
      doc.MarkStream(marked, "Marked");
      ASSERT_TRUE(doc.Save());
    }
    ExpectUpdateRead(path, original, password, edit, 2);
    const std::string markedObject = "--show-object=" + std::to_string(marked.num) + "," + std::to_string(marked.gen);
    EXPECT_NE(Qpdf(password, {markedObject, path}).out.find("/Marked true"), std::string::npos);
    EXPECT_EQ(Qpdf(password, {markedObject, "--filtered-stream-data", path}).out, markedData);
    {
      SavingDoc reopened(path, password);
      EXPECT_EQ(reopened.Decoded(marked), markedData);
    }

    // Page 1 draws as before, and as mutool draws the saved file.
    const std::optional<RgbImage> after = RenderFile(path, password);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rgb, before->rgb);
    const std::optional<RgbImage> peer = RenderWithPeer(Peer::kMutool, path, 1, kSaveDpi, &password);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(ComparePixels(*after, *peer).Agrees()) << ComparePixels(*after, *peer).Describe();
  }
}

// A file whose objects carry their generations, with a classic table or a cross-reference stream
// (object objects.size() + 1, rows of W [1 4 2], not compressed). The row of object `early`, when
// given, points one byte before its header, so that the engine finds the header by looking near.
std::string PdfWithGenerations(const std::vector<std::pair<std::string, int>>& objects, const std::string& trailer,
                               bool xrefStream, size_t early = 0) {
  std::string out = std::string(xrefStream ? "%PDF-1.5" : "%PDF-1.4") + "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " " + std::to_string(objects[i].second) + " obj\n" + objects[i].first + "\nendobj\n";
  }
  const size_t xref = out.size();
  const size_t size = objects.size() + (xrefStream ? 2 : 1);
  if (early) --offsets[early - 1];
  if (!xrefStream) {
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
      char row[24];
      std::snprintf(row, sizeof row, "%010zu %05d n \n", offsets[i], objects[i].second);
      out += row;
    }
    return out + "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  }
  std::string rows;
  auto row = [&rows](int kind, size_t offset, int gen) {
    const uint8_t bytes[7] = {static_cast<uint8_t>(kind),      static_cast<uint8_t>(offset >> 24),
                              static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset),    static_cast<uint8_t>(gen >> 8),
                              static_cast<uint8_t>(gen)};
    rows.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  };
  row(0, 0, 65535);
  for (size_t i = 0; i < objects.size(); ++i) row(1, offsets[i], objects[i].second);
  row(1, xref, 0);
  return out + std::to_string(objects.size() + 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) +
         " /W [1 4 2] /Root 1 0 R " + trailer + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Objects of generation 1 (the content stream and Info) are written and listed under it, and
// "N 1 R" finds the new values in qpdf and in the engine, whichever form the update takes.
TEST_F(IncrementalSaveConformance, GenerationOneObjectsKeepTheirGeneration) {
  const std::string content = "0 0 1 rg 20 20 160 160 re f";
  const std::vector<std::pair<std::string, int>> objects = {
      {"<< /Type /Catalog /Pages 2 0 R >>", 0},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 0},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 1 R >>", 0},
      {StreamObject("", content), 1},
      {"<< /Title (generation one) >>", 1},
  };
  for (bool xrefStream : {false, true}) {
    SCOPED_TRACE(xrefStream ? "cross-reference stream" : "classic table");
    const std::string path = dir_ + (xrefStream ? "/gen1-stream.pdf" : "/gen1-table.pdf");
    const std::string original = PdfWithGenerations(objects, "/Info 5 1 R", xrefStream);
    ASSERT_TRUE(WriteFile(path, original));
    const std::optional<RgbImage> before = RenderFile(path, "");
    ASSERT_TRUE(before);
    const Edit edit{"changed at generation one", content + "\n% saved\n"};
    EditAndSave(path, "", edit);
    ExpectUpdateRead(path, original, "", edit, 1);

    const std::map<int, XRefRow> written = HeadersFrom(Text(Bytes(path)), original.size());
    ASSERT_TRUE(written.count(4) && written.count(5));
    EXPECT_EQ(written.at(4).generation, 1);
    EXPECT_EQ(written.at(5).generation, 1);
    const std::optional<RgbImage> after = RenderFile(path, "");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rgb, before->rgb);
  }
}

// An object whose row the engine corrected on reading keeps its bytes where they are, and the
// update lists the corrected position; the objects written after that row still go after the
// bytes as opened (a page far enough from the end that reading its header moves the file's
// position back into them).
TEST_F(IncrementalSaveConformance, CorrectedRowsLeaveTheFileAsOpened) {
  const std::string content = "1 0 0 rg 20 20 160 160 re f";
  const std::vector<std::pair<std::string, int>> objects = {
      {"<< /Type /Catalog /Pages 2 0 R >>", 0},
      {"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 0},
      {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", 0},
      {StreamObject("", content), 0},
      {"<< /Title (corrected rows) >>", 0},
      {StreamObject("", "%" + std::string(20000, '-')), 0},
  };
  for (bool xrefStream : {false, true}) {
    SCOPED_TRACE(xrefStream ? "cross-reference stream" : "classic table");
    const std::string path = dir_ + (xrefStream ? "/early-stream.pdf" : "/early-table.pdf");
    const std::string original = PdfWithGenerations(objects, "/Info 5 0 R", xrefStream, 3);
    ASSERT_TRUE(WriteFile(path, original));
    const Edit edit{"saved after a corrected row", content + "\n% saved\n"};
    EditAndSave(path, "", edit);
    ExpectUpdateRead(path, original, "", edit, 1);
    // The page stays where it is, listed at its header.
    const std::map<int, XRefRow> listed = QpdfOffsets(path, "");
    ASSERT_TRUE(listed.count(3));
    EXPECT_EQ(listed.at(3).offset, static_cast<int64_t>(original.find("3 0 obj")));
  }
}

// A stream stored again and saved again by the same open document is encrypted afresh with AES
// (a new initialisation vector), and each saved file decrypts to the same content.
TEST_F(IncrementalSaveConformance, AesSavesEncryptEachTimeAfresh) {
  for (const Variant& v : kVariants) {
    if (std::string(v.name).find("aes") == std::string::npos) continue;
    SCOPED_TRACE(v.name);
    const std::string path = MakeVariant(v, dir_, std::string("twice-") + v.name);
    const std::string original = Text(Bytes(path));
    SavingDoc doc(path, kUser);
    ASSERT_TRUE(doc.IsOpen());
    const CPDFRef contents = doc.FirstPageContents();
    const Edit edit{"saved twice", doc.Decoded(contents) + "\n% saved\n"};
    doc.SetInfoText("Subject", edit.subject);

    std::string ciphertexts[2];
    for (int round = 0; round < 2; ++round) {
      // The same content stored again: each save writes it, encrypted anew.
      doc.SetStreamText(contents, edit.content);
      ASSERT_TRUE(doc.Save());
      const std::string copy = dir_ + "/twice-" + v.name + "-" + std::to_string(round) + ".pdf";
      const std::vector<uint8_t> saved = Bytes(path);
      ASSERT_TRUE(WriteFile(copy, saved));
      ExpectUpdateRead(copy, original, kUser, edit, 2);
      const std::map<int, XRefRow> written = HeadersFrom(Text(saved), original.size());
      ASSERT_TRUE(written.count(contents.num));
      ciphertexts[round] = RawStreamAt(Text(saved), static_cast<size_t>(written.at(contents.num).offset));
    }
    ASSERT_GE(ciphertexts[0].size(), 16u);
    EXPECT_EQ(ciphertexts[0].size(), ciphertexts[1].size());
    EXPECT_NE(ciphertexts[0].substr(0, 16), ciphertexts[1].substr(0, 16));
    EXPECT_NE(ciphertexts[0], ciphertexts[1]);
  }
}

// A second save of the same open document, shorter than the first, goes after it: the first
// update stays byte for byte and readers find the second save's values.
TEST_F(IncrementalSaveConformance, ShorterSecondSaveFollowsTheFirst) {
  for (const Variant& v : kVariants) {
    const std::string name = v.name;
    if (name != "plain" && name != "objstm" && name != "r6-aes256") continue;
    SCOPED_TRACE(name);
    const std::string path = MakeVariant(v, dir_, "shorter-" + name);
    const std::string password = v.encrypted ? kUser : "";
    SavingDoc doc(path, password);
    ASSERT_TRUE(doc.IsOpen());
    const CPDFRef contents = doc.FirstPageContents();
    const std::string content = doc.Decoded(contents);

    doc.SetInfoText("Subject", "the first, longer save");
    doc.SetStreamText(contents, content + "\n%" + std::string(4000, 'x') + "\n");
    ASSERT_TRUE(doc.Save());
    const std::string first = Text(Bytes(path));

    const Edit second{"second", content + "\n% second\n"};
    doc.SetInfoText("Subject", second.subject);
    doc.SetStreamText(contents, second.content);
    ASSERT_TRUE(doc.Save());
    const std::string saved = Text(Bytes(path));
    EXPECT_EQ(saved.compare(saved.size() - 6, 6, "%%EOF\n"), 0);
    ExpectUpdateRead(path, first, password, second, 2);
  }
}

}  // namespace
}  // namespace kltest
