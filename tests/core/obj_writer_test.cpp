#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

std::string Text(const CKLStreamMem& m) {
  return m.data ? std::string(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.size)) : "";
}

std::string Written(CPDFObj& v, const CPDFWriteCtx* ctx = nullptr) {
  CKLStreamMem m;
  EXPECT_TRUE(v.Write(&m, ctx));
  return Text(m);
}

// The fixed value the object parser gives a text (an integer as a whole number of units).
int64_t ReadBack(const std::string& text) {
  CPDFObj v;
  kltest::ParseValue(v, text);
  if (v.tag == PDFOBJ_INT) return int64_t{v.Int32()} * kOne;
  EXPECT_EQ(v.tag, PDFOBJ_REAL) << text;
  return v.real;
}

// A real that no text was read for is written as the shortest text that reads back as the same
// value: by the number reader (.5 reads one unit short of a half, so that value is written 0.5),
// or as the decimal whose exact value lies nearest it (a binary fraction such as .25 is written as
// it is), the former where they are as short.
TEST(ObjWriter, RealNumbers) {
  struct Case {
    int64_t fixed;
    const char* text;
  };
  const Case cases[] = {
      {kOne * 5 / 2, "2.5"},
      {static_cast<int64_t>(0.05 * kOne), "0.05"},
      {static_cast<int64_t>(0.005 * kOne), "0.005"},
      {-kOne / 2, "-0.5"},
      {kOne * 49 / 4, "12.25"},
      {100 * kOne, "100"},
      {-3 * kOne, "-3"},
      {1, "0.00000001"},
      {-1, "-0.00000001"},
      {kOne - 1, "0.99999999"},
      {static_cast<int64_t>(-123456.75 * kOne), "-123456.75"},
      {kOne / 3, "0.33333333"},
      {kOne / 2048, "0.0004884"},  // the number reader reads this text as 2^-11
      {83, "0.00000124"},
      {ReadBack("0.5"), "0.5"},
      {ReadBack("-12.3456789"), "-12.3456789"},
  };
  for (const Case& c : cases) {
    CPDFObj v;
    v.SetReal(c.fixed);
    EXPECT_EQ(Written(v), c.text) << c.fixed;
  }
  char buf[64];
  EXPECT_EQ(KLFormatNumber(buf, 2.0f), 5);
  EXPECT_STREQ(buf, "2.000");
  KLFormatNumber(buf, 0.5f);
  EXPECT_STREQ(buf, "0.5000");
  KLFormatNumber(buf, -12.345f);
  EXPECT_STREQ(buf, "-12.35");
  KLFormatNumber(buf, 9.9996f);
  EXPECT_STREQ(buf, "10.000");  // the format is chosen before rounding
  KLFormatNumber(buf, 0.0f);
  EXPECT_STREQ(buf, "0.000000");
}

// A real read from a file is written with the file's own digits (up to 17 significant ones, 18
// below 1.44e17), so that every reader of a copy reads what it read in the file, also where the
// number reader keeps less. Its copies keep them; a real set anew is written from its value.
TEST(ObjWriter, RealsReadAndWrittenKeepTheirDigits) {
  struct Case {
    const char* text;
    const char* written;  // null: the text itself
  };
  const Case cases[] = {
      {"246.478", nullptr},          {"0.5", nullptr},          {"-0.001", nullptr},
      {"0.1234567", nullptr},        {"99999.999999", nullptr}, {"5.0", nullptr},
      {"3.10", nullptr},             {"0.12345678", nullptr},   {"0.00048828127", nullptr},
      {"0.000001234", nullptr},      {"3.14159265358979", nullptr}, {"-1.5e", "-1.5"},
      {"-.5", "-0.5"},               {"+.25", "0.25"},          {"007.50", "7.50"},
      {"5.", "5"},                   {"-0.0", "0.0"},           {"1.2.3", "1.2"},
      // Seventeen significant digits, as a double is written; eighteen while they fit.
      {"505.70000000000005", nullptr}, {"-99999999.999999985", nullptr}, {"0.99999999999999989", nullptr},
      {"1.23456789012345678", nullptr},
      // Fraction digits past those are dropped.
      {"3.14159265358979323846", "3.1415926535897932"},
      {"0.0000000000000000000001234", nullptr},
  };
  for (const Case& c : cases) {
    CPDFObj v;
    kltest::ParseValue(v, c.text);
    ASSERT_EQ(v.tag, PDFOBJ_REAL) << c.text;
    const std::string written = Written(v);
    EXPECT_EQ(written, c.written ? c.written : c.text);
    EXPECT_EQ(ReadBack(written), v.real) << c.text;
  }
  // So are those past the 62nd decimal.
  CPDFObj tiny;
  kltest::ParseValue(tiny, "0." + std::string(60, '0') + "123");
  EXPECT_EQ(Written(tiny), "0." + std::string(60, '0') + "12");
  // An integer part of more digits keeps none: the value held, wrapped in 32 bits as the reader
  // wraps it, is written.
  CPDFObj huge;
  kltest::ParseValue(huge, "12345678901234567890.5");
  EXPECT_EQ(Written(huge), "-350287149.50000003");
  // In a dictionary copied, and in an array grown around it.
  CPDFObj dict;
  kltest::ParseValue(dict, "<< /FontMatrix [0.00048828127 0 0 0.00048828127 0 0] /C1 [0.000001234] >>");
  CPDFObj copy;
  copy.Assign(&dict);
  copy.dict->Find("C1")->array->AppendReal(kOne / 4);
  EXPECT_EQ(Written(copy), "<</C1[0.000001234 0.25]/FontMatrix[0.00048828127 0 0 0.00048828127 0 0]>>");
  // A value set anew, or changed in place, no longer reads as the digits: they are not written.
  CPDFObj v;
  kltest::ParseValue(v, "0.000001234");
  v.SetReal(v.real);
  EXPECT_EQ(Written(v), "0.0000012");
  kltest::ParseValue(v, "3.14159265358979");
  v.real = v.real + 1;
  EXPECT_EQ(Written(v), "3.14159241");
}

// A number read with an exponent keeps no digits (they are not the number's): it is written as
// its value, in the syntax of every other real.
TEST(ObjWriter, ExponentFormsAreWrittenAsTheirValue) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"1e-9", "0"},          {"2E-9", "0"},        {"1e9", "1000000000"}, {"1.5e3", "1500"},
      {"-2.5e-1", "-0.25"},   {"1e30", "2147483647"}, {"-1e30", "-2147483647"},
      {"123456789e-8", "1.2345678"}, {"[1 0 0 1e-9 0 0]", "[1 0 0 0 0 0]"},
      // The reader's value of the digits it weighs, which its own text gives back.
      {"3.14159265358979e0", "3.1415926"}, {"1.2345678901234567e-3", "0.0012345"},
      {"-2.718281828459045E0", "-2.7182818"}, {"6e0", "6"}, {"65e-1", "6.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CPDFObj v;
    kltest::ParseValue(v, c.text);
    const std::string written = Written(v);
    EXPECT_EQ(written, c.written);
    if (v.tag == PDFOBJ_REAL) {
      EXPECT_EQ(ReadBack(written), v.real);
    }
  }
}

// What the number reader adds for the fraction digits of n, a number of `digits` digits.
int64_t FractionValue(int64_t n, int digits) {
  int64_t value = 0;
  for (int i = digits - 1; i >= 0; --i, n /= 10) value += (n % 10) * kKLFractionWeights[i];
  return value;
}

// The least distance from fraction f of a text with at most `digits` fraction digits, the next
// integer included. The values rise with the digit strings, so the nearest ones are found by
// bisection.
int64_t LeastError(int64_t f, int digits) {
  int64_t end = 1;
  for (int i = 0; i < digits; ++i) end *= 10;
  int64_t lo = 0, hi = end;  // FractionValue(lo) <= f < FractionValue(hi), hi past the strings
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (FractionValue(mid, digits) <= f ? lo : hi) = mid;
  }
  int64_t least = std::min(f - FractionValue(lo, digits), kOne - f);
  if (lo + 1 < end) least = std::min(least, FractionValue(lo + 1, digits) - f);
  return least;
}

// Whether some decimal of `digits` fraction digits lies nearer fraction f than any other multiple
// of 2^-26, by long double arithmetic.
bool ExactTextOf(int64_t f, int digits) {
  long double scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  const long double d = std::nearbyint(static_cast<long double>(f) * scale / kOne);
  return std::fabs(d / scale * kOne - static_cast<long double>(f)) < 0.5L;
}

TEST(ObjWriter, EveryFractionIsWrittenAsTheShortestTextOfItsValue) {
  const int64_t wholes[] = {0, 1, 246, 32767, 2000000};
  int failures = 0;
  std::string first;
  // Every 997th fraction, and the first and last ones, which lie nearest to the integers.
  std::vector<int64_t> fractions;
  for (int64_t f = 1; f < kOne; f += 997) fractions.push_back(f);
  for (int64_t f = 1; f < 64; ++f) fractions.push_back(f);
  for (int64_t f = kOne - 64; f < kOne; ++f) fractions.push_back(f);
  for (size_t i = 0; i < fractions.size(); ++i) {
    const int64_t f = fractions[i];
    const int64_t magnitude = wholes[i % 5] * kOne + f;
    const int64_t fixed = (i / 5) % 2 ? -magnitude : magnitude;
    CPDFObj v;
    v.SetReal(fixed);
    const std::string text = Written(v);
    const size_t dot = text.find('.');
    const int digits = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
    // The text reads back as the value by the number reader or exactly, and no shorter text
    // does; of two texts as short, the number reader's.
    const long double exact = std::strtold(text.c_str(), nullptr) * kOne;
    const bool byReader = ReadBack(text) == fixed;
    const bool readBack = byReader || std::fabs(exact - static_cast<long double>(fixed)) < 0.5L;
    const bool shortest = digits == 0 || (LeastError(f, digits - 1) > 0 && !ExactTextOf(f, digits - 1));
    const bool readerFirst = byReader || LeastError(f, std::min(digits, kKLFractionDigits)) > 0;
    const bool right = readBack && shortest && readerFirst;
    if (!right && failures++ == 0) first = std::to_string(fixed) + " -> " + text;
  }
  EXPECT_EQ(failures, 0) << "first: " << first;
}

TEST(ObjWriter, ScalarsNamesAndStrings) {
  CPDFObj v;
  v.w[0] = 4294967297;  // a parsed 64-bit integer is written whole: a rewrite keeps it
  v.tag = PDFOBJ_INT;
  EXPECT_EQ(Written(v), "4294967297");
  v.SetInt(-42);
  EXPECT_EQ(Written(v), "-42");
  v.SetBool(1);
  EXPECT_EQ(Written(v), "true");
  v.SetBool(0);
  EXPECT_EQ(Written(v), "false");
  v.Clear();
  EXPECT_EQ(Written(v), "null");
  v.SetRef(12, 3);
  EXPECT_EQ(Written(v), "12 3 R");
  v.SetName("A B");
  EXPECT_EQ(Written(v), "/A#20B");
  v.SetName("A#B");
  EXPECT_EQ(Written(v), "/A#23B");
  v.SetName("a.b-c_d+1");
  EXPECT_EQ(Written(v), "/a.b-c_d+1");
  v.SetName("\xE9*(");
  EXPECT_EQ(Written(v), "/#E9#2A#28");
  v.SetString("\x00\xFF", 2);
  EXPECT_EQ(Written(v), "<00FF>");
  v.SetString(nullptr, 0);
  EXPECT_EQ(Written(v), "<>");
}

TEST(ObjWriter, StringsTakeTheShorterOfTheirForms) {
  struct Case {
    std::string bytes;
    const char* written;
  } cases[] = {
      {"Plain text, as it reads.", "(Plain text, as it reads.)"},
      {"a (b) \\ c", "(a \\(b\\) \\\\ c)"},
      {"one\r\ntwo\tthree\b\f", "(one\\r\\ntwo\\tthree\\b\\f)"},
      {"caf\xE9 ok", "(caf\\351 ok)"},
      {std::string("\xFE\xFF\0H\0i", 6), "<FEFF00480069>"},  // UTF-16 text: hexadecimal is shorter
      {"ab\x01", "<616201>"},                                     // as long: hexadecimal
      {"", "<>"},
  };
  for (const Case& c : cases) {
    CPDFObj v;
    v.SetString(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    const std::string text = Written(v);
    EXPECT_EQ(text, c.written);
    CPDFObj back;
    kltest::ParseValue(back, text);
    ASSERT_EQ(back.tag, PDFOBJ_STRING) << text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.str.data), static_cast<size_t>(back.str.length)), c.bytes);
  }
  // Every byte reads back as itself, alone and among plain text.
  for (int b = 0; b < 256; ++b) {
    for (const std::string& bytes : {std::string(1, static_cast<char>(b)), "x" + std::string(1, static_cast<char>(b)) + "yz"}) {
      CPDFObj v;
      v.SetString(bytes.data(), static_cast<int32_t>(bytes.size()));
      CPDFObj back;
      kltest::ParseValue(back, Written(v));
      ASSERT_EQ(back.tag, PDFOBJ_STRING) << b;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.str.data), static_cast<size_t>(back.str.length)), bytes)
          << b;
    }
  }
}

TEST(ObjWriter, ContainersAndFraming) {
  CPDFDict d;
  d.SetName("Type", "Page");
  d.SetInt("Count", 3);
  CPDFArray kids;
  kids.AppendRef({4, 0});
  d.SetArray("Kids", &kids);
  CPDFObj v;
  v.SetDict(&d);
  EXPECT_EQ(Written(v), "<</Count 3/Kids[4 0 R]/Type/Page>>");

  CPDFWriteCtx ctx{7, 0, 1, nullptr};
  v.SetInt(5);
  EXPECT_EQ(Written(v, &ctx), "7 0 obj\n5\nendobj\n");

  CPDFArray a;
  a.AppendInt(1);
  a.AppendString("x", 1);
  a.AppendName("N");
  a.AppendArray(&kids);
  CKLStreamMem m;
  EXPECT_TRUE(a.Write(&m, &ctx));  // items are never framed
  EXPECT_EQ(Text(m), "[1 (x) /N [4 0 R]]");
  CPDFArray none;
  v.SetArray(&none);
  EXPECT_EQ(Written(v), "[]");
}

TEST(ObjWriter, SignatureDictionaryReservesTheByteRange) {
  CPDFDict sig;
  CPDFArray range;
  for (int n : {0, 100, 200, 300}) range.AppendInt(n);
  sig.SetArray("ByteRange", &range);
  // Text that a literal string would hold shorter: the signer fills the value in as hexadecimal.
  sig.SetString("Contents", "ab", 2);
  sig.SetName("Type", "Sig");
  sig.byteRangeOffset = 0;
  CKLStreamMem m;
  const std::string lead = "1 0 obj\n";
  m.Write(&m, lead.data(), static_cast<uint32_t>(lead.size()));
  ASSERT_TRUE(sig.Write(&m, nullptr));
  const std::string expect = lead + "<</ByteRange [0 100 200 300]" + std::string(49, ' ') +
                             "/Contents <6162>/Type /Sig>>";
  EXPECT_EQ(Text(m), expect);
  EXPECT_EQ(sig.byteRangeOffset, static_cast<int64_t>(expect.find('[')));
  EXPECT_EQ(sig.contentsOffset, static_cast<int64_t>(expect.find("<6162>")));
}

// Encrypts by adding 1 to every byte and appending two bytes; the test encryptor of the writer.
class ShiftEncrypt : public CPDFEncrypt {
 public:
  uint32_t GetEncryptedSize(uint32_t n) override { return n + 2; }
  int32_t Encrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + 1);
    out[n] = static_cast<uint8_t>(objNum);
    out[n + 1] = static_cast<uint8_t>(gen);
    *outLength = fail ? -1 : n + 2;
    return 1;
  }
  bool fail = false;
};

TEST(ObjWriter, StreamsCopyTheirRawBytesAndFixTheLength) {
  std::string file = "xxxxHELLOyyyy";
  CKLStreamMemFix source(file.data(), static_cast<int32_t>(file.size()));
  CPDFStreamObj rec;
  rec.source = &source;
  rec.dataOffset = 4;
  rec.rawLength = 5;
  rec.dict.SetRef("Length", {9, 0});
  rec.dict.SetName("Filter", "X");
  CPDFObj v;
  v.SetStream(&rec);
  CPDFWriteCtx plain{3, 0, 1, nullptr};
  EXPECT_EQ(Written(v, &plain), "3 0 obj\n<</Filter/X/Length 5>>\nstream\nHELLO\nendstream\nendobj\n");

  ShiftEncrypt enc;
  CPDFWriteCtx sealed{3, 1, 1, &enc};
  v.stream->dict.SetString("S", "A", 1);
  EXPECT_EQ(Written(v, &sealed),
            "3 1 obj\n<</Filter/X/Length 7/S<42\x30\x33\x30\x31>>>\nstream\nIFMMP\x03\x01\nendstream\nendobj\n");

  // Without a Length entry one is added; an empty stream stays empty.
  CPDFObj e;
  e.SetStream(nullptr);
  e.stream->source = &source;
  EXPECT_EQ(Written(e), "<</Length 0>>\nstream\n\nendstream");
}

// Strings and streams may use different methods: strings go to EncryptString.
class StringMethodEncrypt : public ShiftEncrypt {
 public:
  int32_t EncryptString(int32_t, int32_t, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + 2);
    *outLength = n;
    return 1;
  }
};

TEST(ObjWriter, StringsUseTheStringMethod) {
  StringMethodEncrypt enc;
  CPDFWriteCtx sealed{3, 0, 0, &enc};
  CPDFObj v;
  v.SetString("A", 1);
  EXPECT_EQ(Written(v, &sealed), "(C)");
}

TEST(ObjWriter, FailuresAreReported) {
  std::string file = "abc";
  CKLStreamMemFix source(file.data(), 3);
  CKLStreamMem out;

  CPDFObj noSource;
  noSource.SetStream(nullptr);
  EXPECT_FALSE(noSource.Write(&out, nullptr));

  CPDFObj shortData;
  shortData.SetStream(nullptr);
  shortData.stream->source = &source;
  shortData.stream->rawLength = 10;
  EXPECT_FALSE(shortData.Write(&out, nullptr));

  ShiftEncrypt enc;
  enc.fail = true;
  CPDFWriteCtx ctx{1, 0, 0, &enc};
  CPDFObj s;
  s.SetString("abc", 3);
  EXPECT_FALSE(s.Write(&out, &ctx));

  // An output that takes fewer bytes than given.
  char small[8];
  CKLStreamMemFix tiny(small, sizeof(small));
  CPDFObj name;
  name.SetName("ThisNameIsLongerThanEightBytes");
  EXPECT_FALSE(name.Write(&tiny, nullptr));
  CKLStreamMemFix roomy(small, sizeof(small));
  name.SetName("Fits");
  EXPECT_TRUE(name.Write(&roomy, nullptr));
}

TEST(ObjWriter, NestingBeyondTheParserLimitIsRefused) {
  // Built in memory: the parser never makes values this deep.
  CPDFObj v;
  v.SetInt(1);
  for (int depth = 1; depth <= 600; ++depth) {
    CPDFArray wrap;
    wrap.Append(&v);
    v.SetArray(&wrap);
    if (depth == 500) {
      CKLStreamMem out;
      EXPECT_TRUE(v.Write(&out, nullptr));
      EXPECT_EQ(out.size, 1001);
    }
  }
  CKLStreamMem out;
  EXPECT_FALSE(v.Write(&out, nullptr));
}

TEST(ObjWriter, DataFromTheOutputItselfKeepsTheWritePosition) {
  CKLStreamMem m;
  const std::string head = "0123456789";
  m.Write(&m, head.data(), static_cast<uint32_t>(head.size()));
  CPDFObj v;
  v.SetStream(nullptr);
  v.stream->source = &m;
  v.stream->dataOffset = 2;
  v.stream->rawLength = 3;
  v.stream->dict.SetInt("Length", 0);
  ASSERT_TRUE(v.Write(&m, nullptr));
  EXPECT_EQ(Text(m), head + "<</Length 3>>\nstream\n234\nendstream");
}

// Data of many pieces' worth arrives whole and in order, from another stream and from the output
// itself (an update that copies an object of the file it is appended to).
TEST(ObjWriter, LargeStreamDataIsCopiedWhole) {
  std::string data(200003, '\0');
  std::mt19937 rng(5);
  for (char& c : data) c = static_cast<char>(rng());
  const std::string head = "0123456789";
  const std::string file = head + data;
  for (const bool fromOutput : {false, true}) {
    SCOPED_TRACE(fromOutput ? "from the output" : "from another stream");
    CKLStreamMemFix other(const_cast<char*>(file.data()), static_cast<int32_t>(file.size()));
    CKLStreamMem m;
    if (fromOutput) m.Write(&m, file.data(), static_cast<uint32_t>(file.size()));
    CPDFObj v;
    v.SetStream(nullptr);
    v.stream->source = fromOutput ? static_cast<CKLStream*>(&m) : &other;
    v.stream->dataOffset = static_cast<int64_t>(head.size());
    v.stream->rawLength = static_cast<int32_t>(data.size());
    ASSERT_TRUE(v.Write(&m, nullptr));
    const std::string expected = "<</Length 200003>>\nstream\n" + data + "\nendstream";
    EXPECT_EQ(Text(m), (fromOutput ? file : std::string()) + expected);
  }
}

// ---- Round trip over generated values ----

CPDFObj Parsed(const std::string& text) {
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  CPDFObj v;
  v.Parse(&r, nullptr);
  return v;
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  std::string Bytes(int maxLength, bool allowZero) {
    std::string s;
    const int n = Pick(maxLength + 1);
    for (int i = 0; i < n; ++i) {
      char c = static_cast<char>(Pick(256));
      if (!allowZero && c == 0) c = 'z';
      s += c;
    }
    return s;
  }

  void Fill(CPDFObj* v, int depth) {
    switch (Pick(depth > 4 ? 7 : 9)) {
      case 0: v->Clear(); break;
      case 1: v->SetBool(Pick(2)); break;
      case 2: v->SetInt(static_cast<int32_t>(rng_())); break;
      case 3: v->SetReal(static_cast<int64_t>(static_cast<int32_t>(rng_()) % 10000) * kOne + Pick(1 << 26)); break;
      case 4: {
        const std::string s = Bytes(40, true);
        v->SetString(s.data(), static_cast<int32_t>(s.size()));
        break;
      }
      case 5: v->SetName(Bytes(20, false).c_str()); break;
      case 6: v->SetRef(Pick(1000000), Pick(3)); break;
      case 7: {
        CPDFArray a;
        for (int i = Pick(6); i > 0; --i) {
          CPDFObj item;
          Fill(&item, depth + 1);
          a.Append(&item);
        }
        v->SetArray(&a);
        break;
      }
      default: {
        CPDFDict d;
        for (int i = Pick(6); i > 0; --i) {
          CPDFObj item;
          Fill(&item, depth + 1);
          d.SetValue(Bytes(12, false).c_str(), &item);
        }
        v->SetDict(&d);
        break;
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// The most the number reader reads a written real off its value: its weights, truncated, and the
// eighth digit, which it does not read (0.99999999 reads 40 units below its value).
constexpr int64_t kTextStep = 40;

// Equal values, with reals equal to within `realError` units.
void ExpectSame(const CPDFObj& a, const CPDFObj& b, int64_t realError) {
  // A real without a fraction is written, and read back, as an integer.
  if ((a.tag == PDFOBJ_REAL && b.tag == PDFOBJ_INT) || (a.tag == PDFOBJ_INT && b.tag == PDFOBJ_REAL)) {
    EXPECT_EQ(a.Compare(&b), 0);
    return;
  }
  ASSERT_EQ(a.tag, b.tag);
  switch (a.tag) {
    case PDFOBJ_NULL: EXPECT_EQ(b.w[0], 0); break;
    case PDFOBJ_REAL: EXPECT_LE(std::abs(a.real - b.real), realError); break;
    case PDFOBJ_REF:
      EXPECT_EQ(a.ref.num, b.ref.num);
      EXPECT_EQ(a.ref.gen, b.ref.gen);
      break;
    case PDFOBJ_ARRAY:
      ASSERT_EQ(a.array->count, b.array->count);
      for (int32_t i = 0; i < a.array->count; ++i) ExpectSame(a.array->items[i], b.array->items[i], realError);
      break;
    case PDFOBJ_DICT:
      ASSERT_EQ(a.dict->count, b.dict->count);
      for (int32_t i = 0; i < a.dict->count; ++i) {
        EXPECT_STREQ(a.dict->KeyAt(i), b.dict->KeyAt(i));
        ExpectSame(*a.dict->ValueAt(i), *b.dict->ValueAt(i), realError);
      }
      break;
    default: EXPECT_EQ(a.Compare(&b), 0); break;
  }
}

TEST(ObjWriter, ParseOfWriteGivesTheValueBack) {
  Generator gen(20261212);
  for (int i = 0; i < 3000; ++i) {
    CPDFObj v;
    gen.Fill(&v, 0);
    const std::string text = Written(v);
    SCOPED_TRACE(text);
    CPDFObj back = Parsed(text);
    ExpectSame(v, back, kTextStep);
    if (HasFailure()) return;
    // A parsed value is written as a text that reads back exactly.
    const std::string again = Written(back);
    CPDFObj third = Parsed(again);
    ExpectSame(back, third, 0);
  }
}

TEST(ObjWriter, WrittenObjectsMakeAFileThatQpdfAccepts) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  Generator gen(7);
  CKLStreamMem content;
  const std::string ops = "q 1 0 0 RG 10 10 m 100 100 l S Q\n";
  content.Write(&content, ops.data(), static_cast<uint32_t>(ops.size()));

  CKLStreamMem out;
  const std::string header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  out.Write(&out, header.data(), static_cast<uint32_t>(header.size()));
  std::vector<int64_t> offsets;
  auto writeObj = [&](CPDFObj& v) {
    offsets.push_back(out.Tell(&out));
    CPDFWriteCtx ctx{static_cast<int32_t>(offsets.size()), 0, 1, nullptr};
    ASSERT_TRUE(v.Write(&out, &ctx));
  };
  CPDFObj catalog, pages, page, stream, extra;
  CPDFDict d;
  d.SetName("Type", "Catalog");
  d.SetRef("Pages", {2, 0});
  catalog.SetDict(&d);
  d.Clear();
  d.SetName("Type", "Pages");
  CPDFArray kids;
  kids.AppendRef({3, 0});
  d.SetArray("Kids", &kids);
  d.SetInt("Count", 1);
  pages.SetDict(&d);
  d.Clear();
  d.SetName("Type", "Page");
  d.SetRef("Parent", {2, 0});
  d.SetRef("Contents", {4, 0});
  d.SetRef("PieceInfo", {5, 0});
  CKLRect box{0, 0, 612 * kOne, 792 * kOne + kOne / 4 - 4};  // 792.25 as the number reader gives it
  d.SetRect("MediaBox", &box);
  page.SetDict(&d);
  stream.SetStream(nullptr);
  stream.stream->source = &content;
  stream.stream->rawLength = static_cast<int32_t>(ops.size());
  stream.stream->dict.SetInt("Length", 0);
  // Generated values without references (they would point nowhere).
  d.Clear();
  for (int i = 0; i < 40; ++i) {
    CPDFObj item;
    do gen.Fill(&item, 3); while (item.tag == PDFOBJ_REF);
    d.SetValue(("K" + std::to_string(i)).c_str(), &item);
  }
  extra.SetDict(&d);
  writeObj(catalog);
  writeObj(pages);
  writeObj(page);
  writeObj(stream);
  writeObj(extra);
  const int64_t xref = out.Tell(&out);
  std::string tail = "xref\n0 6\n0000000000 65535 f \n";
  for (int64_t off : offsets) {
    char row[32];
    std::snprintf(row, sizeof(row), "%010lld 00000 n \n", static_cast<long long>(off));
    tail += row;
  }
  tail += "trailer\n<</Size 6/Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  out.Write(&out, tail.data(), static_cast<uint32_t>(tail.size()));

  const std::string path = kltest::TempDir() + "/written.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, Text(out)));
  const kltest::ToolResult check = kltest::RunTool({"qpdf", "--check", path}, 60);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  // Referenced values resolve as written: the stream length and the page box.
  const kltest::ToolResult shown = kltest::RunTool({"qpdf", "--show-object=3", path}, 60);
  EXPECT_NE(shown.out.find("/MediaBox [ 0 0 612 792.25 ]"), std::string::npos) << shown.out;
}

}  // namespace
