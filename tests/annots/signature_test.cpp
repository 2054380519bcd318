// The signature dictionary record: its strings and ByteRange pairs as the dictionary gives them,
// Contents that is not a signedData object leaving no PKCS#7 part, and the check of where the
// pairs lie in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "annots/signature.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

Pairs PairsOf(const CPDFSignature& sig) {
  Pairs out;
  for (const CPDFSigRange& r : sig.byteRanges) out.emplace_back(r.offset, r.length);
  return out;
}

std::string Text(const CKLBytes& bytes) {
  return bytes.data ? std::string(bytes.AsText(), static_cast<size_t>(bytes.length)) : std::string();
}

// A store whose object 1 is the signature dictionary `entries` and whose objects 10 on are
// `more`; the record loaded from object 1 with the store, or with no parser when `follow` is off.
class SignatureLoad {
 public:
  SignatureLoad(const std::string& entries, const std::vector<std::string>& more = {}, bool follow = true) {
    mem_.Add(1, "<< /Type /Sig " + entries + " >>");
    for (size_t i = 0; i < more.size(); ++i) mem_.Add(static_cast<int32_t>(10 + i), more[i]);
    CPDFParser& store = mem_.Open();
    store.FetchObject(dict_, CPDFRef{1, 0});
    EXPECT_EQ(dict_.tag, PDFOBJ_DICT);
    if (dict_.tag == PDFOBJ_DICT) {
      EXPECT_EQ(sig.Load(follow ? &store : nullptr, dict_.dict), 1);
    }
  }

  CPDFSignature sig;

 private:
  kltest::MemStore mem_;
  CPDFObj dict_;
};

TEST(SignatureTest, ByteRangePairsAreReadFromWhatTheArrayHolds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    const char* byteRange;
    Pairs pairs;
  };
  const Case cases[] = {
      {"[0 10 20 30]", {{0, 10}, {20, 30}}},
      {"[0 10 20 30 40]", {{0, 10}, {20, 30}}},  // the odd last item is left out
      {"[0 1.6 3 4]", {{0, 2}, {3, 4}}},
      {"[0 10 20]", {{0, 10}}},
      {"[7]", {}},
      {"[]", {}},
      {"10 0 R", {{1, 2}, {3, 4}}},  // the array through its reference
      {"[11 0 R 12 0 R]", {{7, 2}}},  // items through theirs: an integer and a real
      {"[/Name (text) null [1]]", {{0, 0}, {0, 0}}},
      {"[13 0 R 5]", {{0, 5}}},  // a reference to no object
      {"[-20 -1]", {{-20, -1}}},  // kept as given; CheckRanges tells of it
      // Beyond int32 the value is held at the end of the range, not wrapped to a small offset.
      {"[4294967301 -4294967296]", {{kMax, kMin}}},
      {"<< /A 1 >>", {}},
      {"5", {}},
      {"13 0 R", {}},
  };
  const std::vector<std::string> objects = {"[1 2 3 4]", "7", "2.4"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byteRange);
    SignatureLoad load(std::string("/ByteRange ") + c.byteRange, objects);
    EXPECT_EQ(PairsOf(load.sig), c.pairs);
  }
  SignatureLoad none("");
  EXPECT_TRUE(none.sig.byteRanges.Empty());
}

TEST(SignatureTest, WithoutAParserReferencesAreNotFollowed) {
  const std::vector<std::string> objects = {"[1 2 3 4]", "(Jane)"};
  const std::string entries = "/ByteRange [10 0 R 2 3 4] /Name 11 0 R /Reason (here)";
  SignatureLoad followed("/ByteRange 10 0 R /Name 11 0 R", objects);
  EXPECT_EQ(PairsOf(followed.sig), (Pairs{{1, 2}, {3, 4}}));
  EXPECT_EQ(Text(followed.sig.name), "Jane");

  SignatureLoad direct(entries, objects, false);
  EXPECT_EQ(PairsOf(direct.sig), (Pairs{{0, 2}, {3, 4}}));
  EXPECT_EQ(direct.sig.name.length, 0);
  EXPECT_EQ(Text(direct.sig.reason), "here");
  SignatureLoad referenced("/ByteRange 10 0 R", objects, false);
  EXPECT_TRUE(referenced.sig.byteRanges.Empty());
}

TEST(SignatureTest, StringsAreReadAsGivenAndMissingOnesStayEmpty) {
  SignatureLoad load(
      "/Name /Jane#20Doe /Location 10 0 R /Reason <FEFF0041> /M (D:20261214093000+01'00') /ByteRange [0 1 2 3]",
      {"(Room 4)"});
  const CPDFSignature& sig = load.sig;
  EXPECT_EQ(Text(sig.name), "Jane Doe");
  EXPECT_EQ(Text(sig.location), "Room 4");
  EXPECT_EQ(Text(sig.reason), std::string("\xFE\xFF\x00\x41", 4));
  EXPECT_EQ(Text(sig.signingTime), "D:20261214093000+01'00'");
  EXPECT_EQ(sig.contactInfo.length, 0);
  EXPECT_EQ(sig.contents.length, 0);
  EXPECT_EQ(sig.PKCS7Part(), nullptr);
}

// Contents that is no PKCS#7 signedData object with its signer: no part, while the strings and
// the pairs stay. (Real signatures and their damaged forms are in the conformance tests.)
TEST(SignatureTest, ContentsThatIsNoSignedDataGivesNoPart) {
  const char* cases[] = {
      "<>",
      "<00000000000000000000000000000000>",  // zero padding only
      "(not DER at all)",
      "<3080>",                    // an indefinite length that never ends
      "<30FFFFFFFF>",               // a length far past the string
      "<300B06092A864886F70D010702>",  // signedData without its content
      "<301A06092A864886F70D010701A00D040B68656C6C6F20776F726C64>",  // data
      "<300B06092A864886F70D010704>",  // signedAndEnvelopedData without its content
  };
  for (const char* contents : cases) {
    SCOPED_TRACE(contents);
    SignatureLoad load(std::string("/Contents ") + contents + " /Name (Jane) /ByteRange [0 10 20 30]");
    EXPECT_EQ(load.sig.PKCS7Part(), nullptr);
    EXPECT_EQ(Text(load.sig.name), "Jane");
    EXPECT_EQ(PairsOf(load.sig), (Pairs{{0, 10}, {20, 30}}));
    CKLBytes der, subject;
    load.sig.GetSignerDER(der);
    load.sig.GetSignerSubject(subject);
    EXPECT_EQ(der.length, 0);
    EXPECT_EQ(subject.length, 0);
  }
  SignatureLoad zeros("/Contents <" + std::string(16384, '0') + ">");
  EXPECT_EQ(zeros.sig.contents.length, 8192);
  EXPECT_EQ(zeros.sig.PKCS7Part(), nullptr);
}

TEST(SignatureTest, CheckRangesTellsWhereThePairsLie) {
  constexpr int64_t kFile = 1000;
  struct Case {
    Pairs pairs;
    uint32_t flags;
  };
  const Case cases[] = {
      {{{0, 100}, {200, 800}}, CPDFSignature::kRangesSound},
      {{{0, 1000}}, CPDFSignature::kRangesSound},
      {{{0, 100}, {100, 0}, {100, 900}}, CPDFSignature::kRangesSound},  // touching, an empty pair
      {{}, CPDFSignature::kRangesMissing},
      {{{0, 100}, {200, 801}}, CPDFSignature::kRangesOutside},
      {{{0, 100}, {2000, 0}}, CPDFSignature::kRangesOutside},
      {{{0, 100}, {2147483647, 2147483647}}, CPDFSignature::kRangesOutside},  // no int32 overflow
      {{{0, 100}, {50, 100}}, CPDFSignature::kRangesOverlap},
      {{{0, 1000}, {10, 10}}, CPDFSignature::kRangesOverlap},  // a pair inside another
      {{{200, 800}, {0, 100}}, CPDFSignature::kRangesUnordered},
      {{{200, 800}, {0, 300}}, CPDFSignature::kRangesUnordered | CPDFSignature::kRangesOverlap},
      {{{-5, 100}, {200, 100}}, CPDFSignature::kRangesNegative},
      {{{0, -1}}, CPDFSignature::kRangesNegative},
      {{{0, 100}, {-1, 50}, {50, 2000}},
       CPDFSignature::kRangesNegative | CPDFSignature::kRangesOverlap | CPDFSignature::kRangesOutside},
  };
  for (const Case& c : cases) {
    CPDFSignature sig;
    std::string trace;
    for (const auto& [offset, length] : c.pairs) {
      sig.byteRanges.Append(CPDFSigRange{offset, length});
      trace += "(" + std::to_string(offset) + "," + std::to_string(length) + ")";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(sig.CheckRanges(kFile), c.flags);
  }
}

TEST(SignatureTest, FreeAcceptsNoPart) {
  CPDFSignature::Free(nullptr);
  auto* sig = new CPDFSignature;
  EXPECT_EQ(sig->Load(nullptr, nullptr), 1);
  delete sig;
}

}  // namespace
