#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/obj_parser.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// Parses one value from a memory block; `rest` gets the bytes left unread.
void ParseText(const std::string& text, CPDFObj* out, std::string* rest = nullptr,
               const CPDFDecryptCtx* ctx = nullptr) {
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  out->Parse(&r, ctx);
  if (rest) *rest = text.substr(static_cast<size_t>(r.Position()));
}

std::string Bytes(const CPDFObj& v) {
  return v.str.data ? std::string(reinterpret_cast<const char*>(v.str.data), static_cast<size_t>(v.str.length)) : "";
}

TEST(ObjParser, ScalarsReferencesAndKeywords) {
  struct Case {
    const char* text;
    int32_t tag;
    int64_t word;  // integer, real (CKLFixed), boolean or packed keyword
    int32_t gen;   // references: generation
    const char* rest;
  };
  const Case cases[] = {
      {"12 0 R", PDFOBJ_REF, 12, 0, ""},
      {"12 R ", PDFOBJ_REF, 12, 0, ""},
      {"12R ", PDFOBJ_REF, 12, 0, ""},
      {"1 2 RG", PDFOBJ_INT, 1, 0, "2 RG"},
      {"-3 0 R", PDFOBJ_REF, -3, 0, ""},
      {"-1.5", PDFOBJ_REAL, -(kOne + kOne / 2) + 2, 0, ""},  // .5 weighs 6710886 * 5
      {"0.5 -1 0 RG", PDFOBJ_REAL, 33554430, 0, "-1 0 RG"},
      {"-1 0 RG", PDFOBJ_INT, -1, 0, "0 RG"},
      {"12 .5", PDFOBJ_REAL, 12 * kOne, 0, ".5"},
      {"+7", PDFOBJ_INT, 7, 0, ""},
      {"9876543210", PDFOBJ_INT, 9876543210, 0, ""},
      {"true false", PDFOBJ_BOOL, 1, 0, "false"},
      {"false", PDFOBJ_BOOL, 0, 0, ""},
      {"null 1", PDFOBJ_NULL, 0, 0, "1"},
      {"RG", PDFOBJ_KEYWORD, KLPackKeyword("RG"), 0, ""},
      {"T*", PDFOBJ_KEYWORD, KLPackKeyword("T*"), 0, ""},
      {"endobj", PDFOBJ_KEYWORD, KLPackKeyword("end"), 0, "obj"},
      {"d1 ", PDFOBJ_KEYWORD, ('d' << 8) | '1', 0, ""},
      {"' x", PDFOBJ_KEYWORD, KLPackKeyword("'"), 0, "x"},
      // A number written with an exponent is one number, not the integer, a keyword and another
      // number. The exponent stands directly after the digits, with a digit after its optional
      // sign; operators that follow a number without a space stay keywords. Where the exponent
      // makes it whole it is the integer its plain form is; else a real.
      {"1e-9", PDFOBJ_REAL, 0, 0, ""},
      {"1e9 ", PDFOBJ_INT, 1000000000, 0, ""},
      {"-1.5E3", PDFOBJ_INT, -1500, 0, ""},
      {"+2e+1", PDFOBJ_INT, 20, 0, ""},
      {"6e0", PDFOBJ_INT, 6, 0, ""},
      {"60e-1", PDFOBJ_INT, 6, 0, ""},
      {"6E+0", PDFOBJ_INT, 6, 0, ""},
      {"6.0e0", PDFOBJ_INT, 6, 0, ""},
      {".5e1", PDFOBJ_INT, 5, 0, ""},
      {"-0e5", PDFOBJ_INT, 0, 0, ""},
      {"9223372036854775807e0", PDFOBJ_INT, INT64_MAX, 0, ""},
      {"65e-1", PDFOBJ_REAL, 6 * kOne + 33554430, 0, ""},
      {"-5e-1 x", PDFOBJ_REAL, -33554430, 0, "x"},
      {"1e30", PDFOBJ_REAL, int64_t{INT32_MAX} * kOne, 0, ""},
      {"9223372036854775808e0", PDFOBJ_REAL, int64_t{INT32_MAX} * kOne, 0, ""},
      {"1e6w", PDFOBJ_INT, 1000000, 0, "w"},
      {"1E0ET", PDFOBJ_INT, 1, 0, "ET"},
      {"1e5 0 R", PDFOBJ_INT, 100000, 0, "0 R"},
      {"0ET", PDFOBJ_INT, 0, 0, "ET"},
      {"3EMC", PDFOBJ_INT, 3, 0, "EMC"},
      {"-4EI", PDFOBJ_INT, -4, 0, "EI"},
      {"12e", PDFOBJ_INT, 12, 0, "e"},
      {"12e-", PDFOBJ_INT, 12, 0, "e-"},
      {"1 e5", PDFOBJ_INT, 1, 0, "e5"},
      {"-1 e5", PDFOBJ_INT, -1, 0, "e5"},
      {"-e5", PDFOBJ_INT, 0, 0, "e5"},
      {") x", PDFOBJ_NULL, -1, 0, ") x"},
      {"{", PDFOBJ_NULL, -1, 0, "{"},
      {"", PDFOBJ_NULL, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CPDFObj v;
    std::string rest;
    ParseText(c.text, &v, &rest);
    EXPECT_EQ(v.tag, c.tag);
    if (c.tag == PDFOBJ_REF) {
      EXPECT_EQ(v.ref.num, c.word);
      EXPECT_EQ(v.ref.gen, c.gen);
    } else {
      EXPECT_EQ(v.w[0], c.word);
    }
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ObjParser, ArraysKeepTheirItemsInOrder) {
  CPDFObj v;
  ParseText("[1 2 R 3]", &v);
  ASSERT_EQ(v.tag, PDFOBJ_ARRAY);
  ASSERT_EQ(v.array->count, 2);
  EXPECT_EQ(v.array->items[0].tag, PDFOBJ_REF);
  EXPECT_EQ(v.array->items[0].ref.gen, 2);
  EXPECT_EQ(v.array->items[1].w[0], 3);

  ParseText("[1 2 RG]", &v);
  ASSERT_EQ(v.array->count, 3);
  EXPECT_EQ(v.array->items[1].w[0], 2);
  EXPECT_EQ(v.array->items[2].tag, PDFOBJ_KEYWORD);

  ParseText("[12 .5]", &v);
  ASSERT_EQ(v.array->count, 2);
  EXPECT_EQ(v.array->items[0].tag, PDFOBJ_REAL);
  EXPECT_EQ(v.array->items[0].real, 12 * kOne);
  EXPECT_EQ(v.array->items[1].real, 33554430);

  // Comments between items; there is no item past the end.
  ParseText("[ % note\n /A %x\n(b) ]", &v);
  ASSERT_EQ(v.array->count, 2);
  EXPECT_STREQ(v.array->items[0].name, "A");
  EXPECT_EQ(Bytes(v.array->items[1]), "b");
  EXPECT_EQ(v.array->At(2), nullptr);

  // Numbers written with an exponent keep the array's length.
  ParseText("[100 100 1e-9 100.000001 100 2e-9]", &v);
  ASSERT_EQ(v.array->count, 6);
  EXPECT_EQ(v.array->items[2].tag, PDFOBJ_REAL);
  EXPECT_EQ(v.array->items[2].real, 0);
  EXPECT_EQ(v.array->items[4].w[0], 100);
  EXPECT_EQ(v.array->items[5].real, 0);

  // An unrecognised token ends the array and stays as its last item.
  std::string rest;
  ParseText("[1 } 2]", &v, &rest);
  ASSERT_EQ(v.array->count, 2);
  EXPECT_TRUE(v.array->items[1].IsUnrecognised());
  EXPECT_EQ(rest, "} 2]");
}

TEST(ObjParser, LongArraysAreReadWhole) {
  // Arrays of more than 130,592 items used to come out empty, and a save wrote them so: an Ink
  // annotation lost its points, a large form its Fields. Each item costs a byte of input at
  // least, so memory follows the bytes read.
  constexpr int kItems = 200000;
  std::string text = "[";
  for (int i = 0; i < kItems; ++i) text += std::to_string(i % 10) + " ";
  text += "] 7";
  CPDFObj v;
  std::string rest;
  ParseText(text, &v, &rest);
  ASSERT_EQ(v.tag, PDFOBJ_ARRAY);
  ASSERT_EQ(v.array->count, kItems);
  EXPECT_EQ(v.array->At(kItems - 1)->Int32(), (kItems - 1) % 10);
  EXPECT_EQ(rest, "7");
}

TEST(ObjParser, Dictionaries) {
  CPDFObj v;
  ParseText("<< /A 1 /A 2 >>", &v);
  ASSERT_EQ(v.tag, PDFOBJ_DICT);
  ASSERT_EQ(v.dict->count, 1);
  EXPECT_EQ(v.dict->Find("A")->w[0], 2);

  ParseText("<</Type/Page/Kids[3 0 R]%c\n/Length1 5/Length 4/L 3>>", &v);
  ASSERT_EQ(v.dict->count, 5);
  const char* order[] = {"Kids", "L", "Length", "Length1", "Type"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(v.dict->KeyAt(i), order[i]);
  EXPECT_EQ(v.dict->FindLength()->w[0], 4);

  // And the dictionary its entries.
  ParseText("<< /LW 1e30 /ML 2.5e-1 /N 7 >>", &v);
  ASSERT_EQ(v.dict->count, 3);
  EXPECT_EQ(v.dict->Find("ML")->real, 16777212);  // as 0.25 reads
  EXPECT_EQ(v.dict->Find("N")->w[0], 7);
}

TEST(ObjParser, StrayTokensInADictionaryCostOnlyThemselves) {
  // Where a key belongs, a value or a byte that starts none is passed over and the entries after
  // it are read, as other readers read them (a catalog '/X 1 0 R 0 R /Pages 2 0 R' keeps Pages).
  // A dictionary that reaches the keyword ending its object has lost its ">>" and ends there.
  struct Case {
    const char* text;
    const char* keys;  // the keys read, in sorted order, joined by spaces
    const char* rest;
  };
  const Case cases[] = {
      {"<< /A 1 2 /B 3 >> x", "A B", "x"},
      {"<< /X 1 0 R 0 R /Pages 2 0 R /Type /Catalog >>", "Pages Type X", ""},
      {"<< 0 R /Pages 2 0 R >>", "Pages", ""},
      {"<< 1 >> x", "", "x"},
      {"<< /A [1 2] [3] (s) <41> << /In 1 >> /B 2 >>", "A B", ""},
      {"<< /M [0 0 L 209 ; /C 4 0 R >>", "C M", ""},
      {"<< /A 1 ) } ; R BDC /B 2 >>", "A B", ""},
      {"<< /P 6 0\xfeR >> /Q 1 >>", "P", "/Q 1 >>"},
      {"<< /A 1 /B 2\nendobj\n2 0 obj", "A B", "endobj\n2 0 obj"},
      {"<< /A 1 /B\nendobj", "A", "endobj"},
      {"<< /Length 3 stream\r\nabc", "Length", "stream\r\nabc"},
      {"<< /A << /B 1 endobj", "A", "endobj"},
      {"<< /endobjX 1 /streams 2 >>", "endobjX streams", ""},
      {"<< /A 1 (open", "A", ""},
  };
  for (const Case& c : cases) {
    CPDFObj v;
    std::string rest;
    ParseText(c.text, &v, &rest);
    ASSERT_EQ(v.tag, PDFOBJ_DICT) << c.text;
    std::string keys;
    for (int32_t i = 0; i < v.dict->count; ++i) keys += (i ? " " : "") + std::string(v.dict->KeyAt(i));
    EXPECT_EQ(keys, c.keys) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
  CPDFObj v;
  ParseText("<< /X 1 0 R 0 R /Pages 2 0 R >>", &v);
  EXPECT_EQ(v.dict->Find("X")->ref.num, 1);
  EXPECT_EQ(v.dict->Find("Pages")->ref.num, 2);

  // An indirect object whose dictionary lost its ">>" before "stream" is still a stream.
  ParseText("5 0 obj << /Length 4 0 R stream\nabc\nendstream endobj", &v);
  ASSERT_EQ(v.tag, PDFOBJ_STREAM);
  EXPECT_EQ(v.stream->dict.Find("Length")->ref.num, 4);
}

TEST(ObjParser, Strings) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"<414>", std::string("\x41\x40")},
      {"<41 4 >", std::string("\x41\x40")},
      {"<>", ""},
      {"<4a4B>", "JK"},
      {"(a\\\nb)", "ab"},
      {"(a\\\r\nb)", "ab"},
      {"(\\101\\61)", "A1"},
      {"(\\0053)", std::string("\x05") + "3"},
      {"(\\777)", std::string("\xFF")},
      {"(a\\qb)", "aqb"},
      {"(x(y)z)", "x(y)z"},
      {"(\\(\\)\\\\\\n\\r\\t\\b\\f)", "()\\\n\r\t\b\f"},
      {"(open", "open"},
      {"<41", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CPDFObj v;
    ParseText(c.text, &v);
    ASSERT_EQ(v.tag, PDFOBJ_STRING);
    EXPECT_EQ(Bytes(v), c.bytes);
    if (c.bytes.empty()) {
      EXPECT_EQ(v.str.data, nullptr);
    }
  }
}

TEST(ObjParser, LongStringsAcrossWindows) {
  // Escapes and digit pairs fall on every offset of the window boundaries.
  std::string literal = "(", hex = "<", expect;
  for (int i = 0; i < 3000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    literal += c;
    literal += (i % 7 == 0) ? "\\n" : (i % 11 == 0 ? "\\101" : "");
    expect += c;
    if (i % 7 == 0) expect += '\n';
    else if (i % 11 == 0) expect += 'A';
  }
  literal += ")";
  for (const char c : expect) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[static_cast<uint8_t>(c) >> 4];
    if (c == 'q') hex += "\r\n ";
    hex += digits[static_cast<uint8_t>(c) & 15];
  }
  hex += ">";
  for (const std::string& text : {literal, hex}) {
    for (size_t lead : {size_t{0}, size_t{4070}, size_t{4079}}) {
      CPDFObj v;
      std::string rest;
      ParseText(std::string(lead, ' ') + text + " x", &v, &rest);
      ASSERT_EQ(v.tag, PDFOBJ_STRING);
      EXPECT_EQ(Bytes(v), expect);
      EXPECT_EQ(rest, "x");
    }
  }
}

namespace {

// A value as the object writer writes it back, and the bytes its parse left unread.
std::string ReadAndWritten(const std::string& text) {
  CPDFObj v;
  std::string rest;
  ParseText(text, &v, &rest);
  CKLStreamMem m;
  EXPECT_TRUE(v.Write(&m, nullptr));
  return (m.data ? std::string(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.size)) : "") + "|" + rest;
}

// The same text with the first byte of every name written as an escape.
std::string EscapeNames(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool named = text[i] == '/' && i + 1 < text.size() && !std::strchr(" \t\r\n\f/[]<>()%{}", text[i + 1]);
    if (!named) continue;
    char escape[4];
    std::snprintf(escape, sizeof escape, "#%02X", static_cast<uint8_t>(text[i + 1]));
    out += escape;
    ++i;
  }
  return out;
}

}  // namespace

// Dictionary keys read as plain names are the keys their escaped spellings give, wherever they
// end: against a delimiter, a comment, the end of the data or a window's end, short or long.
TEST(ObjParser, PlainKeysReadAsTheirEscapedSpellings) {
  const std::string longKey(127, 'k'), longerKey(128, 'k');
  // Keys of many lengths after strings of many lengths, over several windows: some keys start
  // where the window has only a few bytes left.
  std::string many = "<<";
  for (int i = 0; i < 400; ++i) {
    many += "/" + std::string(static_cast<size_t>(1 + i % 37), static_cast<char>('a' + i % 26)) + "(" +
            std::string(static_cast<size_t>(i * 7 % 151), 'x') + ")";
  }
  many += " >>";
  const std::string cases[] = {
      many,
      "<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792]>>",
      "<< /A 1 /B [/C /D] /E << /F /G >> >> tail",
      "<</A(x)/B<41>/C<</D 1>>/E[1]/F/G/H true>>",
      "<< / 1 /A 2 /A 3 >>",
      "<</A%comment\n 1 /B\r\n2 /C\t/D>>",
      "<< /Contents (x) /Type /Sig >>",
      "<< /\xe9t\xe9 1 /Z\x7f 2 >>",
      "<< /" + longKey + " 1 /" + longerKey + " 2 /" + longKey + "x 3 >>",
      "<< /A 1 /Bcut",
      "<< /A 1 /B endobj",
  };
  for (const std::string& text : cases) {
    const std::string escaped = EscapeNames(text);
    ASSERT_NE(escaped, text);
    for (size_t lead : {size_t{0}, size_t{4070}, size_t{4074}, size_t{4076}, size_t{4078}, size_t{4079}}) {
      const std::string space(lead, ' ');
      EXPECT_EQ(ReadAndWritten(space + text), ReadAndWritten(space + escaped)) << lead << " " << text;
    }
  }
}

TEST(ObjParser, Names) {
  struct Case {
    const char* text;
    const char* name;
    const char* rest;
  };
  const Case cases[] = {
      {"/A#42C", "ABC", ""},  {"/A%B", "A%B", ""},      {"/A{", "A{", ""},
      {"/A#4G", "A\x04G", ""}, {"/A#G", "A", ""},        {"/A/B", "A", "/B"},
      {"/", "", ""},           {"/A[", "A", "["},
      {"/A_very_long_name_that_passes_the_first_room_of_sixteen_and_more_than_48", "A_very_long_name_that_passes_the_first_room_of_sixteen_and_more_than_48", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CPDFObj v;
    std::string rest;
    ParseText(c.text, &v, &rest);
    ASSERT_EQ(v.tag, PDFOBJ_NAME);
    EXPECT_STREQ(v.name, c.name);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(ObjParser, NestingIsBoundedAndDoesNotCrash) {
  const std::string deep(100000, '[');
  CPDFObj v;
  ParseText(deep, &v);
  EXPECT_EQ(v.tag, PDFOBJ_ARRAY);

  std::string dicts;
  for (int i = 0; i < 100000; ++i) dicts += "<</A ";
  ParseText(dicts, &v);
  EXPECT_EQ(v.tag, PDFOBJ_DICT);

  std::string headers;
  for (int i = 0; i < 100000; ++i) headers += "1 0 obj ";
  ParseText(headers, &v);
  EXPECT_TRUE(v.IsUnrecognised());

  // Within the limit nesting is kept whole.
  const std::string ok = std::string(100, '[') + std::string(100, ']');
  ParseText(ok, &v);
  const CPDFObj* p = &v;
  for (int i = 0; i < 99; ++i) {
    ASSERT_EQ(p->tag, PDFOBJ_ARRAY);
    ASSERT_EQ(p->array->count, 1);
    p = &p->array->items[0];
  }
  EXPECT_EQ(p->array->count, 0);
}

// Values held by a parsed value, itself included.
int64_t CountValues(const CPDFObj& v) {
  int64_t n = 1;
  if (v.tag == PDFOBJ_ARRAY) {
    for (int32_t i = 0; i < v.array->count; ++i) n += CountValues(v.array->items[i]);
  } else if (v.tag == PDFOBJ_DICT) {
    for (int32_t i = 0; i < v.dict->count; ++i) n += CountValues(*v.dict->ValueAt(i));
  }
  return n;
}

TEST(ObjParser, ValuesNeverOutnumberTheBytesRead) {
  // Past the depth cap each '[' used to open a new sibling holding one unrecognised item: two
  // values (and a 768-byte block) per byte of input.
  for (const std::string& text : {std::string(100000, '['), std::string(100000, '[') + "1]",
                                  [] {
                                    std::string t;
                                    for (int i = 0; i < 20000; ++i) t += "<</A [";
                                    return t;
                                  }()}) {
    kltest::SaveFuzzSeed("obj_parser", "nesting-" + std::to_string(text.size()), text.substr(0, 8192));
    CPDFObj v;
    ParseText(text, &v);
    ASSERT_NE(v.tag, PDFOBJ_NULL);
    EXPECT_LE(CountValues(v), static_cast<int64_t>(text.size()));
  }
  // Dense real content is untouched by the bound.
  std::string dense = "[";
  for (int i = 0; i < 5000; ++i) dense += "[]";
  dense += "]";
  CPDFObj v;
  ParseText(dense, &v);
  ASSERT_EQ(v.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(v.array->count, 5000);
}

TEST(ObjParser, DictionariesInAnyKeyOrder) {
  // Keys written in reverse order, with repeats: every key once, sorted, the last value of a
  // repeated key kept. Inserting each key in its place made such a dictionary quadratic.
  std::string text = "<<";
  constexpr int kKeys = 100000;
  for (int i = kKeys - 1; i >= 0; --i) text += " /K" + std::to_string(i) + " " + std::to_string(i);
  text += " /K7 (again) /K12 (twice) /K12 (thrice) >>";
  kltest::SaveFuzzSeed("obj_parser", "reverse-keys", text.substr(text.size() - 4096));
  CPDFObj v;
  ParseText(text, &v);
  ASSERT_EQ(v.tag, PDFOBJ_DICT);
  ASSERT_EQ(v.dict->count, kKeys);
  for (int32_t i = 1; i < v.dict->count; ++i) {
    ASSERT_LT(std::strcmp(v.dict->KeyAt(i - 1), v.dict->KeyAt(i)), 0) << i;
  }
  EXPECT_EQ(v.dict->Find("K99999")->Int32(), 99999);
  EXPECT_EQ(Bytes(*v.dict->Find("K7")), "again");
  EXPECT_EQ(Bytes(*v.dict->Find("K12")), "thrice");

  // Dictionaries are read whole as arrays are, past the 130,592 keys that used to empty them.
  std::string many = "<<";
  for (int i = 0; i < 140000; ++i) many += "/K" + std::to_string(i) + " 1";
  many += ">>";
  ParseText(many, &v);
  ASSERT_EQ(v.tag, PDFOBJ_DICT);
  EXPECT_EQ(v.dict->count, 140000);
}

TEST(ObjParser, LongStringsAndNamesArriveWhole) {
  // Both used to grow 32 bytes at a time, copying a long one quadratically often.
  std::string literal = "(" + std::string(4 << 20, 'a') + ")";
  CPDFObj v;
  ParseText(literal, &v);
  ASSERT_EQ(v.tag, PDFOBJ_STRING);
  EXPECT_EQ(v.str.length, 4 << 20);
  std::string hex = "<" + std::string(4 << 20, 'f') + ">";
  ParseText(hex, &v);
  ASSERT_EQ(v.tag, PDFOBJ_STRING);
  EXPECT_EQ(v.str.length, 2 << 20);
  EXPECT_EQ(v.str.data[(2 << 20) - 1], 0xFF);
  std::string name = "/" + std::string(1 << 20, 'n') + "#41";
  ParseText(name, &v);
  ASSERT_EQ(v.tag, PDFOBJ_NAME);
  EXPECT_EQ(std::strlen(v.name), (1u << 20) + 1);
  EXPECT_EQ(v.name[1 << 20], 'A');
}

TEST(ObjParser, LookAheadStopsAtTheFilledPartOfTheWindow) {
  // The second window is shorter than the first: what lies after it is left from the first fill
  // ("0 R" at index 100) and must not turn -5 into a reference.
  std::string data(4080 + 100, ' ');
  data.replace(100, 4, "0 R ");
  data.replace(4080, 2, "-5");
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
  r.Skip(4080);
  ASSERT_EQ(r.filled, 100u);
  CPDFObj v;
  v.Parse(&r, nullptr);
  EXPECT_EQ(v.tag, PDFOBJ_INT);
  EXPECT_EQ(v.w[0], -5);
  v.Parse(&r, nullptr);
  EXPECT_EQ(v.tag, PDFOBJ_NULL);
  EXPECT_EQ(v.w[0], 0);
}

TEST(ObjParser, IndirectObjects) {
  CPDFObj v;
  std::string rest;
  ParseText("5 0 obj % comment\n%another\n<</A 1>>\nendobj", &v, &rest);
  ASSERT_EQ(v.tag, PDFOBJ_DICT);
  EXPECT_EQ(v.dict->Find("A")->w[0], 1);
  EXPECT_EQ(rest, "endobj");

  ParseText("7 0 obj 42 endobj", &v);
  EXPECT_EQ(v.tag, PDFOBJ_INT);
  EXPECT_EQ(v.w[0], 42);

  // A stream through a memory reader is readable only without a direct Length.
  ParseText("3 0 obj <</Length 5>> stream\nhello\nendstream", &v);
  EXPECT_EQ(v.tag, PDFOBJ_NULL);
  ParseText("3 1 obj <</Length 4 0 R>> stream\r\nhello\nendstream", &v);
  ASSERT_EQ(v.tag, PDFOBJ_STREAM);
  EXPECT_EQ(v.stream->rawLength, 0);
  EXPECT_EQ(v.stream->dataOffset, 34);
  EXPECT_EQ(v.stream->objNum, 3);
  EXPECT_EQ(v.stream->gen, 1);
}

// Parses "1 0 obj <dict> stream<eol><data>..." from a memory stream.
struct StreamCase {
  std::string file;
  CPDFObj value;
  explicit StreamCase(std::string text) : file(std::move(text)) {
    CKLStreamMemFix s(file.data(), static_cast<int32_t>(file.size()));
    CKLBufReader r;
    r.InitStream(&s);
    value.Parse(&r, nullptr);
  }
};

TEST(ObjParser, StreamLengthIsCheckedAgainstEndstream) {
  const std::string data90(90, 'x');
  {
    StreamCase c("1 0 obj <</Length 100>> stream\n" + data90 + "\r\nendstream\nendobj\n" + std::string(40, ' '));
    ASSERT_EQ(c.value.tag, PDFOBJ_STREAM);
    EXPECT_EQ(c.value.stream->rawLength, 90);
    EXPECT_EQ(c.value.stream->dataOffset, 31);
  }
  {
    StreamCase c("1 0 obj <</Length 90>> stream\n" + data90 + "\r\nendstream\nendobj\n");
    EXPECT_EQ(c.value.stream->rawLength, 90);
  }
  {
    // "endstream" right at the data start with a wrong Length: no data.
    StreamCase c("1 0 obj <</Length 50>> stream\r\nendstream\nendobj\n" + std::string(80, ' '));
    EXPECT_EQ(c.value.stream->rawLength, -1);
  }
  {
    // A single end-of-line byte before "endstream" is not data either.
    StreamCase c("1 0 obj <</Length 5/DL 2.6>> stream\rab\rendstream\nendobj");
    EXPECT_EQ(c.value.stream->rawLength, 2);
    EXPECT_EQ(c.value.stream->decodedLength, 3);
  }
  {
    // A Length too long for the file and no "endstream": the given length stays.
    StreamCase c("1 0 obj <</Length 500/DL 7>> stream\nabc");
    EXPECT_EQ(c.value.stream->rawLength, 500);
    EXPECT_EQ(c.value.stream->decodedLength, 7);
  }
  {
    // Spaces after "stream" are skipped, then one end-of-line.
    StreamCase c("1 0 obj <</Length 2>> stream  \n\nab\nendstream");
    EXPECT_EQ(c.value.stream->dataOffset, 31);
    EXPECT_EQ(c.value.stream->rawLength, 2);
  }
  {
    // The search for "endstream" runs across many windows.
    const std::string big(20000, 'y');
    StreamCase c("1 0 obj <</Length 7>> stream\n" + big + "\r\nendstream\nendobj\n");
    EXPECT_EQ(c.value.stream->rawLength, 20000);
  }
}

// Decrypts by subtracting 1 from every byte; the test handler of the parser.
class ShiftHandler : public CPDFSecHand {
 public:
  int32_t Decrypt(int32_t objNum, int32_t gen, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    lastObj = objNum;
    lastGen = gen;
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - 1);
    *outLength = n - dropTail;
    return 1;
  }
  CPDFEncrypt* CreateEncrypt() override { return nullptr; }
  int32_t lastObj = 0, lastGen = 0, dropTail = 0;
};

TEST(ObjParser, StringsAreDecryptedWithTheContext) {
  ShiftHandler handler;
  CPDFDecryptCtx ctx{9, 2, &handler};
  CPDFObj v;
  ParseText("<</T (Ifmmp) /N /Name /H <4243>>>", &v, nullptr, &ctx);
  EXPECT_EQ(Bytes(*v.dict->Find("T")), "Hello");
  EXPECT_EQ(Bytes(*v.dict->Find("H")), "AB");
  EXPECT_STREQ(v.dict->Find("N")->name, "Name");
  EXPECT_EQ(handler.lastObj, 9);
  EXPECT_EQ(handler.lastGen, 2);

  handler.dropTail = 10;  // a negative output length gives an empty string
  ParseText("(abc)", &v, nullptr, &ctx);
  EXPECT_EQ(v.tag, PDFOBJ_STRING);
  EXPECT_EQ(v.str.length, 0);
}

// Strings and streams may use different methods: strings go to DecryptString.
class StringMethodHandler : public ShiftHandler {
 public:
  int32_t DecryptString(int32_t, int32_t, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - 2);
    *outLength = n;
    return 1;
  }
};

TEST(ObjParser, StringsUseTheStringMethod) {
  StringMethodHandler handler;
  CPDFDecryptCtx ctx{1, 0, &handler};
  CPDFObj v;
  ParseText("(Jgnnq)", &v, nullptr, &ctx);
  EXPECT_EQ(Bytes(v), "Hello");
}

}  // namespace

namespace {

// What the full parse of the dictionary at the start of `text` gives the skim's fields: its end,
// whether it has a Type, the Type's name and the direct Length.
struct FullRead {
  bool dict = false;
  int64_t end = 0;
  bool hasType = false;
  std::string typeName;
  int64_t length = -1;
};

FullRead ParseWhole(const std::string& text) {
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  CPDFObj value;
  value.Parse(&reader, nullptr);
  FullRead r;
  r.end = reader.Position();
  if (value.tag != PDFOBJ_DICT) return r;
  r.dict = true;
  if (const CPDFObj* type = value.dict->Find("Type")) {
    r.hasType = true;
    if (type->tag == PDFOBJ_NAME && std::strlen(type->name) < 16) r.typeName = type->name;
  }
  const CPDFObj* length = value.dict->Find("Length");
  if (length && length->tag == PDFOBJ_INT && length->w[0] >= 0) r.length = length->w[0];
  return r;
}

// A skim that reads a dictionary gives what the parse gives; `expectSkim` says whether it should.
void ExpectSkimAgrees(const std::string& text, bool expectSkim) {
  CKLDictSkim skim;
  const bool skimmed = KLSkimDict(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), &skim);
  EXPECT_EQ(skimmed, expectSkim) << text;
  if (!skimmed) return;
  const FullRead whole = ParseWhole(text);
  ASSERT_TRUE(whole.dict) << text;
  EXPECT_EQ(skim.end, whole.end) << text;
  EXPECT_EQ(skim.hasType, whole.hasType) << text;
  EXPECT_EQ(std::string(skim.typeName), whole.typeName) << text;
  EXPECT_EQ(skim.length, whole.length) << text;
}

}  // namespace

// The repair scan's skim reads what the parser reads, for the forms it takes; the others it
// leaves to the parser.
TEST(ObjParser, DictionarySkimAgreesWithTheParse) {
  const struct {
    const char* text;
    bool skims;
  } cases[] = {
      {"<< /Length 1234 /Filter /FlateDecode >>stream\n", true},
      {"<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792]/Contents 5 0 R>>", true},
      {"<< /Type /Font /Subtype /Type1 /Widths [ 250 333 -408.5 .5 +7 500 ] /FirstChar 32 >>", true},
      {"<< /Type /XRef /W [1 2 1] /Index [0 10] /Size 10 /Length 40 >>", true},
      {"<< /Type /ObjStm /N 3 /First 20 /Length 80 >>", true},
      {"<< % a comment >> in it\n /Type /Catalog /Pages 2 0 R >>", true},
      {"<< /T (a (nested) \\) string >> /Type /Fake) /Type /Catalog >>", true},
      {"<< /H <48 65 6C 6C 6F> /Length 0 /D << /Type /XRef /Length 9 >> >>", true},
      {"<< /A true /B false /C null /D [true false null] /Length 7 >>", true},
      {"<< /Length 12 0 R >>", true},
      {"<< /Length 3 /Parent -3 0 R /Count -1 >>", true},
      {"<< /Type /AVeryLongTypeNameIndeed /Length\t\r\n 5 >>", true},
      {"<< /Type 5 /Length 5.0 >>", true},
      {"<< /Ascent 718 /Descent -207 /ItalicAngle -12.5 /Flags 32 >>", true},
      {"<<>>", true},
      // Left to the parser.
      {"<< /Type /X#52ef /Length 5 >>", false},
      {"<< /Type /Page /Type /Catalog >>", false},
      {"<< /Length 5 /Length 6 >>", false},
      {"<< /Length +5 >>", false},
      {"<< /Length -3 0 R >>", false},
      {"<< /Length 12345678901234567 >>", false},
      {"<< /Length 5 endobj", false},
      {"<< /A 1 0 obj 5 endobj >>", false},
      {"<< /A 12R >>", false},
      {"<< /A 12 R >>", false},
      {"<< /A 5 .3 >>", false},
      {"<< /A -5 .3 >>", false},
      {"<< /A 1.2.3 >>", false},
      {"<< /A { 1 } >>", false},
      {"<< stray /A 1 >>", false},
      {"<< /A (unclosed >>", false},
      {"<< /A [1 2 >>", false},
      {"<< /A 1 /B 2", false},
      {"<< /A 1 >", false},
  };
  for (const auto& c : cases) ExpectSkimAgrees(c.text, c.skims);
  // Values of every kind joined at random, with and without spaces and comments: wherever the
  // skim reads a dictionary, the parse agrees.
  const char* const pieces[] = {"/Type", "/Length", " ", "\n", "%c\n", "/N", "12", "0", "R", "-4", "+2", ".5",
                                "3.25", "(s)", "(a\\)b)", "<4142>", "<<", ">>", "[", "]", "true", "null", "/Catalog",
                                "/XRef", "obj", "\t", "\r\n", "7 0 R", "1 2", "12R", "stream", "endobj", "/A#20",
                                "{", "-3 0 R", "5 ."};
  uint32_t seed = 12345;
  int skimmed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = "<<";
    const int n = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 12;
    for (int k = 0; k < n; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
      if ((seed >> 8) & 1) text += ' ';
    }
    text += ">> stream";
    CKLDictSkim skim;
    if (!KLSkimDict(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), &skim)) continue;
    ++skimmed;
    ExpectSkimAgrees(text, true);
  }
  EXPECT_GT(skimmed, 500);
}
