// File attachments (an icon drawn in the annotation colour, the embedded file exported in
// hexadecimal), sounds, popups and the media and passive annotations the engine only reads.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "annots/annot_attachment.h"
#include "annots/annot_passive.h"
#include "annots/annot_popup.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/action.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/annots/annot_test_util.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/test_support.h"

namespace {

using kltest::kOne;

// A memory stream that also notes the size of every write it takes.
struct PieceStream : CKLStreamMem {
  // The order matters: the inherited Write must be saved before it is replaced. The other way
  // round, base would point to Record, and the first write would call itself without end.
  PieceStream() {
    base = Write;
    Write = &Record;
  }
  // Static because the stream calls it through a plain function pointer. The downcast holds since
  // only a PieceStream installs it. The size is noted before the write is passed on, and the
  // caller gets the result of the inherited function.
  static uint32_t Record(CKLStream* s, const void* bytes, uint32_t count) {
    auto* self = static_cast<PieceStream*>(s);
    self->pieces.push_back(count);
    return self->base(s, bytes, count);
  }
  // Built from the size and not up to a zero byte, so the whole content is returned.
  std::string Text() const { return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)); }
  // The write function inherited from CKLStreamMem, which does the actual storing.
  WriteOp base;
  // One entry per call in call order, so neighbouring entries are neighbouring writes.
  std::vector<uint32_t> pieces;
};

// The bytes as upper-case hexadecimal digits.
std::string Hex(const std::string& bytes) {
  // The qualifier is needed: inside this function the plain name finds only the one-argument
  // version.
  std::string out = kltest::Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The tests share an order of work: add the objects to mem, open it, then make annotations by
// object number. GoogleTest builds a new fixture for each test, so numbers can be used again from
// one test to the next.
class AnnotAttachmentTest : public ::testing::Test {
 protected:
  template <class T>
  std::unique_ptr<T> Make(int32_t num) {
    return kltest::MakeAnnot<T>(&mem.store, num);
  }
  // Reads the dictionary in the store and not the fields of the annotation object, so it shows
  // what has really been stored. The result is a null object if the number is not a dictionary or
  // the key is absent.
  CPDFObj Stored(int32_t num, const char* key) {
    CPDFObj dict, out;
    mem.store.FetchObject(dict, CPDFRef{num, 0});
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&mem.store, out, dict.dict->Find(key));
    return out;
  }
  // The appearance must exist; it is dereferenced without a check.
  std::string Content(const CPDFAnnot& a) { return kltest::DecodedStream(mem.store, a.appearance->value); }
  // Refreshes the form before counting its graphics states, and takes a form without resources as
  // having none.
  int64_t StateCount(const CPDFAnnot& a) {
    a.appearance->Refresh();
    return a.appearance->resources ? a.appearance->resources->extGStates.Count() : 0;
  }

  kltest::MemStore mem;
};

TEST_F(AnnotAttachmentTest, IconAppearanceFromName) {
  struct Case {
    const char* name;
    int32_t icon;
    int64_t width, height;
  };
  // Only a name object with the exact spelling picks another icon. The string (Paperclip), the
  // lower-case /tag and a missing name all fall back to icon 0, the same as /PushPin, while 3 0 R
  // is followed to the name /Tag. Width and height are the size of the icon's own box, not of the
  // annotation.
  const Case cases[] = {
      {"/Name /Paperclip", CPDFAnnotFileAtt::kPaperclip, 7, 17}, {"/Name (Paperclip)", 0, 14, 20},
      {"/Name /Graph", CPDFAnnotFileAtt::kGraph, 20, 20},       {"/Name 3 0 R", CPDFAnnotFileAtt::kTag, 20, 17},
      {"/Name /PushPin", 0, 14, 20},                            {"/Name /tag", 0, 14, 20},
      {"", 0, 14, 20},
  };
  mem.Add(3, "/Tag");
  // Cases take the numbers from 10 upwards, and the second loop counts the same way, so both must
  // walk the table in the same order.
  int32_t num = 10;
  for (const Case& c : cases) {
    mem.Add(num++, std::string("<< /Subtype /FileAttachment /Rect [100 200 150 260] /C [0 0 1] ") + c.name + " >>");
  }
  mem.Open();
  num = 10;
  for (const Case& c : cases) {
    const int32_t n = num++;
    std::unique_ptr<CPDFAnnotFileAtt> a = Make<CPDFAnnotFileAtt>(n);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->icon, c.icon) << c.name;
    ASSERT_NE(a->appearance, nullptr) << c.name;
    // The colour comes first, then the fixed drawing of the icon: /C [0 0 1] gives the operands 0,
    // 0 and 1 before rg.
    EXPECT_EQ(Content(*a), std::string("0.000000 0.000000 1.000000 rg\r\n") + CPDFAnnotFileAtt::IconDrawing(c.icon))
        << c.name;
    // The box is in fixed-point units, so a Paperclip 7 wide must give 7 * kOne.
    EXPECT_EQ(a->appearance->bbox.x1, c.width * kOne) << c.name;
    EXPECT_EQ(a->appearance->bbox.y1, c.height * kOne) << c.name;
    EXPECT_EQ(StateCount(*a), 0) << c.name;
    // The icon is fitted into the rectangle, which stays; the dictionary names the form only
    // once a change stores it.
    EXPECT_EQ(a->rect.x1, 150 * kOne) << c.name;
    EXPECT_EQ(a->rect.y1, 260 * kOne) << c.name;
    EXPECT_EQ(Stored(n, "AP").tag, PDFOBJ_NULL) << c.name;
    // This is the step that writes /AP into the dictionary; the check just before it found none.
    ASSERT_TRUE(a->StoreDrawnAppearance()) << c.name;
    const CPDFObj ap = Stored(n, "AP");
    ASSERT_EQ(ap.tag, PDFOBJ_DICT) << c.name;
    // The stored /N must refer to the very stream the annotation holds in memory. A second copy
    // would let the two drift apart on later changes.
    EXPECT_EQ(ap.dict->Find("N")->ref.num, a->appearance->value.stream->objNum) << c.name;
    // Storing must not alter the drawing, so the same text is expected as before.
    EXPECT_EQ(Content(*a), std::string("0.000000 0.000000 1.000000 rg\r\n") + CPDFAnnotFileAtt::IconDrawing(c.icon))
        << c.name;
  }
}

TEST_F(AnnotAttachmentTest, TranslucentIconUsesOneStateAndAnOwnAppearanceStays) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f");
  // The opacity becomes the top byte of the colour: 0.7843 * 255 is 199.997, which rounds to 200,
  // or 0xC8.
  mem.Add(10, "<< /Subtype /FileAttachment /Rect [0 0 20 20] /C [1 0 0] /CA 0.7843 /Name /Graph >>");
  mem.Add(11, "<< /Subtype /FileAttachment /Rect [0 0 20 20] /C [1 0 0] /CA 0.5 /AP << /N 2 0 R >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotFileAtt> a = Make<CPDFAnnotFileAtt>(10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->color >> 24, 200u);
  // Opacity cannot be given by a colour operator in PDF, so the drawing names a graphics state
  // after the colour and before the icon.
  EXPECT_EQ(Content(*a), std::string("1.000000 0.000000 0.000000 rg\r\n/gs00 gs\r\n") +
                             CPDFAnnotFileAtt::IconDrawing(CPDFAnnotFileAtt::kGraph));
  EXPECT_EQ(StateCount(*a), 1);
  // DrawnScreen again at the same alpha, the state is reused; opaque, none is named.
  a->SetColor(0xC800FF00);
  EXPECT_EQ(StateCount(*a), 1);
  a->SetColor(0xFF00FF00);
  EXPECT_EQ(Content(*a), std::string("0.000000 1.000000 0.000000 rg\r\n") +
                             CPDFAnnotFileAtt::IconDrawing(CPDFAnnotFileAtt::kGraph));
  EXPECT_EQ(a->color, 0xFF00FF00u);

  std::unique_ptr<CPDFAnnotFileAtt> own = Make<CPDFAnnotFileAtt>(11);
  ASSERT_NE(own, nullptr);
  // The file's own appearance wins over a generated icon, although this annotation has a colour
  // and an opacity too.
  EXPECT_EQ(Content(*own), "0 0 10 10 re f");
}

// The shared part of the export tests: an attachment whose embedded file is object 5.
class AttachmentExportTest : public AnnotAttachmentTest {
 protected:
  // Builds the file specification as object 6 and the annotation as object 10, then opens the
  // store, so a test calls it once and adds any other objects before. The specification has to
  // refer to 5 0 R for the stream to be found.
  std::unique_ptr<CPDFAnnotFileAtt> Attachment(const std::string& annotEntries, const std::string& fileSpec,
                                              const std::string& streamEntries, const std::string& data) {
    mem.AddStream(5, streamEntries, data);
    mem.Add(6, fileSpec);
    mem.Add(10, "<< /Subtype /FileAttachment /Rect [10 20 30.5 40] /C [1 0.5 0] /FS 6 0 R " + annotEntries + " >>");
    mem.Open();
    return Make<CPDFAnnotFileAtt>(10);
  }
};

TEST_F(AttachmentExportTest, ElementCarriesTheCompressedBytesInHex) {
  // The length is given because the last byte is zero; without it the string would end after three
  // bytes.
  const std::string data("\x78\x9C\x03\x00", 4);
  // The name and the stream are given under /Unix alone, which shows that the export does not
  // depend on /F. The annotation's own /F 4 is its flag word, with the print bit set.
  std::unique_ptr<CPDFAnnotFileAtt> a =
      Attachment("/F 4 /Name /Tag /Subj (S) /T (Me) /Contents (Note)",
                 "<< /Type /Filespec /Unix (a&b.txt) /EF << /Unix 5 0 R >> >>", "/Filter /FlateDecode", data);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->file.kind, CPDFFileSpec::kDict);
  PieceStream out;
  ASSERT_EQ(a->ExportXFDF(3, &out), 1);
  const std::string text = out.Text();
  // The component 0.5 gives 127.5, which is written as 7F, so the fraction is dropped. The four
  // bytes become 789C0300, and the ampersand in the file name is escaped.
  const std::string head =
      "<fileattachment page=\"3\" rect=\"10.0000,20.0000,30.5000,40.0000\" flags=\"print\" color=\"#FF7F00\" "
      "file=\"a&amp;b.txt\" icon=\"Tag\" subject=\"S\" title=\"Me\" >\n"
      "<data MODE=\"raw\" encoding=\"hex\" filter=\"FlateDecode\">\n789C0300\n</data>\n"
      "<contents-richtext>";
  // Only the start is compared here; the opening of the rich text body between the two checks is
  // left free.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("<p><span>Note</span></p>\n</body></contents-richtext>\n<popup/>\n</fileattachment>\n"),
            std::string::npos)
      << text;
}

// 200 bytes make 400 digits. The first write takes 252 of them, which is 126 bytes, and the second
// the other 148, which is 74 bytes.
TEST_F(AttachmentExportTest, HexReachesTheStreamInPiecesOf252) {
  std::string data;
  // The products pass 255 and wrap round in the cast, so the data has zero bytes and bytes above
  // 127, not just plain text.
  for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
  std::unique_ptr<CPDFAnnotFileAtt> a =
      Attachment("", "<< /F (x.bin) /EF << /F 5 0 R >> >>", "/Filter /FlateDecode", data);
  ASSERT_NE(a, nullptr);
  PieceStream out;
  ASSERT_EQ(a->ExportXFDF(0, &out), 1);
  const std::string hex = Hex(data);
  const std::string text = out.Text();
  // The digits, on one line of their own, were handed over as 252 and then 148 of them.
  ASSERT_NE(text.find(">\n" + hex + "\n</data>"), std::string::npos) << text;
  std::vector<uint32_t> sizes;
  // Looks for a write of 252 and keeps it with the one that follows; the bound i + 1 stops before
  // reading past the end. If no write has that size, the list stays empty and the comparison below
  // fails.
  for (size_t i = 0; i + 1 < out.pieces.size(); ++i) {
    if (out.pieces[i] == 252) sizes = {out.pieces[i], out.pieces[i + 1]};
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{252, 148}));
  EXPECT_EQ(text.find("icon="), std::string::npos);  // PushPin is not named
  EXPECT_NE(text.find(" file=\"x.bin\" "), std::string::npos);
}

TEST_F(AnnotAttachmentTest, AttachmentsThatCannotBeDescribedExportNothing) {
  const char* cases[] = {
      "/FS 5 0 R",                               // a stream of another filter, given directly
      "/FS << /F (a) /EF << /F 6 0 R >> >>",     // a chain of filters
      "/FS << /F (a) /EF << /F 7 0 R >> >>",     // no filter
      "/FS (a.txt)",                             // a file named only
      "/FS << /F (a) >>",                        // nothing embedded
      "",                                        // no FS
  };
  mem.AddStream(5, "/Filter /ASCIIHexDecode", "41>");
  // An array is refused even when FlateDecode is its only entry.
  mem.AddStream(6, "/Filter [/FlateDecode]", "x");
  mem.AddStream(7, "", "x");
  int32_t num = 10;
  for (const char* c : cases) mem.Add(num++, std::string("<< /Subtype /FileAttachment /Rect [0 0 9 9] ") + c + " >>");
  mem.Open();
  num = 10;
  for (const char* c : cases) {
    std::unique_ptr<CPDFAnnotFileAtt> a = Make<CPDFAnnotFileAtt>(num++);
    ASSERT_NE(a, nullptr) << c;
    CKLStreamMem out;
    EXPECT_EQ(a->ExportXFDF(0, &out), 0) << c;
    // Nothing at all may reach the stream, not even an opening tag, so the refusal has to come
    // before the first write.
    EXPECT_EQ(out.size, 0) << c;
    CPDFDict dict;
    EXPECT_FALSE(a->ExportDict(&dict)) << c;
  }
}

TEST_F(AnnotAttachmentTest, SoundKeepsItsStreamAndSampling) {
  struct Case {
    const char* sound;
    int32_t rate, channels, bits, encoding;
  };
  // The rate is rounded, 22.6 to 23, and is 0 when absent. A channel count of 0 or -2 becomes 1.
  // Bits that are 0 or absent become 8, yet -4 is kept as it is. An encoding that is a string or
  // an unknown name counts as raw.
  const Case cases[] = {
      {"/R 22.6 /C 2 /B 16 /E /Signed", 23, 2, 16, CPDFAnnotSound::kSigned},
      {"/R 8000 /C 0 /B 0 /E /muLaw", 8000, 1, 8, CPDFAnnotSound::kMuLaw},
      {"/C -2 /E /ALaw", 0, 1, 8, CPDFAnnotSound::kALaw},
      {"/E (muLaw) /B -4", 0, 1, -4, CPDFAnnotSound::kRaw},
      {"/E /Other", 0, 1, 8, CPDFAnnotSound::kRaw},
  };
  int32_t num = 10;
  for (const Case& c : cases) {
    // Each case uses two numbers, the annotation and the sound stream after it, which is why both
    // loops step by 2.
    mem.AddStream(num + 1, c.sound, "abcd");
    // The annotation's own C is its colour, not a channel count.
    mem.Add(num, "<< /Subtype /Sound /Rect [0 0 9 9] /C [1 0 0] /Sound " + std::to_string(num + 1) + " 0 R >>");
    num += 2;
  }
  // The /R stands on the annotation itself and there is no sound stream. The rate must stay 0,
  // because sampling values are read from the stream only.
  mem.Add(num, "<< /Subtype /Sound /Rect [0 0 9 9] /R 5 >>");
  mem.Open();
  num = 10;
  for (const Case& c : cases) {
    std::unique_ptr<CPDFAnnotSound> s = Make<CPDFAnnotSound>(num);
    num += 2;
    ASSERT_NE(s, nullptr) << c.sound;
    EXPECT_EQ(s->sound.tag, PDFOBJ_STREAM) << c.sound;
    EXPECT_EQ(s->rate, c.rate) << c.sound;
    EXPECT_EQ(s->channels, c.channels) << c.sound;
    EXPECT_EQ(s->bitsPerSample, c.bits) << c.sound;
    EXPECT_EQ(s->encoding, c.encoding) << c.sound;
    EXPECT_EQ(s->color, 0xFFFF0000u) << c.sound;
    EXPECT_EQ(s->appearance, nullptr) << c.sound;  // nothing generated
  }
  std::unique_ptr<CPDFAnnotSound> bare = Make<CPDFAnnotSound>(num);
  ASSERT_NE(bare, nullptr);
  // Without a stream the annotation is still made, with the default sampling values, and it
  // exports nothing.
  EXPECT_TRUE(bare->sound.IsNull());
  EXPECT_EQ(bare->rate, 0);
  EXPECT_EQ(bare->channels, 1);
  CKLStreamMem out;
  EXPECT_EQ(bare->ExportXFDF(0, &out), 0);
}

TEST_F(AnnotAttachmentTest, PopupKeepsOpenAndParent) {
  // Object 12 does not exist in this store. The popup keeps the reference as written, number and
  // generation, and making it does not depend on the parent being there.
  mem.Add(10, "<< /Subtype /Popup /Rect [0 0 9 9] /Open true /Parent 12 3 R /Contents (x) /T (y) >>");
  // A parent written in place has no object number to keep, so it reads as no parent, the same as
  // after Clear.
  mem.Add(11, "<< /Subtype /Popup /Rect [0 0 9 9] /Parent << /Subtype /Text >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotPopup> p = Make<CPDFAnnotPopup>(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->popupOpen, 1);
  EXPECT_EQ(p->Parent().num, 12);
  EXPECT_EQ(p->Parent().gen, 3);
  // Clearing must reset both parts of the reference; an old generation left beside number 0 would
  // be a half-cleared parent.
  p->Clear();
  EXPECT_EQ(p->popupOpen, 0);
  EXPECT_EQ(p->Parent().num, 0);
  EXPECT_EQ(p->Parent().gen, 0);
  std::unique_ptr<CPDFAnnotPopup> direct = Make<CPDFAnnotPopup>(11);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->popupOpen, 0);
  EXPECT_EQ(direct->Parent().num, 0);
}

// Which classes the factory makes, and which of them answer with their texts.
TEST_F(AnnotAttachmentTest, PassiveAndMediaTypesKeepTheirTextsOrNone) {
  struct Case {
    const char* subtype;
    uint16_t type;
    bool texts;
  };
  // All nine dictionaries carry the same three texts, so a null answer comes from the class and
  // not from missing data.
  const Case cases[] = {
      {"Caret", CPDFAnnot::kCaret, true},          {"RichMedia", CPDFAnnot::kRichMedia, true},
      {"Popup", CPDFAnnot::kPopup, false},         {"Movie", CPDFAnnot::kMovie, false},
      {"Screen", CPDFAnnot::kScreen, false},       {"3D", CPDFAnnot::k3D, false},
      {"PrinterMark", CPDFAnnot::kPrinterMark, false}, {"TrapNet", CPDFAnnot::kTrapNet, false},
      {"Watermark", CPDFAnnot::kWatermark, false},
  };
  int32_t num = 10;
  for (const Case& c : cases) {
    mem.Add(num++, std::string("<< /Subtype /") + c.subtype + " /Rect [0 0 9 9] /Contents (c) /Subj (s) /T (t) >>");
  }
  mem.Open();
  num = 10;
  for (const Case& c : cases) {
    // Made through the base class, because each case yields a different one and the test asks for
    // it afterwards.
    std::unique_ptr<CPDFAnnot> a = Make<CPDFAnnot>(num++);
    ASSERT_NE(a, nullptr) << c.subtype;
    EXPECT_EQ(a->type, c.type) << c.subtype;
    // EXPECT_NE on two booleans means that exactly one holds: the popup is not a passive
    // annotation, and every other case is.
    EXPECT_NE(dynamic_cast<CPDFAnnotPassive*>(a.get()) != nullptr, c.type == CPDFAnnot::kPopup) << c.subtype;
    const CKLBytes* texts[] = {a->GetContents(), a->GetSubject(), a->GetTitle()};
    for (const CKLBytes* t : texts) EXPECT_EQ(t != nullptr, c.texts) << c.subtype;
    // The other classes answer with null, which must not be dereferenced.
    if (c.texts) {
      EXPECT_STREQ(a->GetTitle()->AsText(), "t") << c.subtype;
    }
    CKLStreamMem out;
    EXPECT_EQ(a->ExportXFDF(0, &out), 0) << c.subtype;
    CPDFDict dict;
    EXPECT_FALSE(a->ExportDict(&dict)) << c.subtype;
  }
}

TEST_F(AnnotAttachmentTest, MovieAnd3DKeepTheirMedia) {
  // Here the movie dictionary is written in place and its /F is a plain string; the file
  // specification is expected to stay unloaded with an empty name. Object 11 reaches its movie by
  // reference, with a full specification dictionary, and there the name is read.
  mem.Add(10, "<< /Subtype /Movie /Rect [0 0 9 9] /Movie << /F (clip.avi) >> >>");
  mem.Add(11, "<< /Subtype /Movie /Rect [0 0 9 9] /Movie 12 0 R >>");
  mem.Add(12, "<< /F << /Type /Filespec /F (clip.mov) >> >>");
  mem.AddStream(13, "/Type /3D /Subtype /U3D", "u3d");
  mem.Add(14, "<< /Subtype /3D /Rect [0 0 9 9] /3DD 13 0 R >>");
  // The stream may be named directly, as in object 14, or through a 3DRef dictionary as here.
  // Object 16 has such a dictionary without a stream in it.
  mem.Add(15, "<< /Subtype /3D /Rect [0 0 9 9] /3DD << /Type /3DRef /3DD 13 0 R >> >>");
  mem.Add(16, "<< /Subtype /3D /Rect [0 0 9 9] /3DD << /Type /3DRef >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotMovie> bare = Make<CPDFAnnotMovie>(10);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->movieFile.kind, CPDFFileSpec::kNotLoaded);
  EXPECT_EQ(bare->movieFile.fileName.length, 0);
  std::unique_ptr<CPDFAnnotMovie> movie = Make<CPDFAnnotMovie>(11);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->movieFile.kind, CPDFFileSpec::kDict);
  EXPECT_STREQ(movie->movieFile.fileName.AsText(), "clip.mov");
  movie->Clear();
  EXPECT_EQ(movie->movieFile.fileName.length, 0);

  // Both forms must lead to the same stream, object 13, and not to the dictionary in between.
  for (int32_t num : {14, 15}) {
    std::unique_ptr<CPDFAnnot3D> a = Make<CPDFAnnot3D>(num);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->stream3D.tag, PDFOBJ_STREAM) << num;
    EXPECT_EQ(a->stream3D.stream->objNum, 13) << num;
    EXPECT_EQ(kltest::DecodedStream(mem.store, a->stream3D), "u3d") << num;
  }
  // A reference dictionary that names no stream leaves a null object, and the annotation itself is
  // still made.
  EXPECT_TRUE(Make<CPDFAnnot3D>(16)->stream3D.IsNull());
}

TEST_F(AnnotAttachmentTest, RichMediaReadsConfigurationsAndInstances) {
  mem.Add(10, "<< /Subtype /RichMedia /Rect [0 0 9 9] /RichMediaContent 11 0 R "
              "/RichMediaSettings << /Activation << /Configuration 21 0 R >> >> >>");
  // The number 5 and the string (x) are not configurations and are passed over, as is the 7 among
  // the instances below. Two instances from object 20 and one from object 21 make three, in that
  // order, in a single list.
  mem.Add(11, "<< /Assets << /Names [(a.swf) 30 0 R] >> /Configurations [20 0 R 21 0 R 5 (x)] >>");
  mem.Add(20, "<< /Subtype /Flash /Instances [<< /Asset 30 0 R /Params << /FlashVars (k=v) >> >> 7 "
              "<< /Params << /FlashVars 31 0 R >> >>] >>");
  mem.Add(21, "<< /Subtype /Video /Instances [<< /Asset 30 0 R >>] >>");
  mem.Add(30, "<< /Type /Filespec /F (a.swf) >>");
  // Decoded longer than the cut: only its first bytes are kept.
  const std::string vars = std::string(CPDFAnnotRichmedia::kMaxFlashVars, 'v') + "tail";
  mem.AddStream(31, "", vars);
  // This one has configurations but no assets, and the next has assets but an empty list of
  // configurations. Neither may yield an instance.
  mem.Add(40, "<< /Subtype /RichMedia /Rect [0 0 9 9] /RichMediaContent << /Configurations [20 0 R] >> >>");
  mem.Add(41, "<< /Subtype /RichMedia /Rect [0 0 9 9] /RichMediaContent << /Assets << >> /Configurations [] >> >>");
  mem.Open();
  std::unique_ptr<CPDFAnnotRichmedia> r = Make<CPDFAnnotRichmedia>(10);
  ASSERT_NE(r, nullptr);
  // The activation names object 21, the second entry in the list of configurations, so the index
  // from 0 is 1.
  EXPECT_EQ(r->activeConfiguration, 1);
  EXPECT_EQ(r->assets.entries.Count(), 1);
  ASSERT_EQ(r->instances.Count(), 3);
  EXPECT_EQ(r->instances[0].subtype, CPDFRichMediaInstance::kFlash);
  EXPECT_STREQ(r->instances[0].asset->fileName.AsText(), "a.swf");
  // The first instance holds its variables as a string and the second as a stream; both end up in
  // the same field.
  EXPECT_STREQ(r->instances[0].flashVars.AsText(), "k=v");
  EXPECT_EQ(r->instances[1].subtype, CPDFRichMediaInstance::kFlash);
  EXPECT_EQ(r->instances[1].asset->kind, CPDFFileSpec::kNotLoaded);  // no Asset: an empty record
  EXPECT_EQ(r->instances[1].flashVars.length, CPDFAnnotRichmedia::kMaxFlashVars);
  EXPECT_EQ(r->instances[1].flashVars.data[r->instances[1].flashVars.length - 1], 'v');
  EXPECT_EQ(r->instances[2].subtype, CPDFRichMediaInstance::kVideo);
  EXPECT_EQ(r->instances[2].flashVars.length, 0);
  // Clear has to drop the index along with the instances, or it would point into an empty list.
  r->Clear();
  EXPECT_EQ(r->instances.Count(), 0);
  EXPECT_EQ(r->activeConfiguration, 0);

  for (int32_t num : {40, 41}) {
    std::unique_ptr<CPDFAnnotRichmedia> none = Make<CPDFAnnotRichmedia>(num);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->instances.Count(), 0) << num;
    EXPECT_EQ(none->activeConfiguration, 0) << num;
  }
}

// One configuration listed many times over, its instances all naming one large FlashVars stream:
// what is read and copied stays within the bounds.
TEST_F(AnnotAttachmentTest, RichMediaReadsABoundedNumberOfEntries) {
  std::string instances, configurations;
  // 100 listings of one configuration with 100 instances would give 10,000 instances, although the
  // file itself stays small.
  for (int i = 0; i < 100; ++i) instances += "<< /Params << /FlashVars 12 0 R >> >> ";
  for (int i = 0; i < 100; ++i) configurations += "11 0 R ";
  mem.Add(10, "<< /Subtype /RichMedia /Rect [0 0 9 9] /RichMediaContent << /Assets << >> /Configurations [" +
                  configurations + "] >> >>");
  mem.Add(11, "<< /Subtype /Sound /Instances [" + instances + "] >>");
  mem.AddStream(12, "", std::string(CPDFAnnotRichmedia::kMaxFlashVars, 'f'));
  mem.Open();
  std::unique_ptr<CPDFAnnotRichmedia> r = Make<CPDFAnnotRichmedia>(10);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(r->instances.Count(), kl_limits::kMaxRichMediaEntries);
  // The lower bound shows that the limit ended the reading. An annotation that gave up early would
  // pass the upper bound alone.
  EXPECT_GT(r->instances.Count(), kl_limits::kMaxRichMediaEntries * 9 / 10);
  int64_t bytes = 0, full = 0;
  for (const CPDFRichMediaInstance& i : r->instances) {
    bytes += i.flashVars.length;
    // The comparison adds 1 for each instance whose variables have the full length.
    full += i.flashVars.length == CPDFAnnotRichmedia::kMaxFlashVars;
  }
  // The total must meet its bound exactly. With the count of full copies below, this shows that
  // the budget is spent on whole texts as long as it lasts, not shared out in small parts among
  // all instances.
  EXPECT_EQ(bytes, kl_limits::kMaxRichMediaFlashVars);
  EXPECT_EQ(full, kl_limits::kMaxRichMediaFlashVars / CPDFAnnotRichmedia::kMaxFlashVars);
}

// The two lists run in parallel: the same index gives one fill as a line of text and as an event
// with its colour and opacity.
struct DrawnScreen {
  std::vector<std::string> fills;
  std::vector<kltest::TraceEvent> events;
};

// Draws the annotation alone onto a recording target, without a callback unless one is given. The
// matrix is the identity, so the recorded coordinates are those of the annotation's rectangle on
// the page.
DrawnScreen DrawScreen(CPDFAnnot* a, CPDFAnnotDrawRect::PreDraw callback = nullptr) {
  kltest::RecordingTarget target;
  target.ResetStates(&target);
  CPDFAnnotDrawRect rect;
  a->GetRect(&rect.rect);
  rect.callback = callback;
  a->Draw(&target, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, &rect);
  DrawnScreen out;
  for (const kltest::TraceEvent& e : target.events) {
    // Other events are dropped, so the tests can count fills and refer to them by index.
    if (e.kind != "fill") continue;
    out.fills.push_back(kltest::RecordingTarget::Line(e));
    out.events.push_back(e);
  }
  return out;
}

TEST_F(AnnotAttachmentTest, RenditionScreenIsMarkedEvenWhenHidden) {
  mem.AddStream(2, "/Subtype /Form /BBox [0 0 1 1]", "0 0 1 1 re f");
  mem.Add(3, "<< /S /Rendition /OP 0 >>");
  // Flag value 2 is the hidden bit. Objects 10 and 11 are both hidden and differ only in their
  // action; 12 and 13 are visible, with and without an appearance.
  mem.Add(10, "<< /Subtype /Screen /Rect [1 2 3 4] /F 2 /AP << /N 2 0 R >> /A 3 0 R >>");
  mem.Add(11, "<< /Subtype /Screen /Rect [1 2 3 4] /F 2 /AP << /N 2 0 R >> /A << /S /GoTo /D [1 0 R /Fit] >> >>");
  mem.Add(12, "<< /Subtype /Screen /Rect [1 2 3 4] /AP << /N 2 0 R >> /A 3 0 R >>");
  mem.Add(13, "<< /Subtype /Screen /Rect [1 2 3 4] /A 3 0 R >>");
  mem.Open();
  // The four corners of /Rect [1 2 3 4], so the mark covers the rectangle and not the 1 by 1 box
  // of the appearance.
  const std::string mark = "fill nz [1,4 1,2 3,2 3,4]";
  std::unique_ptr<CPDFAnnotScreen> hidden = Make<CPDFAnnotScreen>(10);
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(hidden->action, nullptr);
  DrawnScreen d = DrawScreen(hidden.get());
  // Exactly one fill: the mark is drawn, while the appearance of the hidden annotation is not.
  ASSERT_EQ(d.fills, (std::vector<std::string>{mark}));
  EXPECT_EQ(d.events[0].color, (std::vector<int>{0x00, 0x40, 0xFF}));
  EXPECT_EQ(d.events[0].alpha, 0x20);
  // The callback changes both the colour and the opacity of the mark, here from 0x20 to 0x80, and
  // the one used below stops it from being drawn.
  d = DrawScreen(hidden.get(), &kltest::Green);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].color, (std::vector<int>{0x00, 0xFF, 0x00}));
  EXPECT_EQ(d.events[0].alpha, 0x80);
  EXPECT_TRUE(DrawScreen(hidden.get(), &kltest::Suppress).fills.empty());

  EXPECT_TRUE(DrawScreen(Make<CPDFAnnotScreen>(11).get()).fills.empty());  // hidden, GoTo
  d = DrawScreen(Make<CPDFAnnotScreen>(12).get());                          // appearance, then the mark
  // The count is asserted first, because the mark is then read at index 1, after the fill of the
  // appearance.
  ASSERT_EQ(d.fills.size(), 2u);
  EXPECT_EQ(d.fills[1], mark);
  // A visible screen without an appearance still gets the mark, and nothing else.
  EXPECT_EQ(DrawScreen(Make<CPDFAnnotScreen>(13).get()).fills, (std::vector<std::string>{mark}));

  // The mark depends on the rendition action, so once Clear has removed it, drawing must leave no
  // fill.
  hidden->Clear();
  EXPECT_EQ(hidden->action, nullptr);
  EXPECT_TRUE(DrawScreen(hidden.get()).fills.empty());
}

}  // namespace
