// Incremental updates written into a growable memory stream and read back by the store's own
// reader: the section lists exactly the changed objects at their positions and generations, the
// bytes of the file as opened never change, and every failed write is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "tests/writer/update_file.h"

namespace {

using kltest::StringOf;
using kltest::UpdateFile;

// The text between "xref" and "trailer" of the update, and the trailer dictionary.
std::string Section(const std::string& bytes, size_t from) {
  const size_t at = bytes.find("xref\r\n", from);
  const size_t end = bytes.find("startxref", at);
  return at == std::string::npos ? "" : bytes.substr(at, end - at);
}

std::string Header(const std::string& bytes, int64_t at) {
  return bytes.substr(static_cast<size_t>(at), bytes.find('\n', static_cast<size_t>(at)) - static_cast<size_t>(at));
}

TEST(IncrementalSave, ClassicSectionListsRunsWithOwnGenerations) {
  UpdateFile f;
  f.Change(3, 0, "new 3");
  f.Change(4, 0, "new 4");
  f.Change(7, 1, "new 7");
  const int64_t prev = f.store().firstSectionPos;
  ASSERT_EQ(f.store().SaveIncremental(nullptr), 1);
  const std::string bytes = f.Bytes();
  ASSERT_EQ(bytes.compare(0, f.original.size(), f.original), 0);
  const std::string section = Section(bytes, f.original.size());
  // Subsections "3 2" and "7 1"; the rows point at the headers, object 7 under generation 1.
  ASSERT_EQ(section.compare(0, 31, "xref\r\n0 1\r\n0000000000 65535 f\r\n"), 0);
  size_t p = 31;
  EXPECT_EQ(section.substr(p, 5), "3 2\r\n");
  const int64_t at3 = std::stoll(section.substr(p + 5, 10));
  const int64_t at4 = std::stoll(section.substr(p + 25, 10));
  EXPECT_EQ(section.substr(p + 45, 5), "7 1\r\n");
  const int64_t at7 = std::stoll(section.substr(p + 50, 10));
  EXPECT_EQ(section.substr(p + 60, 10), " 00001 n\r\n");
  EXPECT_EQ(Header(bytes, at3), "3 0 obj");
  EXPECT_EQ(Header(bytes, at4), "4 0 obj");
  EXPECT_EQ(Header(bytes, at7), "7 1 obj");
  // Size counts the whole file, not only the numbers listed.
  const std::string trailer = "trailer\r\n<</ID null/Prev " + std::to_string(prev) + "/Root 1 0 R/Size 10>>";
  // The next update names this one.
  EXPECT_EQ(f.store().firstSectionPos, static_cast<int64_t>(bytes.find("xref\r\n", f.original.size())));
  EXPECT_NE(section.find(trailer), std::string::npos) << section;

  EXPECT_EQ(f.Reread(7, 1), "new 7");
  EXPECT_EQ(f.Reread(5, 0), "old 5");
}

// The Size of the newest trailer or cross-reference stream; -1 without one.
int64_t NewestSize(const std::string& bytes) {
  const size_t at = bytes.rfind("/Size ");
  return at == std::string::npos ? -1 : std::stoll(bytes.substr(at + 6));
}

// Objects made since the open go into the update only when something written reaches them,
// through other new objects too: a drawing kept in memory leaves its fonts unwritten, and their
// numbers out of Size, one more than the highest number the file holds (qpdf warns of any
// other). A later update that lists only lower numbers keeps the Size of the one before.
TEST(IncrementalSave, NewObjectsNothingReachesStayOut) {
  for (int form = 0; form < 2; ++form) {
    UpdateFile f;
    auto save = [&] { return form ? f.store().SaveXRefStream(nullptr) : f.store().SaveIncremental(nullptr); };
    CPDFDict three;
    three.SetRef("Kept", CPDFRef{20, 0});
    f.store().SetDictObj(3, 0, &three);
    CPDFDict kept;
    kept.SetRef("Deeper", CPDFRef{21, 0});
    f.store().SetDictObj(20, 0, &kept);
    CPDFDict leaf;
    leaf.SetRef("Back", CPDFRef{20, 0});  // a cycle ends the walk
    f.store().SetDictObj(21, 0, &leaf);
    CPDFDict unreached;
    unreached.SetRef("Loose", CPDFRef{23, 0});
    f.store().SetDictObj(22, 0, &unreached);
    f.Change(23, 0, "loose");
    ASSERT_EQ(save(), 1);
    const std::string bytes = f.Bytes();
    for (const char* header : {"3 0 obj", "20 0 obj", "21 0 obj"}) {
      EXPECT_NE(bytes.find(header, f.original.size()), std::string::npos) << form << header;
    }
    for (const char* header : {"22 0 obj", "23 0 obj"}) {
      EXPECT_EQ(bytes.find(header, f.original.size()), std::string::npos) << form << header;
    }
    // A cross-reference stream is an object of the update itself, numbered after those named.
    EXPECT_EQ(NewestSize(bytes), form ? 25 : 22) << form;
    f.Change(4, 0, "second");
    ASSERT_EQ(save(), 1);
    EXPECT_EQ(NewestSize(f.Bytes()), form ? 26 : 22) << form;
  }
}

TEST(IncrementalSave, StreamSectionIndexesRunsAndItself) {
  UpdateFile f;
  f.Change(3, 0, "new 3");
  f.Change(4, 0, "new 4");
  f.Change(7, 1, "new 7");
  ASSERT_EQ(f.store().SaveXRefStream(nullptr), 1);
  const std::string bytes = f.Bytes();
  ASSERT_EQ(bytes.compare(0, f.original.size(), f.original), 0);
  const size_t self = bytes.find("10 0 obj\n<<");
  ASSERT_NE(self, std::string::npos);
  const std::string dict = bytes.substr(self, bytes.find("stream\n", self) - self);
  EXPECT_NE(dict.find("/Index[3 2 7 1 10 1]"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Size 11"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/W[1 4 1]"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Type/XRef"), std::string::npos) << dict;
  // startxref names the stream object's own header.
  const size_t tail = bytes.rfind("startxref\n");
  EXPECT_EQ(std::stoll(bytes.substr(tail + 10)), static_cast<int64_t>(self));

  EXPECT_EQ(f.Reread(7, 1), "new 7");
  EXPECT_EQ(f.Reread(3, 0), "new 3");
  EXPECT_EQ(f.Reread(6, 0), "old 6");
}

TEST(IncrementalSave, NothingChangedWritesNothing) {
  for (int form = 0; form < 2; ++form) {
    UpdateFile f;
    EXPECT_EQ(form ? f.store().SaveXRefStream(nullptr) : f.store().SaveIncremental(nullptr), 1);
    EXPECT_EQ(f.Bytes(), f.original);
  }
}

// A second save of the same store goes after the first, which stays byte for byte: its section
// is the new Prev, and only what changed since is written again.
TEST(IncrementalSave, SecondSaveAppendsAfterTheFirst) {
  for (int form = 0; form < 2; ++form) {
    UpdateFile f;
    auto save = [&] { return form ? f.store().SaveXRefStream(nullptr) : f.store().SaveIncremental(nullptr); };
    f.Change(3, 0, std::string(3000, 'x'));
    f.Change(4, 0, "first only");
    ASSERT_EQ(save(), 1);
    const std::string first = f.Bytes();
    const int64_t firstSection = std::stoll(first.substr(first.rfind("startxref\n") + 10));
    f.Change(3, 0, "short");
    ASSERT_EQ(save(), 1);
    const std::string bytes = f.Bytes();
    ASSERT_GT(bytes.size(), first.size());
    EXPECT_EQ(bytes.compare(0, first.size(), first), 0) << form << ": the first update is kept";
    const std::string second = bytes.substr(first.size());
    EXPECT_NE(second.find("/Prev " + std::to_string(firstSection)), std::string::npos) << second;
    EXPECT_NE(second.find("3 0 obj"), std::string::npos);
    EXPECT_EQ(second.find("4 0 obj"), std::string::npos) << "unchanged since the first save";
    EXPECT_EQ(bytes.compare(bytes.size() - 6, 6, "%%EOF\n"), 0);
    EXPECT_EQ(f.Reread(3, 0), "short") << form;
    EXPECT_EQ(f.Reread(4, 0), "first only") << form;
    EXPECT_EQ(f.Reread(5, 0), "old 5") << form;
  }
}

TEST(IncrementalSave, ScannedEntryKeepsItsBytesAndGetsItsRow) {
  UpdateFile f;
  f.Change(3, 0, "new 3");
  // Object 7's position as a scan found it: listed where it is, under its header's generation.
  const int64_t at7 = f.store().entries[7].offset;
  f.store().entries[7] = CPDFXRefEntry{kXRefMemory, -1, at7};
  ASSERT_EQ(f.store().SaveIncremental(nullptr), 1);
  const std::string section = Section(f.Bytes(), f.original.size());
  char row[32];
  std::snprintf(row, sizeof row, "7 1\r\n%010lld 00001 n\r\n", static_cast<long long>(at7));
  EXPECT_NE(section.find(row), std::string::npos) << section;
  EXPECT_EQ(f.Bytes().find("7 1 obj", f.original.size()), std::string::npos);
  EXPECT_EQ(f.Reread(7, 1), "old 7");
}

TEST(IncrementalSave, EntryInsideANumberIsWrittenAgainNotPatched) {
  UpdateFile f;
  f.Change(3, 0, "new 3");
  // A row of a section appended to a linearized file that points one byte into "15 0 obj".
  const std::string body = "15 0 obj\n<< /Text (fifteen) >>\nendobj\n";
  const int64_t at = f.out.size;
  f.out.Seek(&f.out, CKLStream::kSeekSet, at);
  f.out.Write(&f.out, body.data(), static_cast<uint32_t>(body.size()));
  f.original = f.Bytes();
  f.store().fileSize = f.out.size;
  f.store().ResizeXRef(16);
  f.store().entries[5] = CPDFXRefEntry{kXRefBeyondLinear, 0, at + 1};
  f.store().entries[5].offset = at + 1;
  ASSERT_EQ(f.store().SaveIncremental(nullptr), 1);
  const std::string bytes = f.Bytes();
  EXPECT_EQ(bytes.compare(0, f.original.size(), f.original), 0) << "no byte before the update changes";
  EXPECT_NE(Section(bytes, f.original.size()).find("5 1\r\n"), std::string::npos);
  EXPECT_TRUE(f.store().entries[5].IsInMemory());
}

// A stream that accepts `budget` bytes and then refuses, or whose flush fails.
class FailingStream : public CKLStream {
 public:
  explicit FailingStream(CKLStreamMem* inner) : CKLStream(Size, Tell, Seek, Read, Write, Close, Flush), inner_(inner) {}
  ~FailingStream() override { Destroy(); }
  int64_t budget = INT64_MAX;
  int32_t flushResult = 0;

 private:
  static FailingStream* Of(CKLStream* s) { return static_cast<FailingStream*>(s); }
  static int64_t Size(CKLStream* s) { return Of(s)->inner_->GetSize(Of(s)->inner_); }
  static int64_t Tell(CKLStream* s) { return Of(s)->inner_->Tell(Of(s)->inner_); }
  static int32_t Seek(CKLStream* s, int32_t origin, int64_t offset) { return Of(s)->inner_->Seek(Of(s)->inner_, origin, offset); }
  static uint32_t Read(CKLStream* s, void* b, uint32_t n) { return Of(s)->inner_->Read(Of(s)->inner_, b, n); }
  static uint32_t Write(CKLStream* s, const void* b, uint32_t n) {
    FailingStream* f = Of(s);
    const uint32_t take = f->budget < n ? static_cast<uint32_t>(f->budget) : n;
    f->budget -= take;
    return take ? f->inner_->Write(f->inner_, b, take) : 0;
  }
  static int32_t Close(CKLStream*) { return 0; }
  static int32_t Flush(CKLStream* s) { return Of(s)->flushResult; }
  CKLStreamMem* inner_;
};

TEST(IncrementalSave, EveryFailedWriteIsReported) {
  // Budgets that stop the update in its first byte, inside an object, inside the section and in
  // the end block; then a flush that fails.
  struct Case {
    int64_t budget;
    int32_t flush;
  };
  const Case cases[] = {{0, 0}, {40, 0}, {200, 0}, {330, 0}, {INT64_MAX, -1}};
  for (int form = 0; form < 2; ++form) {
    for (const Case& c : cases) {
      UpdateFile f;
      f.Change(3, 0, std::string(100, 'a'));
      f.Change(4, 0, std::string(100, 'b'));
      FailingStream failing(&f.out);
      failing.budget = c.budget;
      failing.flushResult = c.flush;
      f.store().source = &failing;
      const int32_t result = form ? f.store().SaveXRefStream(nullptr) : f.store().SaveIncremental(nullptr);
      EXPECT_EQ(result, 0) << "form " << form << " budget " << c.budget;
      EXPECT_EQ(f.Bytes().compare(0, f.original.size(), f.original), 0);
    }
  }
}

// Encrypts by adding the object number to every byte, so the key each string and stream was
// written under can be read back.
class AddNumberEncrypt : public CPDFEncrypt {
 public:
  int32_t Encrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + objNum + 16 * gen);
    *outLength = n;
    return 1;
  }
};

TEST(IncrementalSave, ObjectsAreEncryptedOnceWithTheirOwnKey) {
  UpdateFile f;
  f.Change(7, 1, "A");
  // A stream fetched from the file and stored again under another number: its data is written
  // from the source as it stands (the file is plain here) and encrypted with the new number.
  CPDFObj nine;
  f.store().FetchObject(nine, CPDFRef{9, 0});
  ASSERT_EQ(nine.tag, PDFOBJ_STREAM);
  f.store().SetStreamObj(11, 0, nine.stream);
  f.store().info.SetRef(11, 0);  // a new object is written when something written refers to it
  AddNumberEncrypt encrypt;
  ASSERT_EQ(f.store().SaveIncremental(&encrypt), 1);
  const std::string bytes = f.Bytes();
  // "A" + 7 + 16 = 'X' (0x58).
  const size_t seven = bytes.find("7 1 obj\n", f.original.size());
  ASSERT_NE(seven, std::string::npos);
  EXPECT_NE(bytes.find("/Text(X)", seven), std::string::npos);
  const size_t eleven = bytes.find("11 0 obj\n", f.original.size());
  ASSERT_NE(eleven, std::string::npos);
  const size_t data = bytes.find("stream\n", eleven) + 7;
  EXPECT_EQ(bytes[data], static_cast<char>('s' + 11));
  EXPECT_NE(bytes.find("/Length 19", eleven), std::string::npos);
}

}  // namespace
