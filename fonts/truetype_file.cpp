/*
 * Loads one TrueType face from a stream into tables in memory, then answers for its glyphs: number
 * by character code, width, box, and which ones a subset needs. Load reads the tables in an order
 * that its later steps rely on, with Find and ReadAt beneath the readers. The tables object is the
 * shared state: Free leaves it null, after which the lookups find no glyph and Load fails until
 * Reset. Outlines are not kept but read from the source stream on demand, so the stream must
 * outlive calls for boxes and components.
 */
#include "fonts/truetype_file.h"

#include <cstring>
#include <new>

#include "core/big_endian.h"
#include "core/stream.h"

namespace {

// Tables that an embedded font never carries: dropped from the directory as it is read.
constexpr uint32_t kDropped[] = {KLTag("EBDT"), KLTag("EBLC"), KLTag("EBSC"), KLTag("DSIG"),
                                 KLTag("JSTF"), KLTag("BASE"), KLTag("GDEF"), KLTag("GPOS"),
                                 KLTag("GSUB"), KLTag("PCLT")};

int16_t I16(const uint8_t* p) { return static_cast<int16_t>(KLBigEndian16(p)); }

// The `needle` inside the first `n` bytes of `text`.
bool Contains(const char* text, int32_t n, const char* needle) {
  const int32_t k = static_cast<int32_t>(std::strlen(needle));
  for (int32_t i = 0; i + k <= n; ++i)
    if (std::memcmp(text + i, needle, static_cast<size_t>(k)) == 0) return true;
  return false;
}

}  // namespace

CKLTrueTypeFile::CKLTrueTypeFile() { Init(); }

// Free has to come first: Init overwrites the tables pointer without deleting what it held.
void CKLTrueTypeFile::Reset() {
  Free();
  Init();
}

void CKLTrueTypeFile::Init() {
  std::memset(fontName, 0, sizeof fontName);
  ascent = descent = winAscent = winDescent = lineGap = vertAscent = vertDescent = spareWidth = 0;
  std::memset(fontBox, 0, sizeof fontBox);
  stemWidth = 0;
  missingWidth = xHeight = capHeight = 0;
  flags = 32;
  // A failed allocation leaves tables null instead of throwing; Load then returns kReadFailed.
  tables = new (std::nothrow) CKLTrueTypeTables();
}

void CKLTrueTypeFile::Free() {
  delete tables;
  tables = nullptr;
}

// Converts font units to thousandths of the em, cut toward zero: with 2048 units per em, 1434
// gives 700 and -434 gives -211. The product is taken in 64 bits so that it cannot overflow.
// Before head is read the divisor may be 0, and the result is then 0.
int32_t CKLTrueTypeFile::Scale(int32_t v) const {
  const int32_t upem = tables ? tables->head.unitsPerEm : 0;
  return upem ? static_cast<int32_t>(int64_t{v} * 1000 / upem) : 0;
}

// True only when all n bytes were read. The output is zeroed first, so after a short or failed
// read the rest is 0, which callers that ignore the result depend on. With n of 0 or less nothing
// is touched and the answer is true.
bool CKLTrueTypeFile::ReadAt(int64_t at, void* out, int64_t n) const {
  if (n <= 0) return true;
  std::memset(out, 0, static_cast<size_t>(n));
  CKLStream* s = tables ? tables->source : nullptr;
  if (!s || at < 0 || at >= tables->sourceSize) return false;
  const int64_t avail = tables->sourceSize - at < n ? tables->sourceSize - at : n;
  s->Seek(s, CKLStream::kSeekSet, at);
  int64_t got = 0;
  while (got < avail) {
    // The stream's Read takes a 32-bit count, so a large read goes in pieces of at most 1 GiB.
    const int64_t want = avail - got < (int64_t{1} << 30) ? avail - got : (int64_t{1} << 30);
    const uint32_t r = s->Read(s, static_cast<uint8_t*>(out) + got, static_cast<uint32_t>(want));
    if (r == 0) break;
    got += r;
  }
  return got == n;
}

// Needs tables to be non-null. The first record with the tag decides: when it reaches past the end
// of the file, a later one with the same tag is not tried.
const CKLFontDirectory::TableRecord* CKLTrueTypeFile::Find(uint32_t tag) const {
  for (const CKLFontDirectory::TableRecord& r : tables->directory) {
    // A table that does not lie inside the file counts as missing.
    if (r.tag == tag) return int64_t{r.offset} + r.length <= tables->sourceSize ? &r : nullptr;
  }
  return nullptr;
}

int32_t CKLTrueTypeFile::Load(CKLStream* stream, int64_t offset) {
  if (!tables || !stream) return kReadFailed;
  CKLTrueTypeTables& t = *tables;
  t.source = stream;
  t.sourceSize = stream->GetSize(stream);
  if (offset < 0 || offset > t.sourceSize) return kReadFailed;

  // Offset table and directory, without the tables never embedded.
  CKLFontDirectory reader;
  const int32_t dir = reader.ReadFace(stream, offset, kMaxTables, &t.offsetTable, &t.directory);
  if (dir == 2) return kUnsupported;
  if (dir != 0) return kReadFailed;
  // Walks backwards so that removing a record does not shift one still to be tested. The break
  // matters too: after the removal, index i names another record or none. numTables is lowered
  // along with the directory to keep the two in step.
  for (int64_t i = t.directory.Count() - 1; i >= 0; --i) {
    for (uint32_t tag : kDropped) {
      if (t.directory[i].tag == tag) {
        t.directory.RemoveAt(i);
        --t.offsetTable.numTables;
        break;
      }
    }
  }

  // head
  const CKLFontDirectory::TableRecord* r = Find(KLTag("head"));
  if (!r) return kMissingTable;
  uint8_t b[54];
  if (!ReadAt(r->offset, b, 54)) return kReadFailed;
  CKLTrueTypeHead& h = t.head;
  std::memcpy(h.version, b, 4);
  h.fontRevision = KLReadBE32(b + 4);
  h.checkSumAdjustment = KLReadBE32(b + 8);
  h.magicNumber = KLReadBE32(b + 12);
  h.flags = KLBigEndian16(b + 16);
  // Has to be stored before the first call of Scale, which divides by it.
  h.unitsPerEm = KLBigEndian16(b + 18);
  std::memcpy(h.created, b + 20, 8);
  std::memcpy(h.modified, b + 28, 8);
  h.xMin = I16(b + 36);
  h.yMin = I16(b + 38);
  h.xMax = I16(b + 40);
  h.yMax = I16(b + 42);
  h.macStyle = KLBigEndian16(b + 44);
  h.lowestRecPPEM = KLBigEndian16(b + 46);
  h.fontDirectionHint = I16(b + 48);
  h.indexToLocFormat = I16(b + 50);
  h.glyphDataFormat = I16(b + 52);
  // Every size is scaled by unitsPerEm: without one the font cannot be described.
  if (h.unitsPerEm == 0) return kUnsupported;
  fontBox[0] = static_cast<float>(Scale(h.xMin));
  fontBox[1] = static_cast<float>(Scale(h.yMin));
  fontBox[2] = static_cast<float>(Scale(h.xMax));
  fontBox[3] = static_cast<float>(Scale(h.yMax));

  // maxp
  if (!(r = Find(KLTag("maxp")))) return kMissingTable;
  if (!ReadAt(int64_t{r->offset} + 4, b, 2)) return kReadFailed;
  // Sizes the hmtx, loca and used arrays, so maxp is read before them.
  t.numGlyphs = KLBigEndian16(b);

  // hhea
  if (!(r = Find(KLTag("hhea")))) return kMissingTable;
  if (!ReadAt(r->offset, b, 36)) return kReadFailed;
  ascent = static_cast<int16_t>(Scale(I16(b + 4)));
  descent = static_cast<int16_t>(Scale(I16(b + 6)));
  // A negative line gap is taken as none.
  lineGap = static_cast<int16_t>(I16(b + 8) < 0 ? 0 : Scale(I16(b + 8)));
  t.numberOfHMetrics = KLBigEndian16(b + 34);

  // cmap
  if (!(r = Find(KLTag("cmap")))) return kMissingTable;
  if (const int32_t code = ReadCmap(*r)) return code;

  // hmtx
  if (!(r = Find(KLTag("hmtx")))) return kMissingTable;
  if (const int32_t code = ReadMetrics(*r, t.numberOfHMetrics, &t.hmtx)) return code;

  // loca: not fatal
  if ((r = Find(KLTag("loca"))) && t.loca.Resize(int64_t{t.numGlyphs} + 1) &&
      t.used.Resize(t.numGlyphs)) {
    // Glyph 0 counts as used from the start, whatever text is shaped later.
    if (t.numGlyphs > 0) t.used[0] = 1;
    // One offset more than there are glyphs: the data of glyph i runs from entry i to entry i + 1,
    // and the last glyph needs an end as well.
    const int64_t n = int64_t{t.numGlyphs} + 1;
    const int64_t size = h.indexToLocFormat ? 4 : 2;
    CKLArray<uint8_t> raw;
    if (raw.Resize(n * size)) {
      ReadAt(r->offset, raw.Data(), n * size);
      // Entries of the short format are kept as stored, in units of two bytes; GlyphData does the
      // doubling.
      for (int64_t i = 0; i < n; ++i)
        t.loca[i] =
            size == 4 ? KLReadBE32(raw.Data() + 4 * i) : KLBigEndian16(raw.Data() + 2 * i);
    }
  } else {
    t.loca.Clear();
    t.used.Clear();
  }

  // name
  if (!(r = Find(KLTag("name")))) return kMissingTable;
  if (const int32_t code = ReadName(*r)) return code;

  ReadOs2();
  ReadVertical();

  if ((r = Find(KLTag("glyf")))) {
    // Position and length must be set before the boxes are asked for, since GlyphData refuses
    // every glyph while glyf is 0. The cmap and loca tables are needed by then too.
    t.glyf = r->offset;
    t.glyfLength = r->length;
    float box[4];
    // Code 72 is 'H' and 120 is 'x'; the top edges of their boxes serve as capital height and
    // x-height. A font without such a glyph gets 0.
    GlyphBox(GlyphFromCode(72), box);
    capHeight = static_cast<uint16_t>(static_cast<int32_t>(box[3]));
    GlyphBox(GlyphFromCode(120), box);
    xHeight = static_cast<uint16_t>(static_cast<int32_t>(box[3]));
  }

  // The scaled advance of glyph 0: 1024 units of 2048 per em give 500. The product fits 32 bits
  // even for an advance of 65535.
  missingWidth = t.hmtx.Empty() ? 0 : static_cast<uint16_t>(uint32_t{t.hmtx[0].advance} * 1000u / h.unitsPerEm);
  return kOk;
}

// Serves both hmtx and vmtx. The first longCount glyphs have an advance and a bearing, the rest
// only a bearing and the last advance read. With 5 glyphs and a longCount of 3, 3 pairs and 2
// bearings take 16 bytes, and glyphs 3 and 4 repeat the advance of glyph 2. A longCount above the
// glyph count is cut to it.
int32_t CKLTrueTypeFile::ReadMetrics(const CKLFontDirectory::TableRecord& r, uint16_t longCount,
                                     CKLArray<CKLTrueTypeMetric>* out) {
  const int64_t glyphs = tables->numGlyphs;
  const int64_t pairs = longCount < glyphs ? longCount : glyphs;
  const int64_t bytes = 4 * pairs + 2 * (glyphs - pairs);
  CKLArray<uint8_t> raw;
  if (!out->Resize(glyphs) || !raw.Resize(bytes)) return kReadFailed;
  // Short reads are not detected: beyond the file the values are 0.
  ReadAt(r.offset, raw.Data(), bytes);
  uint16_t last = 0;
  for (int64_t i = 0; i < pairs; ++i) {
    last = KLBigEndian16(raw.Data() + 4 * i);
    (*out)[i] = CKLTrueTypeMetric{last, I16(raw.Data() + 4 * i + 2)};
  }
  for (int64_t i = pairs; i < glyphs; ++i) (*out)[i] = CKLTrueTypeMetric{last, I16(raw.Data() + 4 * pairs + 2 * (i - pairs))};
  return kOk;
}

// Picks the subtables by platform, encoding and format, and only then reads them. Needs a format 4
// or format 0 map; a font that has format 12 alone is unsupported.
int32_t CKLTrueTypeFile::ReadCmap(const CKLFontDirectory::TableRecord& r) {
  uint8_t b[8];
  if (!ReadAt(r.offset, b, 4)) return kReadFailed;
  if (KLBigEndian16(b) != 0) return kUnsupported;
  const uint32_t count = KLBigEndian16(b + 2);
  if (count == 0) return kUnsupported;
  int64_t format4 = -1, format12 = -1, format0 = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadAt(int64_t{r.offset} + 4 + 8 * int64_t{i}, b, 8)) return kReadFailed;
    const uint16_t platform = KLBigEndian16(b), encoding = KLBigEndian16(b + 2);
    // Subtable offsets count from the start of the cmap table, not of the file.
    const int64_t at = int64_t{r.offset} + KLReadBE32(b + 4);
    uint8_t f[2];
    // A record that points outside the file is passed over, so that one bad entry does not cost
    // the font its other maps.
    if (!ReadAt(at, f, 2)) continue;
    const uint16_t format = KLBigEndian16(f);
    if (platform == 3 && encoding == 1 && format == 4) format4 = at;
    if (platform == 3 && encoding == 10 && format == 12) format12 = at;
    if (platform == 1 && encoding == 0 && format == 0) format0 = at;
  }
  int32_t code;
  if (format4 >= 0) {
    code = ReadFormat4(format4);
  } else if (format0 >= 0) {
    code = ReadFormat0(format0);
  } else {
    return kUnsupported;
  }
  // Format 12 is an addition for GlyphFromCode32: if it cannot be read, the font still loads.
  if (code == kOk && format12 >= 0) ReadFormat12(format12, int64_t{r.offset} + r.length);
  return code;
}

int32_t CKLTrueTypeFile::ReadFormat4(int64_t at) {
  CKLTrueTypeCmap& c = tables->cmap;
  uint8_t b[14];
  if (!ReadAt(at, b, 14)) return kReadFailed;
  c.format = KLBigEndian16(b);
  if (c.format != 4) return kUnsupported;
  c.length = KLBigEndian16(b + 2);
  c.language = KLBigEndian16(b + 4);
  c.segCountX2 = KLBigEndian16(b + 6);
  c.searchRange = KLBigEndian16(b + 8);
  c.entrySelector = KLBigEndian16(b + 10);
  c.rangeShift = KLBigEndian16(b + 12);
  const int64_t seg = c.segCountX2 / 2;
  CKLArray<uint8_t> raw;
  // Four arrays of 16-bit values with one padding value after the first. For 3 segments that is 26
  // bytes: endCode at 0, the padding at 6, startCode at 8, idDelta at 14 and idRangeOffset at 20.
  const int64_t arrays = 8 * seg + 2;
  if (!raw.Resize(arrays) || !c.endCode.Resize(seg) || !c.startCode.Resize(seg) || !c.idDelta.Resize(seg) ||
      !c.idRangeOffset.Resize(seg))
    return kReadFailed;
  ReadAt(at + 14, raw.Data(), arrays);
  const uint8_t* p = raw.Data();
  for (int64_t i = 0; i < seg; ++i) c.endCode[i] = KLBigEndian16(p + 2 * i);
  c.reservedPad = KLBigEndian16(p + 2 * seg);
  for (int64_t i = 0; i < seg; ++i) {
    c.startCode[i] = KLBigEndian16(p + 2 * seg + 2 + 2 * i);
    c.idDelta[i] = KLBigEndian16(p + 4 * seg + 2 + 2 * i);
    c.idRangeOffset[i] = KLBigEndian16(p + 6 * seg + 2 + 2 * i);
  }
  const int64_t consumed = 14 + arrays;
  // Whatever the stated length leaves after the segment arrays is the glyph array: a length of 60
  // with 3 segments leaves 60 - 40 = 20 bytes, or 10 glyph numbers. A length that is too small
  // gives none.
  const int64_t ids = c.length > consumed ? (c.length - consumed) / 2 : 0;
  c.glyphIdCount = static_cast<int32_t>(ids);
  if (ids > 0) {
    if (!raw.Resize(2 * ids) || !c.glyphIdArray.Resize(ids)) return kReadFailed;
    ReadAt(at + consumed, raw.Data(), 2 * ids);
    for (int64_t i = 0; i < ids; ++i) c.glyphIdArray[i] = KLBigEndian16(raw.Data() + 2 * i);
  }
  // Set last, once the arrays are filled, because GlyphFromCode relies on this flag before it
  // looks at them.
  c.present = true;
  return kOk;
}

int32_t CKLTrueTypeFile::ReadFormat0(int64_t at) {
  CKLTrueTypeCmap& c = tables->cmap;
  uint8_t b[6 + 256];
  if (!ReadAt(at, b, 6)) return kReadFailed;
  c.format = KLBigEndian16(b);
  if (c.format != 0) return kUnsupported;
  c.length = KLBigEndian16(b + 2);
  c.language = KLBigEndian16(b + 4);
  ReadAt(at + 6, b + 6, 256);
  if (!c.glyphIdArray.Resize(256)) return kReadFailed;
  // Bytes are widened into the array that format 4 also uses; GlyphFromCode tells the two apart by
  // c.format.
  for (int32_t i = 0; i < 256; ++i) c.glyphIdArray[i] = b[6 + i];
  c.glyphIdCount = 256;
  c.present = true;
  return kOk;
}

void CKLTrueTypeFile::ReadFormat12(int64_t at, int64_t tableEnd) {
  CKLTrueTypeCmap12& c = tables->cmap12;
  uint8_t b[16];
  if (!ReadAt(at, b, 16)) return;
  c.format = KLBigEndian16(b);
  c.reserved = KLBigEndian16(b + 2);
  c.length = KLReadBE32(b + 4);
  c.language = KLReadBE32(b + 8);
  c.nGroups = KLReadBE32(b + 12);
  // Only the groups that the cmap table holds are read.
  int64_t n = c.nGroups;
  // May be negative when the subtable starts too near the table's end; the test for n <= 0 below
  // then leaves no groups.
  const int64_t fits = (tableEnd - at - 16) / 12;
  if (n > fits) n = fits;
  CKLArray<uint8_t> raw;
  if (n <= 0 || !raw.Resize(12 * n) || !c.groups.Resize(n)) {
    c.groups.Clear();
    c.nGroups = 0;
    return;
  }
  // Lowered to the number of groups kept, so that the count and the array agree.
  c.nGroups = static_cast<uint32_t>(n);
  ReadAt(at + 16, raw.Data(), 12 * n);
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    c.groups[i] = CKLTrueTypeGroup{KLReadBE32(p), KLReadBE32(p + 4), KLReadBE32(p + 8)};
  }
}

// Builds the font name from the PostScript name (ID 6) and the subfamily (ID 2), and takes the
// bold and italic flags from the subfamily. A font that lacks either name is unsupported.
int32_t CKLTrueTypeFile::ReadName(const CKLFontDirectory::TableRecord& r) {
  CKLTrueTypeTables& t = *tables;
  uint8_t b[12];
  if (!ReadAt(r.offset, b, 6)) return kReadFailed;
  t.nameFormat = KLBigEndian16(b);
  t.nameCount = KLBigEndian16(b + 2);
  t.nameStringOffset = KLBigEndian16(b + 4);
  if (t.nameCount == 0) return kUnsupported;
  CKLArray<uint8_t> raw;
  if (!raw.Resize(12 * int64_t{t.nameCount}) || !t.nameRecords.Resize(t.nameCount)) return kReadFailed;
  if (!ReadAt(int64_t{r.offset} + 6, raw.Data(), raw.Count())) return kReadFailed;
  int32_t psMac = -1, subMac = -1, psWin = -1, subWin = -1;
  for (int32_t i = 0; i < t.nameCount; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    CKLFontDirectory::NameRecord& n = t.nameRecords[i];
    n = CKLFontDirectory::NameRecord{KLBigEndian16(p),     KLBigEndian16(p + 2),
                                     KLBigEndian16(p + 4), KLBigEndian16(p + 6),
                                     KLBigEndian16(p + 8), KLBigEndian16(p + 10)};
    if (n.platformID == 1 && n.encodingID == 0) {
      // With several matching records the last one wins, here and for the other three.
      if (n.nameID == 6) psMac = i;
      if (n.nameID == 2) subMac = i;
    }
    if (n.platformID == 3 && n.encodingID == 1 && n.languageID == 1033) {
      if (n.nameID == 6) psWin = i;
      if (n.nameID == 2) subWin = i;
    }
  }
  // Macintosh names are preferred, each chosen on its own, so the two strings may come from
  // different platforms.
  const int32_t ps = psMac >= 0 ? psMac : psWin;
  const int32_t sub = subMac >= 0 ? subMac : subWin;
  if (ps < 0 || sub < 0) return kUnsupported;
  auto chars = [&](int32_t i) {
    const CKLFontDirectory::NameRecord& n = t.nameRecords[i];
    return n.platformID == 1 ? int32_t{n.length} : (n.length + 1) / 2;
  };
  const int32_t psLength = chars(ps), subLength = chars(sub);
  // Keeps both names, the comma and the final NUL within 128 characters. It also bounds the reads
  // below: neither name has more than 119 characters.
  if (psLength + subLength + 8 > 127) return kUnsupported;
  // The string of a record: the Macintosh bytes as they are, the low bytes of the UTF-16BE units.
  auto read = [&](int32_t i, char out[128]) {
    std::memset(out, 0, 128);
    const CKLFontDirectory::NameRecord& n = t.nameRecords[i];
    // Large enough because of the length test above: 119 characters of UTF-16 take at most 238
    // bytes.
    uint8_t bytes[256];
    // A record's offset counts from the string storage, which itself starts nameStringOffset bytes
    // into the table.
    ReadAt(int64_t{r.offset} + t.nameStringOffset + n.offset, bytes, n.length);
    const int32_t count = chars(i);
    for (int32_t k = 0; k < count; ++k) out[k] = static_cast<char>(n.platformID == 1 ? bytes[k] : bytes[2 * k + 1]);
  };
  std::memset(t.nameBuffer, 0, sizeof t.nameBuffer);
  read(ps, t.nameBuffer);
  char subfamily[128];
  read(sub, subfamily);
  // Only the first seven characters are compared. Any other subfamily is appended after a comma
  // without its spaces: "Sample" with "Bold Italic" becomes "Sample,BoldItalic".
  if (std::memcmp(subfamily, "Regular", 7) != 0) {
    size_t at = std::strlen(t.nameBuffer);
    if (at < 127) t.nameBuffer[at++] = ',';
    for (int32_t k = 0; k < subLength && at < 127; ++k)
      if (subfamily[k] != ' ') t.nameBuffer[at++] = subfamily[k];
    t.nameBuffer[at] = 0;
  }
  const int32_t searched = subLength ? subLength : static_cast<int32_t>(std::strlen(subfamily));
  if (Contains(subfamily, searched, "Bold")) flags |= 0x40000;
  if (Contains(subfamily, searched, "Italic")) flags |= 0x40;
  std::memcpy(fontName, t.nameBuffer, sizeof fontName);
  fontName[127] = 0;
  return kOk;
}

void CKLTrueTypeFile::ReadOs2() {
  const CKLFontDirectory::TableRecord* r = Find(KLTag("OS/2"));
  // The table is optional: without it winAscent and winDescent stay 0.
  if (!r) return;
  ReadAt(int64_t{r->offset} + 20, tables->os2, 12);
  if (tables->os2[0] == 1 || tables->os2[0] == 4) flags |= 2;
  uint8_t b[4];
  ReadAt(int64_t{r->offset} + 74, b, 4);
  winAscent = static_cast<int16_t>(Scale(I16(b)));
  winDescent = static_cast<int16_t>(Scale(I16(b + 2)));
}

// Vertical metrics are optional, and no failure here stops Load. The glyph metrics need the count
// from vhea, so vmtx is read only after it.
void CKLTrueTypeFile::ReadVertical() {
  const CKLFontDirectory::TableRecord* r = Find(KLTag("vhea"));
  if (!r) return;
  uint8_t b[36];
  ReadAt(r->offset, b, 36);
  vertAscent = static_cast<int16_t>(Scale(I16(b + 4)));
  vertDescent = static_cast<int16_t>(Scale(I16(b + 6)));
  tables->numOfLongVerMetrics = KLBigEndian16(b + 34);
  if ((r = Find(KLTag("vmtx"))) &&
      ReadMetrics(*r, tables->numOfLongVerMetrics, &tables->vmtx) != kOk) {
    tables->vmtx.Clear();
  }
}

// Opens face n, counted from 0, of a collection and returns 1, or 0 on failure. A plain font file
// is refused here. Any failure frees the tables, so that no half-loaded face can be queried; Reset
// is needed before another try.
int32_t CKLTrueTypeFile::OpenFace(CKLStream* stream, int32_t n) {
  CKLFontDirectory directory;
  directory.Read(stream);
  // A file too short for a header is no collection either (nothing was loaded).
  if (!tables || !directory.collection || n < 0 || n >= directory.faces.Count()) {
    Free();
    return 0;
  }
  if (Load(stream, directory.faces[n].offset) != kOk) {
    Free();
    return 0;
  }
  return 1;
}

namespace {

template <typename T>
bool CopyItems(CKLArray<T>& to, const CKLArray<T>& from) {
  to.Reset();
  return to.AppendRange(from.Data(), from.Count());
}

}  // namespace

// Copies the loaded state without parsing again. The new stream must hold the same file, because
// the table offsets and the source size are taken over as they are. On failure the tables are
// freed and this object's former contents are gone.
bool CKLTrueTypeFile::CopyFrom(const CKLTrueTypeFile& other, CKLStream* stream) {
  // Must come before Reset, which would wipe the source of the copy.
  if (this == &other) return false;
  Reset();
  const CKLTrueTypeTables* from = other.tables;
  CKLTrueTypeTables* to = tables;
  if (!from || !to) {
    Free();
    return false;
  }
  std::memcpy(fontName, other.fontName, sizeof fontName);
  ascent = other.ascent;
  descent = other.descent;
  winAscent = other.winAscent;
  winDescent = other.winDescent;
  lineGap = other.lineGap;
  vertAscent = other.vertAscent;
  vertDescent = other.vertDescent;
  spareWidth = other.spareWidth;
  flags = other.flags;
  std::memcpy(fontBox, other.fontBox, sizeof fontBox);
  stemWidth = other.stemWidth;
  missingWidth = other.missingWidth;
  xHeight = other.xHeight;
  capHeight = other.capHeight;

  std::memcpy(to->nameBuffer, from->nameBuffer, sizeof to->nameBuffer);
  std::memcpy(to->namePrefix, from->namePrefix, sizeof to->namePrefix);
  to->head = from->head;
  to->glyf = from->glyf;
  to->glyfLength = from->glyfLength;
  to->numGlyphs = from->numGlyphs;
  to->nameFormat = from->nameFormat;
  to->nameCount = from->nameCount;
  to->nameStringOffset = from->nameStringOffset;
  to->numberOfHMetrics = from->numberOfHMetrics;
  to->numOfLongVerMetrics = from->numOfLongVerMetrics;
  to->offsetTable = from->offsetTable;
  const CKLTrueTypeCmap& c = from->cmap;
  CKLTrueTypeCmap& d = to->cmap;
  d.format = c.format;
  d.length = c.length;
  d.language = c.language;
  d.segCountX2 = c.segCountX2;
  d.searchRange = c.searchRange;
  d.entrySelector = c.entrySelector;
  d.rangeShift = c.rangeShift;
  d.reservedPad = c.reservedPad;
  d.glyphIdCount = c.glyphIdCount;
  d.present = c.present;
  to->cmap12.format = from->cmap12.format;
  to->cmap12.reserved = from->cmap12.reserved;
  to->cmap12.length = from->cmap12.length;
  to->cmap12.language = from->cmap12.language;
  to->cmap12.nGroups = from->cmap12.nGroups;
  std::memcpy(to->os2, from->os2, sizeof to->os2);
  to->writtenSize = from->writtenSize;
  to->source = stream;
  to->sourceSize = from->sourceSize;
  const bool copied =
      CopyItems(to->loca, from->loca) && CopyItems(to->used, from->used) &&
      CopyItems(to->nameRecords, from->nameRecords) && CopyItems(to->hmtx, from->hmtx) &&
      CopyItems(to->vmtx, from->vmtx) && CopyItems(to->directory, from->directory) &&
      CopyItems(d.endCode, c.endCode) && CopyItems(d.startCode, c.startCode) &&
      CopyItems(d.idDelta, c.idDelta) && CopyItems(d.idRangeOffset, c.idRangeOffset) &&
      CopyItems(d.glyphIdArray, c.glyphIdArray) &&
      CopyItems(to->cmap12.groups, from->cmap12.groups);
  if (!copied) Free();
  return copied;
}

uint16_t CKLTrueTypeFile::GlyphFromCode(uint32_t code) const {
  if (!tables || !tables->cmap.present) return 0;
  const CKLTrueTypeCmap& c = tables->cmap;
  code &= 0xFFFF;
  // A byte map covers codes 0-255 only: a larger code is not the character of its low byte.
  if (c.format == 0) return code < 256 && c.glyphIdArray.Count() == 256 ? c.glyphIdArray[code] : 0;
  const int64_t seg = c.endCode.Count();
  if (c.segCountX2 == 0 || seg == 0) return 0;
  // Takes the first segment whose end is not below the code, which counts on segments sorted by
  // endCode. If that segment starts above the code, the code lies in a gap and has no glyph.
  int64_t i = 0;
  while (i < seg && c.endCode[i] < code) ++i;
  if (i == seg || code < c.startCode[i]) return 0;
  // The sum wraps at 16 bits, which is how a delta lowers a code: 0x41 + 0xFFE3 = 0x10024, cut to
  // glyph 0x24.
  if (c.idRangeOffset[i] == 0) return static_cast<uint16_t>(code + c.idDelta[i]);
  // idRangeOffset counts bytes from its own place in the file, and seg - i values lie between
  // there and the glyph array. With 3 segments, i = 1, an offset of 8 and a code 2 past the start,
  // the index is 4 + 2 - 2 = 4.
  const int64_t index = c.idRangeOffset[i] / 2 + (int64_t{code} - c.startCode[i]) - (seg - i);
  if (index < 0 || index >= c.glyphIdArray.Count()) return 0;
  const uint16_t g = c.glyphIdArray[index];
  // A stored 0 means no glyph and must stay 0, so the delta is added to other values only.
  return g == 0 ? 0 : static_cast<uint16_t>(g + c.idDelta[i]);
}

// Looks only in the format 12 groups and gives 0 when there are none; it does not fall back to
// GlyphFromCode. The binary search needs groups in ascending order without overlap, and they are
// kept in file order. In a group that starts at 0x1F600 with glyph 500, code 0x1F602 gives 502.
uint16_t CKLTrueTypeFile::GlyphFromCode32(uint32_t code) const {
  if (!tables) return 0;
  const CKLArray<CKLTrueTypeGroup>& g = tables->cmap12.groups;
  int64_t lo = 0, hi = g.Count() - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (code < g[mid].startCharCode) {
      hi = mid - 1;
    } else if (code > g[mid].endCharCode) {
      lo = mid + 1;
    } else {
      return static_cast<uint16_t>(g[mid].startGlyphID + (code - g[mid].startCharCode));
    }
  }
  return 0;
}

// Gives the byte range of a glyph inside the glyf table, not in the file. Short entries 50 and 80
// give bytes 100 to 160. Equal offsets mean a glyph without an outline, such as a space, and
// return false like a bad range.
bool CKLTrueTypeFile::GlyphData(uint32_t glyph, uint32_t* start, uint32_t* end) const {
  // Testing against numGlyphs first also keeps glyph + 1 from wrapping to 0.
  if (!tables || tables->glyf == 0 || glyph >= tables->numGlyphs || glyph + 1 >= tables->loca.Count()) return false;
  const int64_t scale = tables->head.indexToLocFormat ? 1 : 2;
  const int64_t s = tables->loca[glyph] * scale, e = tables->loca[glyph + 1] * scale;
  if (s >= e || e > tables->glyfLength) return false;
  *start = static_cast<uint32_t>(s);
  *end = static_cast<uint32_t>(e);
  return true;
}

// Fills the box with left, bottom, right and top, scaled to 1000 per em, and returns 1; otherwise
// the box is all zeros and the result 0.
int32_t CKLTrueTypeFile::GlyphBox(uint32_t glyph, float box[4]) const {
  box[0] = box[1] = box[2] = box[3] = 0;
  uint32_t start, end;
  // Glyph 0, a glyph without data (which would read the next glyph's box) and data beyond the
  // glyf table give no box.
  if (glyph == 0 || !GlyphData(glyph, &start, &end) || end - start < 10) return 0;
  uint8_t b[8];
  // Skips the two-byte contour count at the start of the glyph's 10-byte header.
  if (!ReadAt(int64_t{tables->glyf} + start + 2, b, 8)) return 0;
  for (int32_t i = 0; i < 4; ++i) box[i] = static_cast<float>(Scale(I16(b + 2 * i)));
  return 1;
}

int32_t CKLTrueTypeFile::MarkComponents(uint32_t glyph) { return MarkComponentsAt(glyph, 0); }

// Marks the glyphs that a composite is built from, and theirs in turn; the glyph itself is left to
// the caller. Returns 1 when data cannot be read, and 0 otherwise, also for simple glyphs and
// those without data.
int32_t CKLTrueTypeFile::MarkComponentsAt(uint32_t glyph, int32_t depth) {
  if (!tables || tables->used.Empty()) return 0;
  uint32_t start, end;
  if (!GlyphData(glyph, &start, &end)) return 0;
  uint8_t b[2];
  if (end - start < 2 || !ReadAt(int64_t{tables->glyf} + start, b, 2)) return 1;
  // A contour count of -1 marks a composite; with any other count there are no components to
  // follow.
  if (I16(b) != -1) return 0;
  CKLArray<uint8_t> data;
  if (!data.Resize(end - start) || !ReadAt(int64_t{tables->glyf} + start, data.Data(), data.Count())) return 1;
  CKLArray<uint16_t> components;
  const bool whole = ForEachComponent(data.Data(), data.Count(), [&](int64_t at) {
    components.Append(KLBigEndian16(data.Data() + at));
  });
  for (uint16_t component : components) {
    // A glyph already marked is not entered again, which also ends loops of composites.
    if (component == 0 || component >= tables->numGlyphs || tables->used[component]) continue;
    // Marked before the descent, so that a composite that leads back to this glyph finds it done.
    // At the depth limit a component is still marked, but its own parts are not followed.
    tables->used[component] = 1;
    if (depth + 1 < kMaxComponentDepth && MarkComponentsAt(component, depth + 1) != 0) return 1;
  }
  // Components found before the data broke off are marked even when the result is 1.
  return whole ? 0 : 1;
}

void CKLTrueTypeFile::MarkUsed(uint32_t glyph) {
  if (!tables || glyph >= static_cast<uint64_t>(tables->used.Count()) || tables->used[glyph]) return;
  tables->used[glyph] = 1;
  MarkComponents(glyph);
}

// Width in thousandths of the em, with missingWidth for a glyph that has no metrics. Style bit 1
// without bit 0x10 adds 40 in either case: an advance of 1024 at 2048 units per em gives 500, or
// 540 with it.
uint32_t CKLTrueTypeFile::GlyphWidth(uint32_t glyph, uint32_t styleFlags) const {
  uint32_t w = missingWidth;
  if (tables && glyph < tables->numGlyphs && glyph < static_cast<uint64_t>(tables->hmtx.Count()) && tables->head.unitsPerEm)
    w = uint32_t{tables->hmtx[glyph].advance} * 1000u / tables->head.unitsPerEm;
  if ((styleFlags & 1) && !(styleFlags & 0x10)) w += 40;
  return w;
}
