// The content parser: operators with their operands, dropped operators, errors that end the
// parse, streams joined into one, tokens across window refills and operand chunks, inline images
// and cancellation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "content/op_list.h"
#include "filters/pdf_stream.h"
#include "tests/content/op_list_dump.h"

namespace {

using kltest::Dump;
using kltest::TokenizeText;
using Lines = std::vector<std::string>;

// A stage over a caller's text that delivers at most `piece` bytes a read, as decoders do.
class PieceStage : public CPDFStream {
 public:
  // The stage borrows the text: the base gets a pointer into the string's own buffer, so the
  // string must outlive the stage. The const_cast serves the base's parameter type; ReadPiece just
  // copies out of the buffer.
  PieceStage(const std::string& text, int32_t piece)
      : CPDFStream(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), static_cast<int64_t>(text.size()), true),
        piece_(piece) {
    // Set in the body, after the base constructor has run, so that this reader replaces whatever
    // the base installed.
    pfnRead = &PieceStage::ReadPiece;
  }

 private:
  static int32_t ReadPiece(CPDFStream* s, uint8_t* buffer, int32_t length) {
    // The downcast holds because this reader is installed by the PieceStage constructor, so s is a
    // PieceStage.
    PieceStage* self = static_cast<PieceStage*>(s);
    // The smallest of the request, the piece and what remains wins: with a piece of 7, a request
    // for 4096 bytes gets 7, and the last read of a text with 3 bytes left gets 3.
    int64_t n = length < self->piece_ ? length : self->piece_;
    if (n > s->remaining) n = s->remaining;
    // Covers the end of the text and a length of zero or less, and keeps a negative count away
    // from the size_t cast below.
    if (n <= 0) return 0;
    std::memcpy(buffer, s->cursor, static_cast<size_t>(n));
    // Cursor and remaining move together; the clamp above relies on remaining counting exactly the
    // bytes from cursor to the end of the text.
    s->cursor += n;
    s->remaining -= n;
    return static_cast<int32_t>(n);
  }
  int32_t piece_;
};

// Parses the texts as the streams of one Contents array.
int32_t ParseStreams(const std::vector<std::string>& texts, CPDFOpList* list, int32_t piece = 1 << 20,
                     int32_t* cancel = nullptr) {
  // The stages live on the heap, so the raw pointers collected beside them stay valid while this
  // vector grows. They are destroyed on return, before the callers dump the list, so the list must
  // not depend on them or on the texts.
  std::vector<std::unique_ptr<PieceStage>> owned;
  std::vector<CPDFStream*> stages;
  for (const std::string& t : texts) {
    owned.push_back(std::make_unique<PieceStage>(t, piece));
    stages.push_back(owned.back().get());
  }
  return CPDFOpList::Parse(stages.data(), static_cast<int32_t>(stages.size()), list, cancel);
}

// The expected lines are in Dump's form, the operator first and its operands after it: 5.5 shows
// as 5.500, 1e6 as 1000000 and 1e-9 as 0.000.
struct Case {
  const char* name;
  std::string content;
  int32_t result;
  Lines ops;
};

// In the "abcd" case the keyword is cut after three characters: abc is unknown and dropped, and
// the d left over is recorded without operands. Operand counts are not checked here either, as
// "3ET" gives an ET with one operand.
TEST(ContentParserTest, OperatorsOperandsAndTheTokensThatEndOrSkip) {
  std::string thirtyThree = "q ";
  // Writes the 33 numbers 0 to 32. The parse fails before it records the m that follows them.
  for (int i = 0; i < 33; ++i) thirtyThree += std::to_string(i) + " ";
  thirtyThree += "m";
  const Case cases[] = {
      {"six numbers and cm", "1 0 0 1 5.5 -6 cm", 0, {"cm 1 0 0 1 5.500 -6"}},
      {"an unknown keyword drops its operands", "1 2 foo 3 4 m", 0, {"m 3 4"}},
      {"operators without handlers are dropped with their operands",
       "/Span <</MCID 0>> BDC EMC 1 2 BX /T MP /T /P DP /Perceptual ri EX i 5 0 d0 1 2 3 4 5 6 d1",
       0,
       {"BDC /Span << /MCID 0 >>", "EMC", "i", "d0 5 0", "d1 1 2 3 4 5 6"}},
      {"a keyword is at most three characters", "abcd", 0, {"d"}},
      {"keywords end at digits and delimiters", "0 g/GS0 gs[1 2]0 d(x)Tj", 0,
       {"g 0", "gs /GS0", "d [1 2] 0", "Tj (x)"}},
      {"booleans, arrays and dictionaries are operands", "true [false /A] <</K 1>> BDC", 0,
       {"BDC true [false /A] << /K 1 >>"}},
      {"comments are skipped", "q % 1 0 0 RG\n1 w %end", 0, {"q", "w 1"}},
      {"33 operands end the parse; what came before stays", thirtyThree, -1, {"q"}},
      {"null ends the parse", "q /Im0 null Do Q", -2, {"q"}},
      {"a stray ) ends the parse", "q ) Q", -2, {"q"}},
      {"a stray >> between operations is passed", "q >> Q > 0 g", 0, {"q", "Q", "g 0"}},
      {"a stray >> keeps the pending operands", "1 >> 2 m", 0, {"m 1 2"}},
      {"a number with an exponent is one operand", "1e6 w 1E6 M 2 2 m -5e-1 g 1 0 0 1e-9 0 0 cm 3ET", 0,
       {"w 1000000", "M 1000000", "m 2 2", "g -0.500", "cm 1 0 0 0.000 0 0", "ET 3"}},
  };
  for (const Case& c : cases) {
    CPDFOpList list;
    // The results tell the failures apart: -1 for too many operands, -2 for a null or a stray
    // closing parenthesis. Dropped operators still give 0.
    EXPECT_EQ(TokenizeText(c.content, &list), c.result) << c.name;
    // Compared after a failed parse too, since the operations recorded before the error have to
    // stay in the list.
    EXPECT_EQ(Dump(list), c.ops) << c.name;
  }
}

TEST(ContentParserTest, StreamsJoinWithABlankAndTokensSurviveEveryWindowRefill) {
  CPDFOpList one, two;
  ParseStreams({"0 0 m 10 10 l S"}, &one);
  ParseStreams({"0 0 m", "10 10 l S"}, &two);
  EXPECT_EQ(Dump(one), Dump(two));

  // A number split across two streams is two numbers.
  CPDFOpList split;
  // Without the blank between the streams the digits would join and give "m 7 12".
  ParseStreams({"7 1", "2 m"}, &split);
  EXPECT_EQ(Dump(split), (Lines{"m 7 1 2"}));

  // Content of several windows, delivered 7 bytes a read: every token that spans a refill is
  // read whole, and the blank between streams never lands inside one.
  std::string big;
  Lines expect;
  for (int i = 0; i < 2000; ++i) {
    big += std::to_string(i) + ".25 " + std::to_string(100000 + i) + " m ";
    expect.push_back("m " + std::to_string(i) + ".250 " + std::to_string(100000 + i));
  }
  // The cut falls after the digits 15, so the first stream ends in "15" and the second begins with
  // "00.25".
  const size_t cut = big.find("1500.25") + 2;
  Lines splitExpect = expect;
  // Operation 1500 gains an operand, 15 and 0.250 in place of 1500.250; its neighbours must come
  // out unchanged.
  splitExpect[1500] = "m 15 0.250 101500";
  // The text is about 33 KB: 7 bytes a read puts read boundaries inside many tokens, while the
  // largest piece leaves the size of a read to the request.
  for (int piece : {7, 4096, 1 << 20}) {
    CPDFOpList whole, cutInTwo;
    EXPECT_EQ(ParseStreams({big}, &whole, piece), 0);
    EXPECT_EQ(Dump(whole), expect) << piece;
    EXPECT_EQ(ParseStreams({big.substr(0, cut), big.substr(cut)}, &cutInTwo, piece), 0);
    EXPECT_EQ(Dump(cutInTwo), splitExpect) << piece;
  }
  // Null stages are skipped.
  CPDFOpList withNull;
  CPDFStream* stages[2] = {nullptr, nullptr};
  EXPECT_EQ(CPDFOpList::Parse(stages, 2, &withNull, nullptr), 0);
  EXPECT_TRUE(Dump(withNull).empty());
}

TEST(ContentParserTest, OperandsContinueAcrossOperandChunks) {
  std::string content;
  // The operands count from 0 to 599 without a gap, operation 2 holding 12 to 17, so one fetched
  // from the wrong place in a chunk shows as a wrong value.
  for (int op = 0; op < 100; ++op) {
    for (int k = 0; k < 6; ++k) content += std::to_string(op * 6 + k) + " ";
    content += "cm\n";
  }
  CPDFOpList list;
  ASSERT_EQ(TokenizeText(content, &list), 0);
  ASSERT_NE(list.firstOperands->next, nullptr);  // 600 operands need several chunks
  // Declared outside both loops because it numbers the operations across all chunks, while i
  // starts again in each.
  int64_t op = 0;
  for (const CPDFOpChunk* c = list.firstOps; c; c = c->next) {
    for (int32_t i = 0; i < c->count; ++i, ++op) {
      ASSERT_EQ(c->ops[i].operandCount, 6);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(c->ops[i].Operand(k)->w[0], op * 6 + k) << "op " << op;
      const CKLMatrix m = c->ops[i].GetMatrix();
      // Matrix entries are fixed point with 26 fraction bits, so the last operand of operation 2
      // is 17 << 26. The 64-bit op keeps the shift from overflowing, as 599 << 26 does not fit in
      // 32 bits.
      EXPECT_EQ(m.f, (op * 6 + 5) << 26);
    }
  }
  // Without this count the loops above would also pass on a list that lost operations.
  EXPECT_EQ(op, 100);

  // Freed, the list parses again.
  CPDFOpList::Free(&list);
  // The same object is parsed into again below, so it must not keep a pointer to the freed chunks.
  EXPECT_EQ(list.firstOps, nullptr);
  ASSERT_EQ(TokenizeText("q Q", &list), 0);
  EXPECT_EQ(Dump(list), (Lines{"q", "Q"}));
}

TEST(ContentParserTest, CancelStopsAfterTheCurrentToken) {
  // The flag is set before the parse begins, yet q is still recorded: it takes effect after a
  // token has been handled.
  int32_t cancel = 2;
  CPDFOpList list;
  EXPECT_EQ(TokenizeText("q 1 w Q", &list, &cancel), -1);
  EXPECT_EQ(Dump(list), (Lines{"q"}));
  cancel = 1;  // other bits mean nothing to the parser
  CPDFOpList all;
  EXPECT_EQ(ParseStreams({"q 1 w Q"}, &all, 1 << 20, &cancel), 0);
  EXPECT_EQ(Dump(all).size(), 3u);
}

// "BI n" in ops gives the image's length in bytes. Where no image is expected, data is left empty
// and is not compared.
struct ImageCase {
  const char* name;
  std::string content;
  Lines ops;
  std::string data;  // of the first image
};

// Sized data are taken by count: W 1e1, H 1, one gray component and 8 bits make 10 bytes, so the
// EI inside "0 EI 12345" is passed over. For encoded data the end marker counts as data, which
// makes "a EI b~>" 8 bytes.
TEST(ContentParserTest, InlineImagesEndWhereTheirDataEnds) {
  // The inner EI stands between blanks like a real one; what follows it marks it as data. All 18
  // bytes belong to the image.
  std::string binary = "ab EI \x80\x81\x82\x83\x84\x85\x86\x87\x88 cd";
  // The image is dropped but its data are still passed over, so the Q after EI is read as an
  // operator.
  std::string manyValues = "q BI";
  for (int i = 0; i < 17; ++i) manyValues += " /K" + std::to_string(i) + " " + std::to_string(i);  // 34 values
  manyValues += " ID xy EI Q";
  std::string large(5000, '\x7f');  // past the first block the data grows into
  // A last byte unlike the rest makes a lost or misplaced tail show in the comparison.
  large[4999] = '\x01';
  const ImageCase cases[] = {
      {"sized by W, H, CS and BPC", "q BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI Q", {"q", "BI 4", "Q"},
       "\x01\x02\x03\x04"},
      {"L is copied without being looked at", "BI /W 2 /H 2 /L 4 ID EI z EI Q", {"BI 4", "Q"}, "EI z"},
      {"an EI followed by binary bytes is data", "BI /W 2 ID " + binary + " EI Q", {"BI " + std::to_string(binary.size()), "Q"},
       binary},
      {"an EI followed by what cannot start content is data", "BI /W 1 ID ab EI ) cd EI Q", {"BI 10", "Q"}, "ab EI ) cd"},
      {"operands before BI are dropped", "1 2 BI /W 1 ID a EI 3 4 m", {"BI 1", "m 3 4"}, "a"},
      {"an odd dictionary is empty and the scan finds the end", "BI /W 2 /H ID abcd EI Q", {"BI 4", "Q"}, "abcd"},
      {"no data at all is a length of 0", "BI ID EI Q", {"BI 0", "Q"}, ""},
      {"CR LF after ID is one separator", "BI /W 1 ID\r\nxy EI Q", {"BI 2", "Q"}, "xy"},
      {"a tab after ID is data", "BI /W 1 ID\txy EI Q", {"BI 3", "Q"}, "\txy"},
      {"sizes beyond any image leave the end to the scan",
       "BI /W 4000000000 /H 4000000000 /CS /G /BPC 8 ID ab EI Q", {"BI 2", "Q"}, "ab"},
      {"more dictionary values than a record holds drop the image", manyValues, {"q", "Q"}, ""},
      {"data to the end of the content records nothing", "q BI /W 1 ID abc E", {"q"}, ""},
      {"EI may end the content", "BI /W 1 ID ab EI", {"BI 2"}, "ab"},
      {"ASCII85 data are passed to their own end first", "BI /W 1 /F [/A85 /Fl] ID a EI b~> EI Q", {"BI 8", "Q"},
       "a EI b~>"},
      {"so are ASCIIHex data", "BI /F /ASCIIHexDecode ID 4 EI 1> EI Q", {"BI 7", "Q"}, "4 EI 1>"},
      {"the content ending inside the dictionary records nothing", "q BI /W 1 /H", {"q"}, ""},
      {"data longer than one block are kept whole", "BI /W 5000 /H 1 /CS /G /BPC 8 ID " + large + " EI Q",
       {"BI 5000", "Q"}, large},
      {"so are scanned data", "BI /W 5000 ID " + large + " EI Q", {"BI 5000", "Q"}, large},
      {"sizes written with an exponent", "BI /W 1e1 /H 1 /CS /G /BPC 8 ID 0 EI 12345 EI Q", {"BI 10", "Q"},
       "0 EI 12345"},
      {"EI, white space and n ends binary data", "BI /W 1 ID \xff EI\nn\xff\xff\xff\xff\xff\xff\xff\xff Q",
       {"BI 1", "n"}, "\xff"},
  };
  for (const ImageCase& c : cases) {
    // Both ways must give the same operations and the same data, though at 5 bytes a read an EI or
    // a dictionary key can be split between reads.
    for (int mode = 0; mode < 2; ++mode) {  // a memory reader, and streams read 5 bytes a time
      CPDFOpList list;
      if (mode == 0) {
        TokenizeText(c.content, &list);
      } else {
        ParseStreams({c.content}, &list, 5);
      }
      EXPECT_EQ(Dump(list), c.ops) << c.name << " mode " << mode;
      if (list.inlineImages.Count() > 0) {
        const CPDFInlineImage& image = list.inlineImages[0];
        // Built with the explicit length because the data are raw bytes, not a C string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data), static_cast<size_t>(image.length)), c.data)
            << c.name;
      }
    }
  }
}

TEST(ContentParserTest, InlineImageLengthBeyondTheContentFallsBackToTheScan) {
  // The declared length is larger than everything that follows: the image ends at its EI and
  // the content after it is still parsed, from a memory reader and from streams alike.
  const std::string content = "q BI /W 2 /H 2 /L 100000000 ID abcd EI Q 1 0 0 RG";
  CPDFOpList fromMemory, fromStreams;
  EXPECT_EQ(TokenizeText(content, &fromMemory), 0);
  EXPECT_EQ(ParseStreams({content}, &fromStreams, 3), 0);
  const Lines expect = {"q", "BI 4", "Q", "RG 1 0 0"};
  EXPECT_EQ(Dump(fromMemory), expect);
  EXPECT_EQ(Dump(fromStreams), expect);
  // Fatal on failure, since the checks below index the first image.
  ASSERT_EQ(fromStreams.inlineImages.Count(), 1);
  EXPECT_EQ(std::memcmp(fromStreams.inlineImages[0].data, "abcd", 4), 0);
  // The dictionary is kept with its abbreviated keys.
  EXPECT_NE(fromStreams.inlineImages[0].dict->Find("L"), nullptr);
}

}  // namespace
