// Filter names of stream dictionaries and inline images, and the inline-image stage builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/pdf_obj.h"
#include "core/limits.h"
#include "filters/filter_chain.h"
#include "tests/support/test_support.h"
#include "tests/filters/filter_test_util.h"

namespace kltest {
namespace {

TEST(FilterNames, StreamsAndInlineImages) {
  struct Case {
    const char* name;
    int inStream, inInline;
  };
  const Case cases[] = {
      {"FlateDecode", STREAM_FLATE, STREAM_FLATE},
      {"Fl", STREAM_FLATE, STREAM_FLATE},
      {"ASCIIHexDecode", STREAM_ASCIIHEX, STREAM_ASCIIHEX},
      {"AHx", STREAM_ASCIIHEX, STREAM_ASCIIHEX},
      {"ASCII85Decode", STREAM_ASCII85, STREAM_ASCII85},
      {"A85", STREAM_ASCII85, STREAM_ASCII85},
      {"LZWDecode", STREAM_LZW, STREAM_LZW},
      {"LZW", STREAM_LZW, STREAM_LZW},
      {"RunLengthDecode", STREAM_RUNLEN, STREAM_RUNLEN},
      {"RL", STREAM_RUNLEN, STREAM_RUNLEN},
      {"CCITTFaxDecode", STREAM_FAX, STREAM_FAX},
      {"CCF", STREAM_FAX, STREAM_FAX},
      {"DCTDecode", STREAM_DCT, STREAM_DCT},
      {"DCT", STREAM_DCT, STREAM_DCT},
      {"JBIG2Decode", STREAM_JBIG2, -1},
      {"JPXDecode", STREAM_JPX, -1},
      {"WebPDecode", STREAM_WEBP, STREAM_WEBP},
      {"WebP", -1, STREAM_WEBP},
      {"Crypt", STREAM_PLAIN, -1},
      {"flatedecode", -1, -1},
      {"Fla", -1, -1},
      {"F", -1, -1},
      {"", -1, -1},
  };
  for (const Case& c : cases) {
    size_t n = std::strlen(c.name);
    EXPECT_EQ(KLFilterTypeFromName(c.name, n, KLFilterNames::kStream), c.inStream) << c.name;
    EXPECT_EQ(KLFilterTypeFromName(c.name, n, KLFilterNames::kInlineImage), c.inInline) << c.name;
  }
  // Names are matched whole: a longer buffer with the name as its prefix does not match.
  EXPECT_EQ(KLFilterTypeFromName("FlateDecodeX", 11, KLFilterNames::kStream), STREAM_FLATE);
  EXPECT_EQ(KLFilterTypeFromName("FlateDecodeX", 12, KLFilterNames::kStream), -1);
}

TEST(FilterChain, StepsUnknownNamesAndCodecsNotYetBuilt) {
  Bytes packed = Deflate(ToBytes("chained data"));
  std::string hex;
  for (uint8_t b : packed) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  auto open = [&](std::vector<const char*> names) {
    std::vector<KLFilterStep> steps(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      steps[i].name = names[i];
      steps[i].nameLength = std::strlen(names[i]);
    }
    auto* data = static_cast<uint8_t*>(std::malloc(hex.size()));
    std::memcpy(data, hex.data(), hex.size());
    CPDFStream* stage = KLOpenChain(data, static_cast<int64_t>(hex.size()), steps.data(),
                                    static_cast<int32_t>(steps.size()), 0);
    return stage ? Drain(stage) : ToBytes("<null>");
  };
  EXPECT_EQ(open({"AHx", "Fl"}), ToBytes("chained data"));
  EXPECT_EQ(open({}), ToBytes(hex));
  EXPECT_EQ(open({"Crypt", "AHx", "Fl"}), ToBytes("chained data"));
  EXPECT_EQ(open({"AHx", "Fl", "Foo"}), ToBytes("<null>"));
  EXPECT_EQ(open({"AHx", "JBIG2Decode"}), ToBytes("<null>"));
  // An intermediate stage that yields nothing opens nothing.
  EXPECT_EQ(open({"Fl", "AHx"}), ToBytes("<null>"));
}

TEST(InlineImage, StagesLeaveTheInputWithTheCaller) {
  Bytes hex = ToBytes("616263>");
  EXPECT_EQ(CPDFStream::CreateForInlineImage(nullptr, 4, "AHx", nullptr), nullptr);
  EXPECT_EQ(CPDFStream::CreateForInlineImage(hex.data(), 0, "AHx", nullptr), nullptr);
  EXPECT_EQ(CPDFStream::CreateForInlineImage(hex.data(), 7, "JBIG2Decode", nullptr), nullptr);
  EXPECT_EQ(CPDFStream::CreateForInlineImage(hex.data(), 7, "JPXDecode", nullptr), nullptr);
  EXPECT_EQ(CPDFStream::CreateForInlineImage(hex.data(), 7, "Foo", nullptr), nullptr);
  CPDFStream* plain = CPDFStream::CreateForInlineImage(hex.data(), 7, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->type, STREAM_PLAIN);
  EXPECT_EQ(Drain(plain), hex);
  CPDFStream* stage = CPDFStream::CreateForInlineImage(hex.data(), 7, "AHx", nullptr);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->inputNotOwned, 1);
  EXPECT_EQ(Drain(stage), ToBytes("abc"));
  EXPECT_EQ(hex, ToBytes("616263>"));  // still the caller's, and intact
}

TEST(InlineImage, ParametersAsStored) {
  // Two rows of four bytes under the Up filter.
  Bytes packed = Deflate({2, 1, 2, 3, 4, 2, 1, 1, 1, 1});
  Bytes decoded = {1, 2, 3, 4, 2, 3, 4, 5};
  struct Case {
    const char* what;
    void (*fill)(CPDFDict&);
    bool predicted;
  };
  const Case cases[] = {
      {"integers",
       [](CPDFDict& d) {
         d.SetInt("Predictor", 12);
         d.SetInt("Columns", 4);
       },
       true},
      {"reals round to the nearest",
       [](CPDFDict& d) {
         d.SetReal("Predictor", CKLFixed(static_cast<int64_t>(11.5 * (1 << 26))));
         d.SetReal("Columns", CKLFixed(static_cast<int64_t>(4.4 * (1 << 26))));
       },
       true},
      // A reference is not followed: Columns keeps its default 1.
      {"reference",
       [](CPDFDict& d) {
         d.SetInt("Predictor", 12);
         d.SetRef("Columns", CPDFRef{3, 0});
       },
       false},
      {"name",
       [](CPDFDict& d) {
         d.SetName("Predictor", "12");
         d.SetInt("Columns", 4);
       },
       false},
  };
  for (const Case& c : cases) {
    CPDFDict dict;
    c.fill(dict);
    CPDFStream* stage = CPDFStream::CreateForInlineImage(
        packed.data(), static_cast<int64_t>(packed.size()), "Fl", &dict);
    ASSERT_NE(stage, nullptr) << c.what;
    Bytes out = Drain(stage);
    EXPECT_EQ(out == decoded, c.predicted) << c.what;
  }
}

TEST(FilterChain, IntermediateOutputCutBelowTheLimit) {
  // 200 MiB of zeros inflate from a small input; the next stage gets them cut at a block
  // boundary within 128 MiB and goes on with what it got.
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  Bytes zeros(1 << 20, 0), packed(1 << 20);
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  for (int i = 0; i < 200; ++i) {
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(zeros.size());
    ASSERT_EQ(deflate(&zs, i == 199 ? Z_FINISH : Z_NO_FLUSH), i == 199 ? Z_STREAM_END : Z_OK);
  }
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  KLFilterStep steps[2];
  steps[0].name = "FlateDecode";
  steps[0].nameLength = 11;
  steps[1].name = "Crypt";
  steps[1].nameLength = 5;
  auto* data = static_cast<uint8_t*>(std::malloc(packed.size()));
  std::memcpy(data, packed.data(), packed.size());
  CPDFStream* stage = KLOpenChain(data, static_cast<int64_t>(packed.size()), steps, 2, 0);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->type, STREAM_PLAIN);
  EXPECT_LE(stage->remaining, kl_filters::kChainReadLimit);
  EXPECT_GT(stage->remaining, kl_filters::kChainReadLimit - (1 << 20));
  EXPECT_EQ(stage->remaining % 1024, 0);
  delete stage;
}

}  // namespace
TEST(FilterChain, StagesAndTheirOutputAreBounded) {
  // Pairs 0x81 0x81 decode to 128 bytes of 0x81, which decode the same way again: every
  // RunLength layer multiplies the data by 64. 50 layers of 10 KB took 18 s and 259 MB, 1,000
  // layers did not end.
  std::string runs;
  for (int i = 0; i < 5000; ++i) runs += "\x81\x81";
  auto open = [&](int layers) {
    std::vector<KLFilterStep> steps(static_cast<size_t>(layers));
    for (KLFilterStep& s : steps) {
      s.name = "RunLengthDecode";
      s.nameLength = 15;
    }
    auto* data = static_cast<uint8_t*>(std::malloc(runs.size()));
    std::memcpy(data, runs.data(), runs.size());
    return KLOpenChain(data, static_cast<int64_t>(runs.size()), steps.data(), layers, 0);
  };
  // The fuzzer's layout: a step count, per step a name selector (8: RunLengthDecode) and five
  // parameter bytes, a read-size byte, the data.
  std::string seed = "\x03";
  for (int i = 0; i < 3; ++i) seed += std::string("\x08") + std::string(5, '\0');
  kltest::SaveFuzzSeed("filter_chain", "runlength-layers", seed + "\x40" + runs);
  EXPECT_EQ(open(kl_limits::kMaxFilterStages + 1), nullptr);
  EXPECT_EQ(open(1000), nullptr);
  CPDFStream* two = open(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->remaining, 64 * 10000);  // the input of the last stage, whole
  delete two;
  // The intermediate stages together stop at the chain's byte bound.
  CPDFStream* many = open(kl_limits::kMaxFilterStages);
  ASSERT_NE(many, nullptr);
  EXPECT_LE(many->remaining, kl_filters::kChainReadLimit);
  delete many;
}

}  // namespace kltest
