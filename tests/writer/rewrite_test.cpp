// The complete rewrite: only what Root and Info reach is written, after a fixed header, with
// offsets counted from that header; the cross-reference stream's fields are as wide as what they
// hold; the new file is read back by the output store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/writer/update_file.h"

namespace {

using kltest::StringOf;
using kltest::UpdateFile;

const char kHeader[] = "%PDF-1.7\r%\xC8\xF0\xB5\xD8\r\n";

struct Rewritten {
  int32_t result = 0;
  std::string bytes;  // the destination, from its first byte
};

// Rewrites the file's store into a destination that already holds `lead` bytes.
Rewritten Rewrite(UpdateFile& f, CPDFParser& out, CKLStreamMem& dest, const std::string& lead) {
  dest.Write(&dest, lead.data(), static_cast<uint32_t>(lead.size()));
  out.source = &dest;
  out.fileSize = dest.size;
  Rewritten r;
  r.result = f.store().SaveRewrite(&out, nullptr);
  r.bytes.assign(reinterpret_cast<const char*>(dest.data), static_cast<size_t>(dest.size));
  return r;
}

// The catalog names objects 3, 7 (generation 1) and 9; Info is 4; 5, 6 and 8 are left out.
void ReachSome(UpdateFile& f) {
  CPDFDict catalog;
  catalog.SetName("Type", "Catalog");
  catalog.SetRef("Pages", CPDFRef{2, 0});
  CPDFArray extra;
  extra.AppendRef(CPDFRef{3, 0});
  extra.AppendRef(CPDFRef{7, 1});
  extra.AppendRef(CPDFRef{9, 0});
  catalog.SetArray("Extra", &extra);
  f.store().SetDictObj(1, 0, &catalog);
  f.store().info.SetRef(4, 0);
}

std::string Dictionary(const std::string& bytes, const char* key) {
  const size_t at = bytes.rfind("/Type/XRef");
  const size_t open = bytes.rfind("<<", at);
  const std::string dict = bytes.substr(open, bytes.find("stream", at) - open);
  const size_t k = dict.find(key);
  return k == std::string::npos ? "" : dict.substr(k, dict.find_first_of("/>", k + 1) - k);
}

TEST(Rewrite, CopiesWhatRootAndInfoReachAfterTheHeader) {
  UpdateFile f;
  ReachSome(f);
  f.Change(3, 0, "new 3");
  CPDFParser out;
  CKLStreamMem dest;
  const std::string lead(100, 'x');
  const Rewritten r = Rewrite(f, out, dest, lead);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.bytes.compare(0, 100, lead), 0);
  EXPECT_EQ(r.bytes.compare(100, 16, kHeader, 16), 0);
  // The output store read the new file: offsets count from the header.
  for (int32_t n : {5, 6, 8}) EXPECT_EQ(out.entries[n].type, kXRefUnset) << n;
  ASSERT_EQ(out.entries[7].type, kXRefOffset);
  EXPECT_EQ(out.entries[7].generation, 1);
  EXPECT_EQ(r.bytes.compare(static_cast<size_t>(100 + out.entries[7].offset), 7, "7 1 obj"), 0);
  EXPECT_EQ(out.root.tag, PDFOBJ_REF);
  EXPECT_EQ(out.info.tag, PDFOBJ_REF);
  EXPECT_EQ(out.id.tag, PDFOBJ_ARRAY) << "the copy has an identifier of its own";
  CPDFObj value;
  out.FetchObject(value, CPDFRef{3, 0});
  ASSERT_EQ(value.tag, PDFOBJ_DICT);
  EXPECT_EQ(StringOf(value.dict->Find("Text")), "new 3");
  out.FetchObject(value, CPDFRef{9, 0});
  ASSERT_EQ(value.tag, PDFOBJ_STREAM);
  int32_t length = 0;
  uint8_t* data = out.ReadRawStream(value.stream, &length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), "stream data of nine");
  std::free(data);
  // The body is a few hundred bytes: offsets take 2 bytes; generation 1 takes one more.
  EXPECT_EQ(Dictionary(r.bytes, "/W"), "/W[1 2 1]");
}

TEST(Rewrite, GenerationFieldFollowsTheLargestGeneration) {
  // All generations 0 and nothing compressed: the rows have no third field. Only the catalog
  // and the page tree are reached: offsets take one byte.
  UpdateFile f;
  f.store().entries[7] = CPDFXRefEntry{};  // the only generation-1 entry is gone
  CPDFParser out;
  CKLStreamMem dest;
  const Rewritten r = Rewrite(f, out, dest, "");
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(Dictionary(r.bytes, "/W"), "/W[1 1 0]");
  // An entry left out still counts: 7 of generation 1, unreachable.
  UpdateFile g;
  CPDFParser out2;
  CKLStreamMem dest2;
  EXPECT_EQ(Dictionary(Rewrite(g, out2, dest2, "").bytes, "/W"), "/W[1 1 1]");
  EXPECT_EQ(out2.entries[7].type, kXRefUnset);
}

TEST(Rewrite, CompressedObjectKeepsItsStreamNumberWhole) {
  // The catalog lives in object stream 70000: its row holds 70000, wider than any offset.
  kltest::MemStore mem;
  mem.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::string inside = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string data = "1 0 " + inside;
  mem.Add(70000, "<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                     "\nendstream");
  CPDFParser& store = mem.Open(70001);
  store.entries[1] = CPDFXRefEntry{kXRefCompressed, 0, 70000};
  store.root.SetRef(1, 0);
  store.nextObjNum = 70001;
  CPDFParser out;
  CKLStreamMem dest;
  out.source = &dest;
  ASSERT_EQ(store.SaveRewrite(&out, nullptr), 1);
  const std::string bytes(reinterpret_cast<const char*>(dest.data), static_cast<size_t>(dest.size));
  EXPECT_EQ(Dictionary(bytes, "/W"), "/W[1 3 0]");
  CPDFObj catalog;
  out.FetchObject(catalog, CPDFRef{1, 0});
  ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
  EXPECT_TRUE(catalog.dict->Find("Type")->IsName("Catalog"));
}

TEST(Rewrite, FailedWriteIsReported) {
  UpdateFile f;
  CPDFParser out;
  CKLStreamMemFix tiny(nullptr, 0);  // takes no byte
  out.source = &tiny;
  EXPECT_EQ(f.store().SaveRewrite(&out, nullptr), 0);
}

}  // namespace
