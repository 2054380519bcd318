// Objects copied out of real files: the objects reachable from Root and Info, copied one by one
// into a new file with a classic table, make a file that qpdf checks clean, with the same pages,
// and every copied object equal to the original (stream data decoded), also when the source is
// encrypted or keeps its objects in object streams.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/obj_num_set.h"
#include "core/obj_writer.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

using kltest::DecodedStream;
using kltest::OpenedDoc;

std::string Contents(CKLStream& s) {
  std::string text(static_cast<size_t>(s.GetSize(&s)), '\0');
  s.Seek(&s, CKLStream::kSeekSet, 0);
  s.Read(&s, text.data(), static_cast<uint32_t>(text.size()));
  return text;
}

std::string RefText(const CPDFObj& v) {
  return std::to_string(v.ref.num) + " " + std::to_string(v.ref.gen) + " R";
}

// The objects reachable from Root and Info written as a new file: objects at a position in the
// source copied with CopyObjectToOutput, compressed ones written from their values.
std::string CopyReachable(CPDFParser& store, CPDFObjNumSet& set) {
  store.LoadPendingSections();
  if (store.root.tag == PDFOBJ_REF) store.MarkReachable(&set, store.root.ref);
  if (store.info.tag == PDFOBJ_REF) store.MarkReachable(&set, store.info.ref);
  CKLStreamMem out;
  const std::string header = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  out.Write(&out, header.data(), static_cast<uint32_t>(header.size()));
  std::string rows = "0000000000 65535 f \n";
  const int32_t size = static_cast<int32_t>(set.Limit());
  for (int32_t n = 1; n < size; ++n) {
    char row[32];
    if (!set.Contains(n)) {
      rows += "0000000000 00000 f \n";
      continue;
    }
    CPDFXRefEntry entry = store.entries[n];
    if (entry.type == kXRefCompressed) {
      CPDFObj value;
      store.FetchObject(value, CPDFRef{n, 0});
      entry = CPDFXRefEntry{kXRefOffset, 0, out.Tell(&out)};
      CPDFWriteCtx ctx{n, 0, 1, nullptr};
      EXPECT_TRUE(value.Write(&out, &ctx)) << n;
    } else {
      EXPECT_EQ(store.CopyObjectToOutput(&out, 0, n, &entry, nullptr), 1) << n;
    }
    std::snprintf(row, sizeof row, "%010lld %05d n \n", static_cast<long long>(entry.offset),
                  entry.generation);
    rows += row;
  }
  const int64_t xref = out.Tell(&out);
  std::string tail = "xref\n0 " + std::to_string(size) + "\n" + rows + "trailer\n<< /Size " +
                     std::to_string(size) + " /Root " + RefText(store.root);
  if (store.info.tag == PDFOBJ_REF) tail += " /Info " + RefText(store.info);
  tail += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out.Write(&out, tail.data(), static_cast<uint32_t>(tail.size()));
  return Contents(out);
}

// A value in the writer's own form (reals written as the writer rounds them, nulls as "null").
std::string Written(CPDFObj& value) {
  CKLStreamMem out;
  EXPECT_TRUE(value.Write(&out, nullptr));
  return Contents(out);
}

// Equal texts but for numbers, which may differ by the writer's rounding of reals: a real is
// written with at most 2 decimals from 10 on, and written again it may become an integer.
bool SameWritten(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  auto numberAt = [](const std::string& s, size_t k) {
    return k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '-' || s[k] == '.');
  };
  while (i < a.size() && j < b.size()) {
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = numberAt(a, i) ? std::strtod(a.c_str() + i, &endA) : 0;
    const double y = numberAt(b, j) ? std::strtod(b.c_str() + j, &endB) : 0;
    if (endA && endB && endA != a.c_str() + i && endB != b.c_str() + j) {
      if (std::fabs(x - y) > 0.0051 + std::fabs(x) * 1e-6) return false;
      i = static_cast<size_t>(endA - a.c_str());
      j = static_cast<size_t>(endB - b.c_str());
    } else if (a[i++] != b[j++]) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

void ExpectSameObjects(CPDFParser& original, CPDFParser& copy, const CPDFObjNumSet& set) {
  for (int32_t n = 1; n < set.Limit(); ++n) {
    if (!set.Contains(n)) continue;
    const int32_t gen = original.entries[n].type == kXRefCompressed ? 0 : original.entries[n].generation;
    CPDFObj a, b;
    original.FetchObject(a, CPDFRef{n, gen});
    copy.FetchObject(b, CPDFRef{n, gen});
    ASSERT_EQ(a.tag, b.tag) << n;
    if (a.tag == PDFOBJ_STREAM) {
      EXPECT_EQ(DecodedStream(original, a), DecodedStream(copy, b)) << n;
      // The copy's Length is its own; the rest of the dictionary is the same.
      a.stream->dict.SetValue("Length", nullptr);
      b.stream->dict.SetValue("Length", nullptr);
      CPDFObj dictA, dictB;
      dictA.SetDict(&a.stream->dict);
      dictB.SetDict(&b.stream->dict);
      EXPECT_PRED2(SameWritten, Written(dictA), Written(dictB)) << n;
    } else {
      EXPECT_PRED2(SameWritten, Written(a), Written(b)) << n;
    }
  }
}

TEST(StoreSaveConformance, ReachableObjectsCopyIntoACleanFile) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::string source = kltest::FixturePath("sample.pdf");
  const std::string dir = kltest::TempDir();
  struct Variant {
    const char* name;
    std::vector<std::string> qpdfArgs;
  } variants[] = {
      {"plain", {"--object-streams=disable"}},
      {"objstm", {"--object-streams=generate"}},
      {"rc4", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--"}},
      {"aes256", {"--object-streams=generate", "--encrypt", "", "owner", "256", "--"}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string made = dir + "/copy_src_" + v.name + ".pdf";
    std::vector<std::string> argv = {"qpdf"};
    argv.insert(argv.end(), v.qpdfArgs.begin(), v.qpdfArgs.end());
    argv.push_back(source);
    argv.push_back(made);
    const kltest::ToolResult maker = kltest::RunTool(argv, 30);
    ASSERT_TRUE(maker.exitCode == 0 || maker.exitCode == 3) << maker.errTail;

    OpenedDoc original(made);
    ASSERT_TRUE(original.IsOpen());
    CPDFObjNumSet set;
    const std::string copied = CopyReachable(original.doc.store, set);
    const std::string out = dir + "/copy_out_" + v.name + ".pdf";
    ASSERT_TRUE(kltest::WriteFile(out, copied));

    const kltest::ToolResult check = kltest::RunPeer({"qpdf", "--check", out}, 30);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
    EXPECT_EQ(kltest::RunPeer({"qpdf", "--show-npages", out}, 30).out, "2\n");

    OpenedDoc reopened(out);
    ASSERT_TRUE(reopened.IsOpen());
    ExpectSameObjects(original.doc.store, reopened.doc.store, set);
  }
}

// A spread of corpus files that qpdf checks clean: their reachable objects, copied, make a file
// that qpdf checks clean too, with the same pages, and the same objects.
TEST(StoreSaveConformance, CorpusFilesCopyIntoCleanFiles) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  const std::vector<std::string> files = kltest::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  constexpr size_t kWanted = 24;
  constexpr size_t kLargest = 4 << 20;
  const std::string dir = kltest::TempDir();
  size_t copied = 0;
  for (size_t i = 0; i < files.size() && copied < kWanted; i += 7) {
    const std::string& path = files[i];
    auto bytes = kltest::ReadFile(path);
    if (!bytes || bytes->size() > kLargest) continue;
    if (kltest::RunPeer({"qpdf", "--check", path}, 30).exitCode != 0) continue;
    OpenedDoc original(path);
    if (!original.IsOpen()) continue;
    SCOPED_TRACE(path);
    CPDFObjNumSet set;
    const std::string out = dir + "/corpus_copy.pdf";
    ASSERT_TRUE(kltest::WriteFile(out, CopyReachable(original.doc.store, set)));
    const kltest::ToolResult check = kltest::RunTool({"qpdf", "--check", out}, 30);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.errTail;
    EXPECT_EQ(kltest::RunTool({"qpdf", "--show-npages", out}, 30).out,
              kltest::RunPeer({"qpdf", "--show-npages", path}, 30).out);
    OpenedDoc reopened(out);
    ASSERT_TRUE(reopened.IsOpen());
    ExpectSameObjects(original.doc.store, reopened.doc.store, set);
    ++copied;
  }
  EXPECT_GE(copied, static_cast<size_t>(kltest::CorpusMinimum(kWanted)));
}

}  // namespace
