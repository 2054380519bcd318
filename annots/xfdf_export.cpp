/*
 * Turns an annotation into an XFDF element on a stream. ExportXFDFElement passes one writer
 * through the head, the caller's own attributes, subject and title, contents and popup, and the
 * end tag; the order matters because the start tag stays open until WriteXFDFTagEnd. Numbers,
 * flags and short texts are formatted in the writer's shared scratch, so each must be written
 * before the next is formatted. A short write clears ok, later writes do nothing, and
 * WriteXFDFClose reports the outcome.
 */
#include "annots/xfdf_export.h"

#include <cstring>

#include "annots/annot.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "platform/number_format.h"

namespace {

// Indexed by bit number, so the order is fixed. The names take 80 bytes; nine commas and the NUL
// make up the 90 that KLXFDFFlags may need.
constexpr const char* kFlagNames[] = {
    "invisible", "hidden", "print", "nozoom", "norotate",
    "noview", "readonly", "locked", "togglenoview", "lockedcontents",
};

// The contents are cut at this many bytes of XML; the buffer has a few spare bytes for the
// character that crosses the limit.
constexpr int32_t kRichTextLimit = 262140;
constexpr size_t kRichTextBuffer = 262144 + 8;

constexpr char kRichTextStart[] =
    "<contents-richtext><body xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Tavrel:1.0\" "
    "xfa:spec=\"2.0.2\">";

// Appends "%.4f" of `value` at `p`; returns the end.
char* PutDecimal(char* p, char* end, float value) {
  const int n = KLFormatFixed(p, static_cast<size_t>(end - p), value, 4);
  return n > 0 ? p + n : p;
}

}  // namespace

// A comma follows each name and the NUL then replaces the last one: flags 0x6 build
// "hidden,print," and return "hidden,print" with length 12.
int32_t KLXFDFFlags(uint16_t flags, char* out) {
  int32_t n = 0;
  for (int bit = 0; bit < 10; ++bit) {
    if (!(flags & (1u << bit))) continue;
    const size_t len = std::strlen(kFlagNames[bit]);
    std::memcpy(out + n, kFlagNames[bit], len);
    n += static_cast<int32_t>(len);
    out[n++] = ',';
  }
  if (n > 0) --n;  // the last comma
  out[n] = 0;
  return n;
}

int32_t KLPDFTextToXML(const CKLBytes* text, char* out, int32_t n) {
  CPDFStrUTF16 utf16;
  utf16.SetPDFString(text);
  if (!utf16.text || n < 2) {
    out[0] = 0;
    return 0;
  }
  // A result of n - 1 or more tells the caller that the limit was reached; PathName refuses such a
  // name.
  return KLUTF16ToXML(utf16.text, out, n - 1);
}

void CKLXFDFWriter::Write(const char* data, int32_t length) {
  // An empty piece leaves ok as it is, and a null stream, which starts with ok false, is not
  // dereferenced.
  if (!ok || length <= 0) return;
  ok = out->Write(out, data, static_cast<uint32_t>(length)) == static_cast<uint32_t>(length);
}

void CKLXFDFWriter::Write(const char* text) { Write(text, static_cast<int32_t>(std::strlen(text))); }

// The value goes out as it stands, so it must already be escaped for XML.
void CKLXFDFWriter::Attribute(const char* name, const char* value) {
  Write(name);
  Write("=\"", 2);
  Write(value);
  Write("\" ", 2);
}

void CKLXFDFWriter::Position(int32_t pageNumber, const CKLRect& rect) {
  char* p = scratch;
  char* const end = scratch + sizeof(scratch);
  std::memcpy(p, "page=\"", 6);
  p += 6;
  const int n = KLFormatInt(p, static_cast<size_t>(end - p), pageNumber);
  p += n > 0 ? n : 0;
  std::memcpy(p, "\" rect=\"", 8);
  p += 8;
  const CKLFixed sides[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = ',';
    // Holding back 3 bytes keeps room for the closing quote and blank.
    p = PutDecimal(p, end - 3, CKLFixed::ToFloat(sides[i]));
  }
  *p++ = '"';
  *p++ = ' ';
  Write(scratch, static_cast<int32_t>(p - scratch));
}

void CKLXFDFWriter::Flags(uint16_t flags) {
  KLXFDFFlags(flags, scratch);
  Attribute("flags", scratch);
}

void CKLXFDFWriter::Opacity(uint8_t alpha) {
  // 0xFE and 0xFF both count as opaque; alpha 128 gives "0.501961".
  if (alpha >= 0xFE) return;
  KLFormatFixed(scratch, sizeof(scratch), alpha / 255.0, 6);
  Attribute("opacity", scratch);
}

void CKLXFDFWriter::Color(const char* name, uint32_t argb) {
  static const char kHex[] = "0123456789ABCDEF";
  char value[8];
  value[0] = '#';
  // The shift runs from 20 down to 0, highest digit first: 0x80FF8000 gives "#FF8000", its top
  // byte being left to Opacity.
  for (int i = 0; i < 6; ++i) value[1 + i] = kHex[(argb >> (20 - 4 * i)) & 0xF];
  value[7] = 0;
  Attribute(name, value);
}

void CKLXFDFWriter::Decimal(const char* name, float value) {
  *PutDecimal(scratch, scratch + sizeof(scratch), value) = 0;
  Attribute(name, scratch);
}

int32_t CKLXFDFWriter::FormatPair(float x, float y) {
  // The first number is held to half the scratch so that the comma and the second still fit: 1.5
  // and 2 give "1.5000,2.0000", length 13.
  char* p = PutDecimal(scratch, scratch + sizeof(scratch) / 2, x);
  *p++ = ',';
  p = PutDecimal(p, scratch + sizeof(scratch), y);
  *p = 0;
  return static_cast<int32_t>(p - scratch);
}

void CKLXFDFWriter::Point(const char* name, float x, float y) {
  FormatPair(x, y);
  Attribute(name, scratch);
}

void CKLXFDFWriter::Coordinates(float x, float y) { Write(scratch, FormatPair(x, y)); }

void CKLXFDFWriter::TextAttribute(const char* name, const CKLBytes* text) {
  if (!text || text->IsZero()) return;
  // The scratch is 7 bytes larger than the limit, as the conversion requires. Undecodable text
  // still gives the attribute, with an empty value.
  KLPDFTextToXML(text, scratch, kTextLimit);
  Attribute(name, scratch);
}

void CPDFAnnot::WriteXFDFSubjectTitle(CKLXFDFWriter& w) const {
  w.TextAttribute("subject", GetSubject());
  w.TextAttribute("title", GetTitle());
}

void CPDFAnnot::WriteXFDFPopup(int32_t pageNumber, CKLXFDFWriter& w) const {
  const CKLBytes* text = GetContents();
  // Without contents the popup is left out too, even when one is attached.
  if (!text || text->IsZero()) return;
  // Converted before anything is written, so that without the buffer no part of it appears.
  char* richText = static_cast<char*>(KLAlloc(kRichTextBuffer));
  if (!richText) {
    // Makes WriteXFDFClose return 0, so an element lacking its contents is not reported as
    // complete.
    w.ok = false;
    return;
  }
  const int32_t length = KLPDFTextToXML(text, richText, kRichTextLimit);
  w.Write(kRichTextStart, sizeof(kRichTextStart) - 1);
  w.Write("<p><span>", 9);
  w.Write(richText, length);
  KLFree(richText);
  w.Write("</span></p>\n", 12);
  w.Write("</body></contents-richtext>\n", 28);
  if (!popup) {
    w.Write("<popup/>\n", 9);
    return;
  }
  w.Write("<popup ", 7);
  w.Flags(popup->flags);
  if (popup->popupOpen) {
    w.Write("open=\"yes\" ", 11);
  } else {
    w.Write("open=\"no\" ", 10);
  }
  w.Position(pageNumber, popup->rect);
  w.Write("/>\n", 3);
}

void CPDFAnnot::WriteXFDFHead(CKLXFDFWriter& w, const char* element, int32_t pageNumber, uint32_t argb) const {
  w.Write("<", 1);
  w.Write(element);
  w.Write(" ", 1);
  w.Position(pageNumber, rect);
  w.Flags(flags);
  w.Opacity(static_cast<uint8_t>(argb >> 24));
  w.Color("color", argb);
}

void CPDFAnnot::WriteXFDFTagEnd(CKLXFDFWriter& w) const {
  WriteXFDFSubjectTitle(w);
  w.Write(">\n", 2);
}

int32_t CPDFAnnot::WriteXFDFClose(CKLXFDFWriter& w, const char* element, int32_t pageNumber) const {
  WriteXFDFPopup(pageNumber, w);
  w.Write("</", 2);
  w.Write(element);
  w.Write(">\n", 2);
  return w.ok ? 1 : 0;
}

int32_t CPDFAnnot::WriteXFDFTail(CKLXFDFWriter& w, const char* element, int32_t pageNumber) const {
  WriteXFDFTagEnd(w);
  return WriteXFDFClose(w, element, pageNumber);
}

int32_t CPDFAnnot::ExportXFDFElement(const char* element, int32_t pageNumber, CKLStream* out,
                                     const char* ownAttributes) const {
  CKLXFDFWriter w(out);
  WriteXFDFHead(w, element, pageNumber, color);
  // These need a blank at their end, since the subject attribute may follow directly.
  if (ownAttributes) w.Write(ownAttributes);
  return WriteXFDFTail(w, element, pageNumber);
}
