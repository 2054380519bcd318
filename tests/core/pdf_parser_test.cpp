/*
 * Exercises the parser's object store through documents built in memory and, in one test, a file
 * on disk. The tests write cross-reference entries by hand, fetch objects through them, then look
 * at the value returned and at what the fetch left in the entry, so a direct parse can be told
 * from a repaired one. Later groups store objects under new numbers, read raw stream data by
 * Length or by a search for "endstream", and convert values through the static accessors. MemDoc
 * and StreamDoc supply the source and entries; tests that need other conditions set up a
 * CPDFParser themselves.
 */
#include "core/pdf_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/buf_reader.h"
#include "core/limits.h"
#include "core/stream.h"
#include "tests/support/test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
// Defined only where the compiler has __has_feature and reports address sanitizer. The checks are
// nested because a preprocessor without __has_feature cannot parse the inner condition.
#define KL_SEES_EVERY_BLOCK 1
#endif
#endif

namespace {

// A document held in memory whose entries the test sets directly.
class MemDoc {
 public:
  // stream_ is built from bytes_.data(), so bytes_ has to stay declared before stream_. Neither
  // the string nor the object may move afterwards, since store keeps the address of stream_.
  explicit MemDoc(std::string text)
      : bytes_(std::move(text)), stream_(bytes_.data(), static_cast<int32_t>(bytes_.size())) {
    store.source = &stream_;
    store.fileSize = static_cast<int64_t>(bytes_.size());
  }

  // Position of the n-th (from 0) occurrence of text.
  int64_t Find(const std::string& text, int n = 0) const {
    // Each further search starts one byte after the last match, so n = 1 gives the second
    // occurrence.
    size_t at = bytes_.find(text);
    while (n-- > 0 && at != std::string::npos) at = bytes_.find(text, at + 1);
    // EXPECT does not stop the test: after a miss the failure is recorded and npos goes out as -1.
    EXPECT_NE(at, std::string::npos) << text;
    return static_cast<int64_t>(at);
  }

  // Entries are indexed by object number, so number n needs n + 1 of them. The entry is
  // overwritten directly, which bypasses the store's own bookkeeping such as repairedCount. A
  // failed ASSERT leaves only this helper, not the calling test.
  void Set(int32_t number, int64_t offset, int32_t type = kXRefOffset, int32_t generation = 0) {
    ASSERT_TRUE(store.ResizeXRef(number + 1));
    store.entries[number] = CPDFXRefEntry{type, generation, offset};
  }

  CPDFObj Fetch(int32_t number, int32_t generation = 0) {
    CPDFObj out;
    store.FetchObject(out, CPDFRef{number, generation});
    return out;
  }

  CPDFParser store;

 private:
  std::string bytes_;
  CKLStreamMemFix stream_;
};

int64_t IntOf(const CPDFObj& v) {
  EXPECT_EQ(v.tag, PDFOBJ_INT);
  return v.w[0];
}

// The unchanged entry type and a repairedCount of 0 show that both objects were parsed where the
// entries said, without a header search.
TEST(ObjectStore, FetchesAtTheRecordedPosition) {
  MemDoc doc("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj 42 endobj\n");
  doc.store.flags = CPDFParser::kFlagTableRead;
  doc.Set(1, doc.Find("1 0 obj"));
  doc.Set(2, doc.Find("2 0 obj"));
  CPDFObj catalog = doc.Fetch(1);
  ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
  EXPECT_TRUE(catalog.dict->Find("Type")->IsName("Catalog"));
  EXPECT_EQ(IntOf(doc.Fetch(2)), 42);
  EXPECT_EQ(doc.store.repairedCount, 0);
  EXPECT_EQ(doc.store.entries[1].type, kXRefOffset);
}

TEST(ObjectStore, RepairsShiftedPositions) {
  MemDoc doc("%PDF-1.4\n% some comment text here\n7 0 obj (seven) endobj\n");
  doc.store.flags = CPDFParser::kFlagTableRead;
  const int64_t header = doc.Find("7 0 obj");
  // The header is at 34, so the entry says 29, inside the comment line. No header can be read
  // there and the fetch has to search for one.
  doc.Set(7, header - 5);
  CPDFObj v = doc.Fetch(7);
  ASSERT_EQ(v.tag, PDFOBJ_STRING);
  EXPECT_STREQ(v.str.AsText(), "seven");
  EXPECT_EQ(doc.store.entries[7].type, kXRefMemory);
  // A repaired entry has type kXRefMemory with generation -1, and its offset is still a position
  // in the source. For an object stored through SetObj the same field is an index into newObjs, so
  // the two kinds must not be confused.
  EXPECT_EQ(doc.store.entries[7].generation, -1);
  EXPECT_EQ(doc.store.entries[7].offset, header);
  EXPECT_EQ(doc.store.repairedCount, 1);
  // The corrected position is parsed directly from now on.
  EXPECT_STREQ(doc.Fetch(7).str.AsText(), "seven");
  EXPECT_EQ(doc.store.repairedCount, 1);
}

// A memory source that counts the bytes read from it.
class CountingSource : public CKLStreamMemFix {
 public:
  explicit CountingSource(std::string& bytes)
      : CKLStreamMemFix(bytes.data(), static_cast<int32_t>(bytes.size())) {
    // Read is a function pointer held by the stream, not a virtual method, so replacing it here is
    // what routes the parser's reads through the counter.
    Read = &CountRead;
  }
  static uint32_t CountRead(CKLStream* s, void* buffer, uint32_t count) {
    const uint32_t got = CKLStreamMemFix::OpRead(s, buffer, count);
    // The cast holds because CountRead is installed only by this class's constructor.
    static_cast<CountingSource*>(s)->bytesRead += got;
    return got;
  }
  int64_t bytesRead = 0;
};

TEST(ObjectStore, AHeaderSearchThatFailsIsMadeOnce) {
  // 2000 references to an object whose recorded position leads to no header: each fetch used to
  // scan to the end of the file again.
  std::string text = "%PDF-1.4\n1 0 obj 1 endobj\n" + std::string(1 << 20, ' ') + "2 0 obj 2 endobj\n";
  CountingSource source(text);
  CPDFParser store;
  store.source = &source;
  store.flags = CPDFParser::kFlagTableRead;
  ASSERT_TRUE(store.ResizeXRef(6));
  // Position 9 is the first byte after the nine-byte "%PDF-1.4\n", where object 1 starts.
  store.entries[1] = CPDFXRefEntry{kXRefOffset, 0, 9};
  store.entries[2] = CPDFXRefEntry{kXRefOffset, 0, static_cast<int64_t>(text.rfind("2 0 obj"))};
  // Object 1 ends at 26, so 30 lies in the run of spaces. The number 5 has no header in the text,
  // which makes every search for it run to the end.
  store.entries[5] = CPDFXRefEntry{kXRefOffset, 0, 30};
  for (int i = 0; i < 2000; ++i) {
    CPDFObj v;
    store.FetchObject(v, CPDFRef{5, 0});
    ASSERT_TRUE(v.IsNull());
  }
  // The text is about 1 MiB, so the limit is about 3 MiB in total, while 2000 separate scans would
  // read about 2 GiB. The failure of the first search therefore has to be remembered.
  EXPECT_LT(source.bytesRead, 3 * static_cast<int64_t>(text.size()));
  // Objects that are there are still found.
  CPDFObj v;
  store.FetchObject(v, CPDFRef{2, 0});
  EXPECT_EQ(IntOf(v), 2);
  store.FetchObject(v, CPDFRef{1, 0});
  EXPECT_EQ(IntOf(v), 1);
}

TEST(ObjectStore, LastDefinitionWinsInClassicFiles) {
  // Position 20 bytes before the first definition; an appended update defines 7 again.
  std::string text = "%PDF-1.4\n%%comment line number one\n";
  text += "7 0 obj (old) endobj\n3 0 obj 3 endobj\n";
  text += "xref\ntrailer << >>\n7 0 obj (new) endobj\n";
  MemDoc doc(text);
  doc.store.flags = CPDFParser::kFlagTableRead | CPDFParser::kFlagFirstTable;
  // The first definition is at 35 and the entry says 15, inside the comment line. A forward search
  // meets "old" first, so getting "new" proves that it went on to the later definition.
  doc.Set(7, doc.Find("7 0 obj") - 20);
  EXPECT_STREQ(doc.Fetch(7).str.AsText(), "new");
  EXPECT_EQ(doc.store.entries[7].offset, doc.Find("7 0 obj", 1));

  // With cross-reference streams read, the first header found is taken.
  MemDoc mixed(text);
  // Only the flags differ from the case above: kFlagStreamRead takes the place of kFlagFirstTable,
  // and that alone changes which definition is chosen.
  mixed.store.flags = CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead;
  mixed.Set(7, mixed.Find("7 0 obj") - 20);
  EXPECT_STREQ(mixed.Fetch(7).str.AsText(), "old");
}

TEST(ObjectStore, HeaderSearchMatchesWholeNumbersOnly) {
  // All four combinations of the two flags must agree, because the flags may change which header
  // is preferred but not what counts as one.
  for (int32_t flags : {0, CPDFParser::kFlagTableRead, CPDFParser::kFlagStreamRead,
                        CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead}) {
    SCOPED_TRACE(flags);
    // The position points into "21 0 obj": object 1 is further on.
    MemDoc doc(
        "%PDF-1.4\n21 0 obj (twenty-one) endobj\n5 0 obj [1 0 R] endobj\n"
        "1 0 obj (one) endobj\n");
    doc.store.flags = flags;
    // Read from this byte on, the text is "1 0 obj (twenty-one)", a perfect header for object 1.
    // Only the digit before it shows that the number is really 21.
    doc.Set(1, doc.Find("21 0 obj") + 1);
    EXPECT_STREQ(doc.Fetch(1).str.AsText(), "one");
    // The newline in the search text keeps Find from stopping at the tail of "21 0 obj"; adding 1
    // steps over it to the digit.
    EXPECT_EQ(doc.store.entries[1].offset, doc.Find("\n1 0 obj") + 1);

    // Only "21 0 obj" and a reference "1 0 R": no header of object 1 at all.
    MemDoc none("%PDF-1.4\n21 0 obj (twenty-one) endobj\n5 0 obj [1 0 R 11 0 obj] endobj\n");
    none.store.flags = flags;
    none.Set(1, none.Find("21 0 obj") - 3);
    EXPECT_TRUE(none.Fetch(1).IsNull());
    // A search that finds nothing leaves the entry as it was and does not count as a repair.
    EXPECT_EQ(none.store.entries[1].type, kXRefOffset);
    EXPECT_EQ(none.store.repairedCount, 0);
  }
}

// The cases fix what a header is: the whole number, leading zeros allowed, an optional generation,
// any white space between, and "obj" not followed by another letter. "4 obj" and "0004 0 obj"
// match, while "4 0 objx" and "4 0 R" are passed over in favour of a later header.
TEST(ObjectStore, FindObjHeaderNeedsTheKeyword) {
  struct Case {
    const char* text;
    bool found;
    int64_t at;
  } cases[] = {
      {"4 0 obj", true, 0},
      {"x 4 0 obj", true, 2},
      {"14 0 obj 4 0 obj", true, 9},
      {"4 0 R 4 0 obj", true, 6},
      {"4 0 objx 4 0 obj", true, 9},
      {"40 0 obj", false, 0},
      {"4 0 R", false, 0},
      {"4\n\n0\r\nobj", true, 0},
      {"4 obj", true, 0},
      {"0004 0 obj", true, 0},
      {"", false, 0},
      {"4 0 ob", false, 0},
  };
  for (const Case& c : cases) {
    CKLBufReader reader;
    reader.InitMemory(reinterpret_cast<const uint8_t*>(c.text),
                      static_cast<int32_t>(std::strlen(c.text)));
    const uint8_t* p = KLFindObjHeader(reader, 4);
    EXPECT_EQ(p != nullptr, c.found) << c.text;
    if (p) {
      // After a match the reader stands on the first digit of the object number, so "14 0 obj 4 0
      // obj" gives 9, not the position of the keyword.
      EXPECT_EQ(reader.Position(), c.at) << c.text;
    }
  }
}

TEST(ObjectStore, FindObjHeaderAcrossWindowRefills) {
  // Headers that straddle the 4080-byte window, after long runs of digits.
  std::string text(4075, ' ');
  // The number starts at 4075, so a window of 4080 bytes ends just after "123 0" and the keyword
  // falls into the next one.
  text += "123 0 obj ";
  // This run of digits is longer than a whole window, so the start of a number cannot be assumed
  // to be still in the buffer.
  text += std::string(5000, '9');
  text += " 12 0 obj";
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
  ASSERT_TRUE(KLFindObjHeader(reader, 123));
  EXPECT_EQ(reader.Position(), 4075);
  reader.Skip(1);
  ASSERT_TRUE(KLFindObjHeader(reader, 12));
  // "12 0 obj" is the last 8 bytes of the text.
  EXPECT_EQ(reader.Position(), static_cast<int64_t>(text.size()) - 8);
}

TEST(ObjectStore, ReferenceChains) {
  MemDoc doc(
      "%PDF-1.4\n5 0 obj 5 0 R endobj\n6 0 obj 8 0 R endobj\n8 0 obj 6 0 R endobj\n"
      "9 0 obj 10 0 R endobj\n10 0 obj 11 0 R endobj\n11 0 obj 5 endobj\n"
      "12 0 obj 9 0 R endobj\n");
  doc.store.flags = CPDFParser::kFlagTableRead;
  for (int32_t n : {5, 6, 8, 9, 10, 11, 12}) doc.Set(n, doc.Find(std::to_string(n) + " 0 obj"));
  // Object 5 refers to itself, and 6 and 8 refer to each other. Following them must end, with null
  // as the result.
  EXPECT_TRUE(doc.Fetch(5).IsNull());
  EXPECT_TRUE(doc.Fetch(6).IsNull());
  EXPECT_TRUE(doc.Fetch(8).IsNull());
  EXPECT_EQ(IntOf(doc.Fetch(9)), 5);
  // The longest chain that must still resolve here is 12 to 9 to 10 to 11, where the integer 5 is
  // found. A limit on the depth must not cut it short.
  EXPECT_EQ(IntOf(doc.Fetch(12)), 5);

  // A chain through objects held in memory loops as well.
  CPDFObj ref;
  ref.SetRef(21, 0);
  doc.store.SetObj(20, 0, ref);
  ref.SetRef(20, 0);
  doc.store.SetObj(21, 0, ref);
  EXPECT_TRUE(doc.Fetch(20).IsNull());
}

TEST(ObjectStore, MissingNumbersGiveNull) {
  MemDoc doc("%PDF-1.4\n1 0 obj 1 endobj\n");
  doc.Set(1, doc.Find("1 0 obj"));
  // Position 100 is past the end of this 26-byte text, so loading the section fails. Fetching a
  // number without a usable entry is what makes the store try it.
  doc.store.PushXRefOffset(100);
  EXPECT_TRUE(doc.Fetch(-1).IsNull());
  EXPECT_TRUE(doc.Fetch(2).IsNull());
  EXPECT_EQ(doc.store.pending.Count(), 0);  // the pending section was tried
  // Taken as a signed 32-bit number this is -1, which must not be used as an index.
  EXPECT_EQ(doc.store.GetXRefEntry(0xFFFFFFFFu), nullptr);
  doc.Set(3, 0, kXRefUnset);
  EXPECT_TRUE(doc.Fetch(3).IsNull());
  doc.Set(4, 1 << 20);  // beyond the end of the source
  EXPECT_TRUE(doc.Fetch(4).IsNull());
  doc.Set(5, 0, kXRefCompressed, 0);  // object stream 0: none can be had
  EXPECT_TRUE(doc.Fetch(5).IsNull());
  doc.Set(6, -10);
  EXPECT_TRUE(doc.Fetch(6).IsNull());
  // Adding anything to this position would overflow, so it has to be compared with the source's
  // size before any arithmetic.
  doc.Set(7, INT64_MAX);
  EXPECT_TRUE(doc.Fetch(7).IsNull());
  EXPECT_EQ(doc.store.repairedCount, 0);
}

TEST(ObjectStore, PendingStackIgnoresNegativePositions) {
  CPDFParser store;
  store.PushXRefOffset(-5);
  EXPECT_EQ(store.pending.Count(), 0);
  for (int i = 0; i < 300; ++i) store.PushXRefOffset(i);
  EXPECT_EQ(store.pending.Count(), 300);
  // The store has no source, so the section taken from the stack fails. One attempt removes one
  // entry, leaving 299 of 300.
  store.LoadPendingSections();  // the first section fails: the rest stay
  EXPECT_EQ(store.pending.Count(), 299);
}

TEST(ObjectStore, ObjectNumbersAreCapped) {
  CPDFParser store;
  constexpr int64_t kMax = kl_limits::kMaxObjectNumber;
  EXPECT_EQ(store.GetNewObj(kMax + 1, 0), nullptr);
  // Cut to 32 bits this would be 0, a valid object number, so the limit has to be checked on the
  // 64-bit value.
  EXPECT_EQ(store.GetNewObj(int64_t{1} << 40, 0), nullptr);
  EXPECT_EQ(store.GetNewObj(-1, 0), nullptr);
  EXPECT_EQ(store.entryCount, 0);
  store.SetScannedOffset(kMax + 1, 10);
  store.SetScannedOffset(int64_t{0x7FFFFFFF}, 10);
  EXPECT_EQ(store.entryCount, 0);
  EXPECT_EQ(store.repairedCount, 0);
  // Sizes count object 0 too, so kMax + 1 is the largest size accepted and kMax + 2 the first one
  // refused.
  EXPECT_FALSE(store.ResizeXRef(kMax + 2));
  EXPECT_FALSE(store.SetXRefSize(int64_t{1} << 33));
  EXPECT_EQ(store.entryCount, 0);

  // The largest number itself is allowed and grows the entries to the limit, not beyond.
  ASSERT_NE(store.GetNewObj(kMax, 0), nullptr);
  EXPECT_EQ(store.entryCount, kMax + 1);
  store.SetScannedOffset(300, 77);
  EXPECT_EQ(store.entries[300].offset, 77);
}

TEST(ObjectStore, EntriesGrowInSteps) {
  CPDFParser store;
  store.SetScannedOffset(5, 40);
  // The table grows by 256 entries at a time: number 5 brings the first step, and number 256,
  // which needs 257 entries, the second.
  EXPECT_EQ(store.entryCount, 256);
  EXPECT_EQ(store.entries[5].type, kXRefMemory);
  EXPECT_EQ(store.entries[4].type, kXRefUnset);
  EXPECT_EQ(store.entries[4].generation, -1);
  EXPECT_EQ(store.repairedCount, 1);
  store.SetScannedOffset(5, 50);
  // repairedCount counts entries that became scanned ones, not calls, so giving number 5 another
  // position leaves it at 1.
  EXPECT_EQ(store.repairedCount, 1);
  store.GetNewObj(256, 0);
  EXPECT_EQ(store.entryCount, 512);
  EXPECT_TRUE(store.SetXRefSize(12));  // never shrinks
  EXPECT_EQ(store.entryCount, 512);
}

TEST(ObjectStore, InMemoryObjects) {
  CPDFParser store;
  CPDFNewObj* slot = store.GetNewObj(3, 0);
  ASSERT_NE(slot, nullptr);
  // Asking again for a number that has a slot returns that slot and ignores the new generation,
  // which stays 0.
  EXPECT_EQ(store.GetNewObj(3, 5), slot);
  EXPECT_EQ(store.entries[3].generation, 0);

  CPDFDict dict;
  dict.SetInt("A", 1);
  store.SetDictObj(3, 0, &dict);
  CPDFObj copy;
  store.FetchObject(copy, CPDFRef{3, 0});
  ASSERT_EQ(copy.tag, PDFOBJ_DICT);
  // A fetched dictionary belongs to the caller: this change must not reach the stored one, which
  // still holds 1 on the next fetch.
  copy.dict->SetInt("A", 2);
  CPDFObj again;
  store.FetchObject(again, CPDFRef{3, 0});
  EXPECT_EQ(again.dict->Find("A")->Int32(), 1);

  // A scanned entry becomes a slot when an object is stored under its number.
  store.SetScannedOffset(4, 100);
  CPDFObj v;
  v.SetInt(9);
  store.SetObj(4, 2, v);
  EXPECT_TRUE(store.entries[4].IsInMemory());
  EXPECT_EQ(store.entries[4].generation, 2);
  store.FetchObject(again, CPDFRef{4, 2});
  EXPECT_EQ(again.Int32(), 9);
  EXPECT_EQ(store.newObjs[store.entries[4].offset]->number, 4);
  EXPECT_EQ(store.newObjs.Count(), 2);

  for (int32_t n = 10; n < 80; ++n) store.SetObj(n, 0, v);
  // Numbers 10 to 79 add 70 objects to the two stored before.
  EXPECT_EQ(store.newObjs.Count(), 72);
  // The slot's address is unchanged after the list has grown, so a pointer from GetNewObj may be
  // kept while more objects are added.
  EXPECT_EQ(store.newObjs[store.entries[3].offset], slot);
}

TEST(ObjectStore, NewNumbersAndInfo) {
  CPDFParser store;
  EXPECT_TRUE(store.SetXRefSize(12));
  // New numbers start at the declared size: 12 entries cover 0 to 11, so 12 is the first free
  // number. CreateInfo draws from the same sequence and gets 14.
  EXPECT_EQ(store.NewObjNum(), 12u);
  EXPECT_EQ(store.NewObjNum(), 13u);
  store.CreateInfo();
  ASSERT_EQ(store.info.tag, PDFOBJ_REF);
  EXPECT_EQ(store.info.ref.num, 14);
  CPDFObj info;
  store.FetchObject(info, store.info.ref);
  ASSERT_EQ(info.tag, PDFOBJ_DICT);
  EXPECT_EQ(info.dict->count, 0);
}

TEST(ObjectStore, ReplacedStreamData) {
  CPDFParser store;
  uint8_t* first = static_cast<uint8_t*>(std::malloc(3));
  std::memcpy(first, "abc", 3);
  // The buffer comes from malloc and is handed over here; the test frees none of the three it
  // passes in.
  CKLStreamMemFix* s1 = store.SetStreamData(CPDFRef{4, 0}, first, 3);
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->GetSize(s1), 3);
  uint8_t* second = static_cast<uint8_t*>(std::malloc(5));
  std::memcpy(second, "hello", 5);
  // Setting data for the same reference again must keep the first buffer alive, because s1 is
  // still read further down.
  CKLStreamMemFix* s2 = store.SetStreamData(CPDFRef{4, 0}, second, 5);
  char buf[8] = {};
  EXPECT_EQ(s2->Read(s2, buf, 8), 5u);
  EXPECT_STREQ(buf, "hello");
  // A copy of the value read before still reads the first data.
  char old[8] = {};
  s1->Seek(s1, CKLStream::kSeekSet, 0);
  EXPECT_EQ(s1->Read(s1, old, 8), 3u);
  EXPECT_STREQ(old, "abc");
  uint8_t* other = static_cast<uint8_t*>(std::malloc(1));
  EXPECT_NE(store.SetStreamData(CPDFRef{5, 0}, other, 1), nullptr);
  store.Clear();
  EXPECT_EQ(store.streamData.Count(), 0);
}

// --- Raw stream data ---

// A document with one stream object whose dictionary is given; the record comes from a fetch.
struct StreamDoc {
  explicit StreamDoc(const std::string& text) : doc(text) {
    doc.store.flags = CPDFParser::kFlagTableRead;
    doc.Set(1, doc.Find("1 0 obj"));
    // Object 2, an indirect Length, is present in some texts only, and calling Find for an absent
    // one would fail the test.
    if (text.find("2 0 obj") != std::string::npos) doc.Set(2, doc.Find("2 0 obj"));
  }
  std::string Raw() {
    CPDFObj s = doc.Fetch(1);
    EXPECT_EQ(s.tag, PDFOBJ_STREAM);
    if (s.tag != PDFOBJ_STREAM) return "<none>";
    int32_t n = -1;
    uint8_t* data = doc.store.ReadRawStream(s.stream, &n);
    if (!data) return "<null>";
    // The buffer holds one zero byte past the n bytes of data, which n does not count.
    EXPECT_EQ(data[n], 0);
    std::string out(reinterpret_cast<char*>(data), n);
    std::free(data);
    return out;
  }
  MemDoc doc;
};

// A positive Length, direct or by reference, decides the size even if the data goes on: 5 cuts
// "HELLO WORLD" to "HELLO". When it is missing, 0 or not a number, the data runs up to "endstream"
// less the line end before it. In the last case neither is there, so 18 bytes less 8 give
// "0123456789".
TEST(RawStream, LengthForms) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1 0 obj << /Length 2 0 R >> stream\r\nHELLO WORLD\r\nendstream endobj\n2 0 obj 5 endobj",
       "HELLO"},
      {"1 0 obj << /Length 5 >> stream\nabcdefgh\nendstream endobj", "abcde"},
      {"1 0 obj << >> stream\nabc\r\nendstream endobj", "abc"},
      {"1 0 obj << /Length 0 >> stream\nabc\rendstream endobj", "abc"},
      {"1 0 obj << /Length 2 0 R >> stream\nxy\nendstream endobj\n2 0 obj (x) endobj", "xy"},
      // A missing keyword: everything but the last 8 bytes of the source.
      {"1 0 obj << >> stream\n0123456789ABCDEFGH", "0123456789"},
  };
  for (const Case& c : cases) {
    StreamDoc d(std::string("%PDF-1.4\n") + c.text);
    EXPECT_EQ(d.Raw(), c.want) << c.text;
  }
}

TEST(RawStream, UntrustedLengthIsClampedToTheSource) {
  // A 2 GiB indirect Length in a tiny file reads only the bytes there are.
  StreamDoc d(
      "%PDF-1.4\n1 0 obj << /Length 2 0 R >> stream\nabc\nendstream endobj\n"
      "2 0 obj 2147483647 endobj\n");
  const std::string raw = d.Raw();
  EXPECT_EQ(raw.substr(0, 4), "abc\n");
  // Only 47 bytes follow the stream keyword in this text, whatever Length claims.
  EXPECT_LT(raw.size(), 80u);

  CPDFStreamObj record;
  std::string tiny = "0123456789abcdefghij";
  CKLStreamMemFix source(tiny.data(), static_cast<int32_t>(tiny.size()));
  record.source = &source;
  record.dataOffset = 15;
  // 20 - 15 leaves 5 bytes to read. The sum of offset and length does not fit in 32 bits, so
  // clamping must not depend on a 32-bit sum.
  record.rawLength = 0x7FFFFFFF;
  CPDFParser store;
  int32_t n = -1;
  uint8_t* data = store.ReadRawStream(&record, &n);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "fghij");
  std::free(data);
  record.dataOffset = 100;  // past the end
  data = store.ReadRawStream(&record, &n);
  // No data to read is not an error: the result is an empty buffer that the caller still frees.
  // Null is kept for a negative length or a missing record.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(n, 0);
  std::free(data);
  record.rawLength = -1;
  EXPECT_EQ(store.ReadRawStream(&record, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(store.ReadRawStream(nullptr, &n), nullptr);
}

TEST(RawStream, EndstreamSearchAcrossRefills) {
  // Counted from the first data byte, 4070 puts the last letter of "endstream" just past 4080
  // bytes, 4079 splits the CR from the LF, and 4080 moves both past that point. Size 0 leaves only
  // the line end, which must give empty data.
  for (size_t size : {0u, 1u, 4070u, 4071u, 4072u, 4079u, 4080u, 9000u}) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>('a' + i % 26);
    std::string text = "%PDF-1.4\n1 0 obj << >> stream\n" + data + "\r\nendstream endobj\n";
    StreamDoc d(text);
    EXPECT_EQ(d.Raw(), data) << size;
  }
}

// The blocks the allocator hands out while `body` runs, as the sanitizer build sees them (a
// reallocation is one more block there, its contents copied); -1 in other builds.
template <class F>
int64_t BlocksAllocatedBy(F body) {
#ifdef KL_SEES_EVERY_BLOCK
  // Below zero means that counting is off. The variable is static so that the hook, a plain
  // function pointer that can capture nothing, can still reach it.
  static int64_t counted = -1;
  // Being static, this installs the hooks once for each instantiation of the template, however
  // often it is called.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t) {
        if (counted >= 0) ++counted;
      },
      [](const volatile void*) {});
  if (!installed) return -1;
  counted = 0;
  body();
  const int64_t blocks = counted;
  // Counting stops before the caller goes on, so its own allocations are left out.
  counted = -1;
  return blocks;
#else
  body();
  return -1;
#endif
}

TEST(RawStream, ALongStreamWithoutEndstreamIsReadInFewBlocks) {
  // 4 MiB without "endstream" and without a Length: every byte but the source's last 8. The
  // buffer used to grow 512 bytes at a time, copying the data read so far 8,000 times.
  std::string data(4 << 20, '\0');
  // The letters run from a to w in order, so "endstream" cannot occur. The period of 23 does not
  // divide 512, so a piece copied to the wrong place shows up in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  StreamDoc d("%PDF-1.4\n1 0 obj << >> stream\n" + data + "12345678");
  CPDFObj s = d.doc.Fetch(1);
  ASSERT_EQ(s.tag, PDFOBJ_STREAM);
  uint8_t* raw = nullptr;
  int32_t n = -1;
  // The object was fetched beforehand, so only the blocks of the raw read are counted.
  const int64_t blocks = BlocksAllocatedBy([&] { raw = d.doc.store.ReadRawStream(s.stream, &n); });
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), n), data);
  std::free(raw);
  if (kltest::SanitizerBuild()) {
    // Growing by 512 bytes would take 4 MiB / 512 = 8192 blocks, so a limit of 40 tells the two
    // ways of growing apart with room to spare.
    EXPECT_LT(blocks, 40) << "doubling takes 14";
  }
}

TEST(RawStream, ALongStreamsDataComesStraightFromTheFile) {
  // 300,000 bytes in a file small enough for its blocks to be kept whole, ending inside a block.
  const int64_t block = CKLFileBlocks::kBlockSize;
  std::string data(300000, '\0');
  // i * 7 alone repeats every 256 bytes and would hide a piece misplaced by a multiple of that;
  // the i / 251 term breaks the repetition.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  const std::string head = "%PDF-1.4\n1 0 obj << /Length 300000 >> stream\n";
  const std::string path = kltest::TempDir() + "/long-stream.pdf";
  // The extra block of filler makes sure that the block in which the data ends is a full one and
  // not the short tail of the file.
  ASSERT_TRUE(kltest::WriteFile(path, head + data + "\nendstream endobj\n" + std::string(block, '%')));
  CKLStreamFile file;
  ASSERT_EQ(file.Open(path.c_str()), CKLFile::kOpened);
  CPDFParser store;
  store.source = &file;
  store.fileSize = file.GetSize(&file);
  store.flags = CPDFParser::kFlagTableRead;
  ASSERT_TRUE(store.ResizeXRef(2));
  store.entries[1] = CPDFXRefEntry{kXRefOffset, 0, 9};
  CPDFObj s;
  store.FetchObject(s, CPDFRef{1, 0});
  ASSERT_EQ(s.tag, PDFOBJ_STREAM);
  ASSERT_EQ(s.stream->dataOffset, static_cast<int64_t>(head.size()));
  // The object's read kept the blocks where the data starts and ends, and what they hold is copied
  // from them; the blocks between are read into the data's buffer, every time: the data takes no
  // blocks of its own.
  const int64_t between = static_cast<int64_t>(head.size() + data.size()) / block * block - block;
  // The data ends at 300045. If a block were 64 KiB, the last one touched would start at 262144,
  // and leaving out the first gives 196608 bytes between. The second pass must read as much as the
  // first, which shows that the data was not kept.
  for (int pass = 0; pass < 2; ++pass) {
    const int64_t before = kltest::BytesReadByProcess();
    ASSERT_GE(before, 0);
    int32_t n = -1;
    uint8_t* raw = store.ReadRawStream(s.stream, &n);
    const int64_t read = kltest::BytesReadByProcess() - before;
    ASSERT_NE(raw, nullptr);
    // A plain comparison keeps a mismatch from printing 300,000 bytes.
    EXPECT_TRUE(std::string(reinterpret_cast<char*>(raw), n) == data) << pass;
    std::free(raw);
    // The counter covers the whole process, so a few other bytes are tolerated.
    EXPECT_NEAR(read, between, 1024) << pass;
  }
}

// --- Resolving accessors ---

TEST(Accessors, ValuesAndReferences) {
  MemDoc doc(
      "%PDF-1.4\n1 0 obj 7 endobj\n2 0 obj (str) endobj\n3 0 obj [0 0 612] endobj\n"
      "4 0 obj 5 0 R endobj\n5 0 obj 5 endobj\n6 0 obj [1 2 3 4 9] endobj\n"
      "7 0 obj true endobj\n");
  for (int32_t n = 1; n <= 7; ++n) doc.Set(n, doc.Find(std::to_string(n) + " 0 obj"));
  CPDFParser* s = &doc.store;
  CPDFObj v;
  auto ref = [](int32_t n) {
    CPDFObj r;
    r.SetRef(n, 0);
    return r;
  };

  struct IntCase {
    CKLFixed real;
    int32_t want;
  } reals[] = {{0xA000000, 3}, {-0xA000000, -2}, {0x5999999, 1}};
  // CKLFixed::kOne is 0x4000000, so these are 2.5, -2.5 and about 1.4. Halves round upward,
  // towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
  for (const IntCase& c : reals) {
    v.SetReal(c.real);
    EXPECT_EQ(CPDFParser::GetInt(s, &v, -9), c.want);
  }
  v.SetName("N");
  EXPECT_EQ(CPDFParser::GetInt(s, &v, -9), -9);
  EXPECT_EQ(CPDFParser::GetInt(s, nullptr, -9), -9);
  CPDFObj r1 = ref(1), r4 = ref(4), r2 = ref(2), r3 = ref(3), r6 = ref(6), r7 = ref(7);
  EXPECT_EQ(CPDFParser::GetInt(s, &r1, 0), 7);
  EXPECT_EQ(CPDFParser::GetInt(s, &r4, 0), 5);
  // Without a store a reference cannot be followed, so the default comes back.
  EXPECT_EQ(CPDFParser::GetInt(nullptr, &r1, -1), -1);

  CKLFixed f = 99;
  v.SetInt(3);
  EXPECT_EQ(CPDFParser::GetNumber(s, f, &v), 0xC000000);
  v.SetBool(1);
  // A value that is present but not a number gives 0, not the 99 passed in.
  EXPECT_EQ(CPDFParser::GetNumber(s, f, &v), 0);
  EXPECT_EQ(CPDFParser::GetNumber(s, f, &r4), 5 * CKLFixed::kOne);

  EXPECT_EQ(CPDFParser::GetBool(s, &r7, 0), 1);
  // Object 1 is the integer 7. It is not taken as true, and the default is returned.
  EXPECT_EQ(CPDFParser::GetBool(s, &r1, -3), -3);

  CKLRect rect;
  rect.x0 = 1;
  CPDFParser::GetRect(s, rect, nullptr);
  EXPECT_EQ(rect.x0, 1);
  CPDFParser::GetRect(s, rect, &r3);
  EXPECT_EQ(rect.x0, 0);
  EXPECT_EQ(rect.y1, 0);
  // The array has five items; the first four fill the rectangle and the 9 is ignored.
  CPDFParser::GetRect(s, rect, &r6);
  EXPECT_EQ(rect.x0, CKLFixed::kOne);
  EXPECT_EQ(rect.y1, 4 * CKLFixed::kOne);
  v.SetName("Box");
  CPDFParser::GetRect(s, rect, &v);
  // A value that is no array gives an inverted rectangle, x0 a large positive number and x1 a
  // negative one, whereas a null pointer above left the old values alone.
  EXPECT_EQ(rect.x0, 0x1FFFFFFFC000000);
  EXPECT_EQ(rect.x1, static_cast<int64_t>(0xFE00000000000000));
  // An array of references.
  CPDFArray items;
  for (int i = 0; i < 4; ++i) items.AppendRef(CPDFRef{1, 0});
  v.SetArray(&items);
  CPDFParser::GetRect(s, rect, &v);
  // The items are references too, each resolving to the 7 in object 1.
  EXPECT_EQ(rect.y0, 7 * CKLFixed::kOne);

  CKLBytes bytes;
  v.SetName("Title");
  CPDFParser::GetBytes(s, bytes, &v);
  EXPECT_EQ(bytes.length, 5);
  EXPECT_STREQ(bytes.AsText(), "Title");
  CPDFParser::GetBytes(s, bytes, &r2);
  EXPECT_STREQ(bytes.AsText(), "str");
  v.SetInt(3);
  CPDFParser::GetBytes(s, bytes, &v);
  // An integer has no bytes, so the "str" left by the call before must be cleared.
  EXPECT_EQ(bytes.length, 0);

  CPDFObj out;
  CPDFParser::CopyResolved(nullptr, out, &r1);
  // Without a store the reference itself is copied, unresolved.
  EXPECT_EQ(out.tag, PDFOBJ_REF);
  CPDFParser::CopyResolved(s, out, &r1);
  EXPECT_EQ(out.tag, PDFOBJ_INT);
  CPDFParser::CopyResolved(s, out, nullptr);
  EXPECT_TRUE(out.IsNull());
}

}  // namespace

namespace {

// A cleared store forgets everything it learnt from the last document, its flags included.
TEST(ObjectStore, ClearResetsTheFlagsWord) {
  CPDFParser store;
  store.flags = CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance;
  store.outputIntentColors = 1;
  store.ocBaseStateOff = 1;
  store.Clear();
  EXPECT_EQ(store.flags, 0);
  EXPECT_EQ(store.outputIntentColors, 0);
  EXPECT_EQ(store.ocBaseStateOff, 0);
}

}  // namespace
