/*
 * Checks how a stream object becomes decoded bytes: which forms of /Filter and /DecodeParms are
 * accepted, when decryption applies, and which streams are refused. Most tests build a small PDF
 * in memory with StreamFile, whose Decode fetches object 1, opens it through the store and reads
 * the resulting stage to its end. Failures come back as marker strings, so a table can list
 * refused and decoded streams side by side. The last test skips the document and hands a buffer
 * straight to CreateFilter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "security/sec_hand.h"
#include "tests/core/flip_handler.h"
#include "tests/support/test_support.h"

namespace {

// Encodes as ASCIIHexDecode input, with the closing ">" that marks the end of data: "abc" gives
// "616263>". The loop variable is unsigned because a negative char would index before the digit
// table.
std::string Hex(const std::string& in) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out + ">";
}

// A document whose object 1 is a stream with the given dictionary entries and data; object 2
// is an extra value the dictionary may refer to.
class StreamFile {
 public:
  StreamFile(const std::string& entries, const std::string& data,
             const std::string& extra = "null") {
    text_ = "%PDF-1.4\n2 0 obj " + extra + " endobj\n";
    // Object 1 starts here, so the offset has to be taken before its text is appended.
    const size_t at = text_.size();
    text_ += "1 0 obj << " + entries + " /Length " + std::to_string(data.size()) + " >> stream\n" +
             data + "\nendstream endobj\n";
    stream_ = std::make_unique<CKLStreamMemFix>(text_.data(), static_cast<int32_t>(text_.size()));
    store.source = stream_.get();
    store.flags = CPDFParser::kFlagTableRead;
    // Three entries cover object numbers 0 to 2; the table needs this size before entries 1 and 2
    // are written.
    store.ResizeXRef(3);
    store.entries[1] = CPDFXRefEntry{kXRefOffset, 0, static_cast<int64_t>(at)};
    // Object 2 follows the nine bytes of "%PDF-1.4" and its newline.
    store.entries[2] = CPDFXRefEntry{kXRefOffset, 0, 9};
  }

  // The decoded bytes, or "<null>" when the stream does not open.
  std::string Decode(bool plainData = false) {
    CPDFObj v;
    store.FetchObject(v, CPDFRef{1, 0});
    if (v.tag != PDFOBJ_STREAM) return "<no stream>";
    // Has to be set before OpenStream, as that call decides whether the data gets decrypted.
    v.stream->plainData = plainData;
    CPDFStream* stage = store.OpenStream(v.stream);
    if (!stage) return "<null>";
    int64_t n = 0;
    uint8_t* all = CPDFStream::ReadAll(stage, 1 << 20, &n);
    delete stage;
    std::string out(reinterpret_cast<char*>(all), n);
    KLFree(all);
    return out;
  }

  CPDFParser store;

 private:
  std::string text_;
  std::unique_ptr<CKLStreamMemFix> stream_;
};

TEST(OpenStream, FilterForms) {
  const std::string text = "Hello, filters!";
  const std::string flate = kltest::DeflateText(text);
  // Two rows of five bytes with the Up predictor: the second row repeats the first.
  const std::string rows = std::string(
                               "\x02"
                               "abcde"
                               "\x02",
                               7) +
                           std::string(5, '\0');
  // Twelve bytes before compression: a tag 2 and "abcde", then a tag 2 and five zeros. Undoing the
  // predictor drops the tags and adds the row above, giving "abcdeabcde".
  const std::string predicted = kltest::DeflateText(rows);
  struct Case {
    const char* name;
    std::string entries;
    std::string data;
    std::string want;
    std::string extra = "null";
  } cases[] = {
      {"no filter", "", "raw bytes", "raw bytes"},
      {"empty array", "/Filter []", "raw bytes", "raw bytes"},
      {"null", "/Filter null", "raw bytes", "raw bytes"},
      {"name", "/Filter /FlateDecode", flate, text},
      {"abbreviation", "/Filter /Fl", flate, text},
      {"string", "/Filter (FlateDecode)", flate, text},
      {"reference", "/Filter 2 0 R", flate, text, "/FlateDecode"},
      {"chain", "/Filter [/AHx /Fl]", Hex(flate), text},
      {"chain of references", "/Filter 2 0 R", Hex(flate), text, "[/ASCIIHexDecode /FlateDecode]"},
      {"array with parameter array",
       "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 5 >>]", predicted,
       "abcdeabcde"},
      {"parameters by reference", "/Filter [/FlateDecode] /DecodeParms [2 0 R]", predicted,
       "abcdeabcde", "<< /Predictor 12 /Columns 5 >>"},
      {"array with one dictionary",
       "/Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 5 >>", predicted, rows},
      {"name with parameter array",
       "/Filter /FlateDecode /DecodeParms [<< /Predictor 12 /Columns 5 >>]", predicted, rows},
      {"name with dictionary", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>",
       predicted, "abcdeabcde"},
      {"unknown", "/Filter /Foo", "raw bytes", "<null>"},
      {"unknown in chain", "/Filter [/AHx /Foo]", Hex("abc"), "<null>"},
      {"wrong case", "/Filter /flatedecode", flate, "<null>"},
      {"not a name", "/Filter 5", "raw bytes", "<null>"},
      {"item not a name", "/Filter [/AHx 5]", Hex("abc"), "<null>"},
      {"crypt", "/Filter /Crypt", "raw bytes", "raw bytes"},
  };
  // Parameters count only when their shape matches the filter's: an array of filters with a lone
  // dictionary, or a single name with an array, yields all twelve bytes of rows, tags included.
  for (const Case& c : cases) {
    StreamFile file(c.entries, c.data, c.extra);
    EXPECT_EQ(file.Decode(), c.want) << c.name;
  }
}

TEST(OpenStream, DecryptsUnlessPlain) {
  StreamFile file("", "abc");
  kltest::FlipHandler handler;
  file.store.secHand = &handler;
  std::memcpy(file.store.encryptFilter, "Standard", 9);
  // The handler flips the lowest bit of each byte: 0x61 0x62 0x63 becomes 0x60 0x63 0x62, which
  // reads "`cb".
  EXPECT_EQ(file.Decode(), "`cb");
  EXPECT_EQ(file.Decode(true), "abc");
  // An empty filter name turns decryption off even though the handler is still set.
  file.store.encryptFilter[0] = 0;
  EXPECT_EQ(file.Decode(), "abc");
}

TEST(OpenStream, RefusesStreamsWithoutData) {
  CPDFParser store;
  EXPECT_EQ(store.OpenStream(nullptr), nullptr);
  CPDFStreamObj record;
  EXPECT_EQ(store.OpenStream(&record), nullptr);  // no source
  std::string empty = "x";
  // One real byte backs the record, so the negative length is what gets it refused.
  CKLStreamMemFix source(empty.data(), 1);
  record.source = &source;
  record.rawLength = -1;
  EXPECT_EQ(store.OpenStream(&record), nullptr);
  StreamFile file("", "");
  // A stream of length zero is found but does not open, so the result is the marker and not an
  // empty string.
  EXPECT_EQ(file.Decode(), "<null>");
}

TEST(OpenStream, CreateFilterTakesTheInput) {
  CPDFParser store;
  const std::string hex = "41 42>";
  uint8_t* input = static_cast<uint8_t*>(KLAlloc(hex.size()));
  std::memcpy(input, hex.data(), hex.size());
  // From here the buffer belongs to the filter, so the test deletes only the stage.
  CPDFStream* stage = store.CreateFilter(input, hex.size(), "ASCIIHexDecode", nullptr);
  ASSERT_NE(stage, nullptr);
  uint8_t out[4] = {};
  // Four bytes are requested but two arrive: the space between the digit pairs is skipped and ">"
  // ends the data.
  EXPECT_EQ(stage->pfnRead(stage, out, 4), 2);
  EXPECT_EQ(out[0], 'A');
  delete stage;
  input = static_cast<uint8_t*>(KLAlloc(4));
  EXPECT_EQ(store.CreateFilter(input, 4, "Nothing", nullptr), nullptr);  // input freed
}

}  // namespace
