// The writers of an embedded TrueType program: a subset of the used glyphs, numbered anew, and a
// rebuild whose glyphs come from a styled face's outlines. The table bodies are built in a
// scratch stream first, because the directory's checksums and the head's checksum adjustment
// depend on all of them.
#include <ft2build.h>

#include <cstring>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "core/big_endian.h"
#include "core/memory.h"
#include "core/range_set.h"
#include "core/stream.h"
#include "fonts/font_face.h"
#include "fonts/freetype_library.h"
#include "fonts/truetype_file.h"

namespace {

constexpr int32_t kFailed = 1;
constexpr int32_t kPiece = 4096;
constexpr int64_t kBlockSegments = 4096;
constexpr int64_t kBlockBytes = 16 + 8 * kBlockSegments;
// The scratch stream counts in int32: a body that would pass this is refused.
constexpr int64_t kMaxBody = int64_t{1} << 30;

bool Write(CKLStream* s, const void* bytes, int64_t n) {
  return n == 0 || s->Write(s, bytes, static_cast<uint32_t>(n)) == static_cast<uint32_t>(n);
}
bool Write16(CKLStream* s, uint32_t v) {
  uint8_t b[2];
  KLPutBigEndian(b, v, 2);
  return Write(s, b, 2);
}
bool Write32(CKLStream* s, uint32_t v) {
  uint8_t b[4];
  KLPutBigEndian(b, v, 4);
  return Write(s, b, 4);
}

// Sum of big-endian words, the last one padded with zero bytes.
uint32_t CheckSum(const uint8_t* p, int64_t n) {
  uint32_t sum = 0;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    sum += static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
           static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
  uint8_t tail[4] = {0, 0, 0, 0};
  if (i < n) std::memcpy(tail, p + i, static_cast<size_t>(n - i));
  sum += static_cast<uint32_t>(tail[0]) << 24 | static_cast<uint32_t>(tail[1]) << 16 |
         static_cast<uint32_t>(tail[2]) << 8 | tail[3];
  return sum;
}

// The segment list grows by 16 entries at a time.
bool Push(CKLArray<CKLTrueTypeFile::CmapSegment>* segments, const CKLTrueTypeFile::CmapSegment& s) {
  if (segments->Count() == segments->Capacity() && !segments->Reserve(segments->Count() + 16))
    return false;
  return segments->Append(s);
}

// The tables of an embedded program: what a PDF font and its readers use. The rest (kerning,
// device metrics, bitmaps, a font editor's sources) is left out of every program written.
bool IsEmbeddedTable(uint32_t tag) {
  static constexpr uint32_t kKept[] = {KLTag("cmap"), KLTag("cvt "), KLTag("fpgm"), KLTag("glyf"),
                                       KLTag("head"), KLTag("hhea"), KLTag("hmtx"), KLTag("loca"),
                                       KLTag("maxp"), KLTag("name"), KLTag("OS/2"), KLTag("post"),
                                       KLTag("prep"), KLTag("vhea"), KLTag("vmtx")};
  for (uint32_t kept : kKept)
    if (tag == kept) return true;
  return false;
}

// The names a program keeps: copyright, family, subfamily, unique identifier, full name,
// version and PostScript name; descriptions and licence texts are left out.
constexpr uint16_t kLastKeptNameID = 6;

// The part of post that carries no glyph names, written as format 3.
constexpr int64_t kPostHeader = 32;

struct Point {
  int16_t x, y;
};

Point Mid(Point a, Point b) {
  return Point{static_cast<int16_t>((a.x + b.x) >> 1), static_cast<int16_t>((a.y + b.y) >> 1)};
}

// The emitted polygon of a glyph; false once a push fails.
using Polygon = CKLArray<Point>;

// Halves a cubic three times; each of the 8 pieces gives its middle and its end point.
bool SplitCubic(Point a, Point b, Point c, Point d, int32_t level, Polygon* out) {
  auto middle = [](int32_t a, int32_t b, int32_t c, int32_t d) {
    return static_cast<int16_t>(((a + b + c + d) >> 3) + ((b + c) >> 2));
  };
  const Point m{middle(a.x, b.x, c.x, d.x), middle(a.y, b.y, c.y, d.y)};
  if (level == 3) return out->Append(m) && out->Append(d);
  auto inner = [](int32_t b, int32_t a, int32_t c) {
    return static_cast<int16_t>((b + ((a + c) >> 1)) >> 1);
  };
  const Point l2{inner(b.x, a.x, c.x), inner(b.y, a.y, c.y)};
  const Point r1{inner(c.x, b.x, d.x), inner(c.y, b.y, d.y)};
  return SplitCubic(a, Mid(a, b), l2, m, level + 1, out) &&
         SplitCubic(m, r1, Mid(c, d), d, level + 1, out);
}

// Halves a conic once; each half gives its middle and its end point.
bool SplitQuadratic(Point a, Point b, Point c, int32_t level, Polygon* out) {
  auto middle = [](int32_t a, int32_t b, int32_t c) {
    return static_cast<int16_t>((b + ((a + c) >> 1)) >> 1);
  };
  const Point m{middle(a.x, b.x, c.x), middle(a.y, b.y, c.y)};
  if (level == 1) return out->Append(m) && out->Append(c);
  return SplitQuadratic(a, Mid(a, b), m, level + 1, out) &&
         SplitQuadratic(m, Mid(b, c), c, level + 1, out);
}

int16_t Clamp16(FT_Pos v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// One contour [first, last] of the outline as on-curve points.
bool Flatten(const FT_Outline& o, int32_t first, int32_t last, Polygon* out) {
  auto at = [&](int32_t i) { return Point{Clamp16(o.points[i].x), Clamp16(o.points[i].y)}; };
  auto tag = [&](int32_t i) { return FT_CURVE_TAG(o.tags[i]); };
  Point start = at(first);
  int32_t i = first + 1, end = last;
  if (tag(first) == FT_CURVE_TAG_CONIC) {
    i = first;
    if (tag(last) == FT_CURVE_TAG_ON) {
      start = at(last);
      end = last - 1;
    } else {
      start = Mid(at(last), at(first));
    }
  }
  if (!out->Append(start)) return false;
  Point pen = start;
  while (i <= end) {
    if (tag(i) == FT_CURVE_TAG_CONIC) {
      const Point control = at(i);
      Point to = start;
      if (i + 1 <= end) to = tag(i + 1) == FT_CURVE_TAG_CONIC ? Mid(control, at(i + 1)) : at(i + 1);
      // An on-curve end is consumed; a conic one starts the next piece.
      i += (i + 1 <= end && tag(i + 1) == FT_CURVE_TAG_ON) ? 2 : 1;
      if (!SplitQuadratic(pen, control, to, 0, out)) return false;
      pen = to;
    } else if (tag(i) == FT_CURVE_TAG_CUBIC && i + 1 <= end && tag(i + 1) == FT_CURVE_TAG_CUBIC) {
      const Point to = i + 2 <= end ? at(i + 2) : start;
      if (!SplitCubic(pen, at(i), at(i + 1), to, 0, out)) return false;
      pen = to;
      i += 3;
    } else {
      // An on-curve point (or a lone cubic control, which no loader makes) is a corner.
      pen = at(i++);
      if (!out->Append(pen)) return false;
    }
  }
  return true;
}

// Appends one coordinate delta: one byte and the short bit (plus the positive bit) when it fits.
void PutDelta(int32_t d, uint8_t shortBit, uint8_t positiveBit, uint8_t* flag,
              CKLArray<uint8_t>* bytes, bool* ok) {
  if (d >= -255 && d <= 255) {
    *flag |= shortBit;
    if (d > 0) *flag |= positiveBit;
    *ok = *ok && bytes->Append(static_cast<uint8_t>(d < 0 ? -d : d));
    return;
  }
  *ok = *ok && bytes->Append(static_cast<uint8_t>(static_cast<uint16_t>(d) >> 8)) &&
        bytes->Append(static_cast<uint8_t>(d));
}

}  // namespace

bool CKLTrueTypeFile::EncodeOutline(const FT_Outline_* outline, uint16_t unitsPerEm,
                                    CKLArray<uint8_t>* glyph) {
  glyph->Reset();
  const FT_Outline& o = *outline;
  if (o.n_contours <= 0 || o.n_points <= 0 || !o.points || !o.tags || !o.contours) return false;
  int16_t box[4] = {static_cast<int16_t>(unitsPerEm), static_cast<int16_t>(unitsPerEm),
                    static_cast<int16_t>(-unitsPerEm), static_cast<int16_t>(-unitsPerEm)};
  for (int32_t i = 0; i < o.n_points; ++i) {
    const int16_t x = Clamp16(o.points[i].x), y = Clamp16(o.points[i].y);
    if (x < box[0]) box[0] = x;
    if (y < box[1]) box[1] = y;
    if (x > box[2]) box[2] = x;
    if (y > box[3]) box[3] = y;
  }
  Polygon points;
  CKLArray<uint16_t> ends;
  int32_t first = 0;
  for (int32_t c = 0; c < o.n_contours; ++c) {
    const int32_t last = o.contours[c];
    if (last < first || last >= o.n_points) return false;
    if (!Flatten(o, first, last, &points) || points.Count() > 0xFFFF ||
        !ends.Append(static_cast<uint16_t>(points.Count() - 1)))
      return false;
    first = last + 1;
  }
  CKLArray<uint8_t> flags, xs, ys;
  bool ok = flags.Reserve(points.Count());
  Point pen{0, 0};
  for (const Point& p : points) {
    uint8_t flag = 1;
    PutDelta(p.x - pen.x, 2, 0x10, &flag, &xs, &ok);
    PutDelta(p.y - pen.y, 4, 0x20, &flag, &ys, &ok);
    ok = ok && flags.Append(flag);
    pen = p;
  }
  if (!ok || !glyph->Reserve(12 + 2 * ends.Count() + flags.Count() + xs.Count() + ys.Count()))
    return false;
  uint8_t head[10];
  KLPutBigEndian(head, static_cast<uint32_t>(o.n_contours), 2);
  for (int32_t i = 0; i < 4; ++i)
    KLPutBigEndian(head + 2 + 2 * i, static_cast<uint16_t>(box[i]), 2);
  glyph->AppendRange(head, 10);
  for (uint16_t e : ends) {
    uint8_t b[2];
    KLPutBigEndian(b, e, 2);
    glyph->AppendRange(b, 2);
  }
  const uint8_t noInstructions[2] = {0, 0};
  glyph->AppendRange(noInstructions, 2);
  glyph->AppendRange(flags.Data(), flags.Count());
  glyph->AppendRange(xs.Data(), xs.Count());
  glyph->AppendRange(ys.Data(), ys.Count());
  return true;
}

int32_t CKLTrueTypeFile::WriteGlyfRebuilt(CKLStreamMem* glyf, CKLFontFace* face, const GlyphList& kept,
                                          CKLArray<uint32_t>* newLoca) const {
  const CKLTrueTypeTables& t = *tables;
  // The face's own bold strength, in font units rather than 1/64 pixel at 256 pixels per em.
  const FT_Pos strength = ((int64_t{t.head.unitsPerEm} * CKLFontFace::kEmbolden) / 256) >> 6;
  CKLArray<uint8_t> glyph;
  for (int64_t n = 0; n < kept.Count(); ++n) {
    (*newLoca)[n] = static_cast<uint32_t>(glyf->size);
    if (!face->ftFace) continue;
    // Font units, so no scaling; a glyph that cannot be loaded or encoded stays empty.
    if (KLFreeType().FT_Load_Glyph(face->ftFace, kept[n], FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0 ||
        face->ftFace->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
      continue;
    FT_Outline* outline = &face->ftFace->glyph->outline;
    if (face->bold) KLFreeType().FT_Outline_EmboldenXY(outline, strength, strength);
    if (!EncodeOutline(outline, t.head.unitsPerEm, &glyph)) continue;
    if (int64_t{glyf->size} + glyph.Count() > kMaxBody || !Write(glyf, glyph.Data(), glyph.Count()))
      return kFailed;
  }
  (*newLoca)[kept.Count()] = static_cast<uint32_t>(glyf->size);
  return 0;
}

bool CKLTrueTypeFile::SubsetGlyphNumbers(CKLArray<uint16_t>* numbers) const {
  numbers->Clear();
  if (!tables || !numbers->Resize(tables->numGlyphs)) return false;
  // Unmarked, every number stays 0 as Resize left it.
  const uint32_t count = tables->numGlyphs;  // a local: the stores below could be to it
  if (tables->used.Count() != count) return true;
  const uint8_t* used = tables->used.Data();
  uint16_t* out = numbers->Data();
  uint16_t next = 1;
  for (uint32_t g = 1; g < count; ++g) {
    const uint16_t marked = used[g] != 0;
    out[g] = static_cast<uint16_t>(marked * next);
    next = static_cast<uint16_t>(next + marked);
  }
  return true;
}

bool CKLTrueTypeFile::BuildCmapSegments(const CKLRangeSet* usedCodes, const CKLArray<uint16_t>& numbers,
                                        CKLArray<CmapSegment>* segments) const {
  segments->Clear();
  if (!usedCodes) return true;
  auto glyph = [&](uint32_t code) {
    const uint16_t g = GlyphFromCode(code);
    return g < numbers.Count() ? numbers[g] : uint16_t{0};
  };
  // Segments ascend without overlap, so each code is visited once whatever the ranges hold.
  uint32_t next = 0;
  for (const CKLRangeSet::Range& r : usedCodes->ranges) {
    const uint32_t first = r.first < next ? next : r.first;
    // A format 4 map holds 16-bit codes: larger ones would wrap onto other characters.
    if (first > 0xFFFF || first > r.last) continue;
    const uint32_t last = r.last > 0xFFFF ? 0xFFFF : r.last;
    next = last + 1;
    CmapSegment s{static_cast<uint16_t>(first), static_cast<uint16_t>(first),
                  static_cast<uint16_t>(glyph(first) - first)};
    for (uint32_t c = first + 1; c <= last; ++c) {
      const uint16_t d = static_cast<uint16_t>(glyph(c) - c);
      if (d == s.delta) {
        s.end = static_cast<uint16_t>(c);
        continue;
      }
      if (!Push(segments, s)) return false;
      s = CmapSegment{static_cast<uint16_t>(c), static_cast<uint16_t>(c), d};
    }
    if (!Push(segments, s)) return false;
  }
  return true;
}

int32_t CKLTrueTypeFile::WriteHead(CKLStreamMem* body, int64_t* adjustmentAt, bool longLoca) const {
  const CKLTrueTypeHead& h = tables->head;
  uint8_t b[54];
  std::memcpy(b, h.version, 4);
  KLPutBigEndian(b + 4, h.fontRevision, 4);
  KLPutBigEndian(b + 8, 0, 4);
  KLPutBigEndian(b + 12, h.magicNumber, 4);
  KLPutBigEndian(b + 16, h.flags, 2);
  KLPutBigEndian(b + 18, h.unitsPerEm, 2);
  std::memcpy(b + 20, h.created, 8);
  std::memcpy(b + 28, h.modified, 8);
  const int16_t rest[] = {h.xMin,
                          h.yMin,
                          h.xMax,
                          h.yMax,
                          static_cast<int16_t>(h.macStyle),
                          static_cast<int16_t>(h.lowestRecPPEM),
                          h.fontDirectionHint,
                          longLoca ? int16_t{1} : h.indexToLocFormat,
                          h.glyphDataFormat};
  for (int32_t i = 0; i < 9; ++i) KLPutBigEndian(b + 36 + 2 * i, static_cast<uint16_t>(rest[i]), 2);
  *adjustmentAt = int64_t{body->size} + 8;
  return Write(body, b, 54) ? 0 : kFailed;
}

int32_t CKLTrueTypeFile::WriteCmap(CKLStreamMem* body, const CKLRangeSet* usedCodes,
                                   const CKLArray<uint16_t>& numbers) const {
  CKLArray<CmapSegment> segments;
  if (!BuildCmapSegments(usedCodes, numbers, &segments)) return kFailed;
  // Readers stop at the segment ending at 0xFFFF, and some drop the last segment as that one.
  if (!segments.Empty() && segments.Last().end != 0xFFFF &&
      !Push(&segments, CmapSegment{0xFFFF, 0xFFFF, 1}))
    return kFailed;
  const int64_t n = segments.Count();
  const int64_t blocks = (n + kBlockSegments - 1) / kBlockSegments;
  if (!Write16(body, 0) || !Write16(body, static_cast<uint32_t>(blocks))) return kFailed;
  for (int64_t k = 0; k < blocks; ++k) {
    if (!Write16(body, 3) || !Write16(body, 1) ||
        !Write32(body, static_cast<uint32_t>(4 + 8 * blocks + kBlockBytes * k)))
      return kFailed;
  }
  // As large as the largest block: a few used codes need a few bytes, not room for a full block.
  CKLArray<uint8_t> block;
  if (!block.Resize(16 + 8 * (n < kBlockSegments ? n : kBlockSegments))) return kFailed;
  for (int64_t k = 0; k < blocks; ++k) {
    const CmapSegment* s = segments.Data() + k * kBlockSegments;
    const int64_t count =
        n - k * kBlockSegments < kBlockSegments ? n - k * kBlockSegments : kBlockSegments;
    int32_t e = 0;
    while ((int64_t{2} << e) <= count) ++e;
    const uint32_t searchRange = 2u << e;
    uint8_t* p = block.Data();
    std::memset(p, 0, static_cast<size_t>(16 + 8 * count));
    KLPutBigEndian(p, 4, 2);
    KLPutBigEndian(p + 2, static_cast<uint32_t>(16 + 8 * count), 2);
    KLPutBigEndian(p + 6, static_cast<uint32_t>(2 * count), 2);
    KLPutBigEndian(p + 8, searchRange, 2);
    KLPutBigEndian(p + 10, static_cast<uint32_t>(e), 2);
    KLPutBigEndian(p + 12, static_cast<uint32_t>(2 * count - searchRange), 2);
    for (int64_t i = 0; i < count; ++i) {
      KLPutBigEndian(p + 14 + 2 * i, s[i].end, 2);
      KLPutBigEndian(p + 16 + 2 * count + 2 * i, s[i].start, 2);
      KLPutBigEndian(p + 16 + 4 * count + 2 * i, s[i].delta, 2);
    }
    if (!Write(body, p, 16 + 8 * count)) return kFailed;
  }
  return 0;
}

int32_t CKLTrueTypeFile::WriteName(CKLStreamMem* body) const {
  const CKLTrueTypeTables& t = *tables;
  const CKLFontDirectory::TableRecord* table = Find(KLTag("name"));
  if (!table) return kFailed;
  int64_t count = 0;
  for (const CKLFontDirectory::NameRecord& r : t.nameRecords) count += r.nameID <= kLastKeptNameID;
  // The strings follow the records directly, so their start is where the records end.
  if (!Write16(body, t.nameFormat) || !Write16(body, static_cast<uint32_t>(count)) ||
      !Write16(body, static_cast<uint32_t>(6 + 12 * count)))
    return kFailed;
  CKLArray<uint8_t> strings;
  for (const CKLFontDirectory::NameRecord& r : t.nameRecords) {
    if (r.nameID > kLastKeptNameID) continue;
    const bool prefixed = r.nameID == 1 || r.nameID == 4;
    const bool wide = r.platformID == 0 || r.platformID == 3;
    const int64_t prefix = prefixed ? (wide ? 14 : 7) : 0;
    const int64_t at = strings.Count();
    const int64_t length = prefix + r.length;
    // Offsets and lengths are 16-bit: a storage that outgrows them cannot be written.
    if (at > 0xFFFF || length > 0xFFFF) return kFailed;
    if (strings.Capacity() < at + length && !strings.Reserve((at + length + 4095) / 4096 * 4096))
      return kFailed;
    if (!strings.Resize(at + length)) return kFailed;
    // An empty string before any other leaves the storage without a block to copy into.
    if (prefix > 0)
      std::memcpy(strings.Data() + at, t.namePrefix + (wide ? 7 : 0), static_cast<size_t>(prefix));
    if (!ReadAt(int64_t{table->offset} + t.nameStringOffset + r.offset,
                strings.Data() + at + prefix, r.length))
      return kFailed;
    uint8_t b[12];
    const uint32_t fields[] = {r.platformID,
                               r.encodingID,
                               r.languageID,
                               r.nameID,
                               static_cast<uint32_t>(length),
                               static_cast<uint32_t>(at)};
    for (int32_t i = 0; i < 6; ++i) KLPutBigEndian(b + 2 * i, fields[i], 2);
    if (!Write(body, b, 12)) return kFailed;
  }
  return Write(body, strings.Data(), strings.Count()) ? 0 : kFailed;
}

int32_t CKLTrueTypeFile::WriteGlyfSubset(CKLStreamMem* glyf, const GlyphList& kept,
                                         const CKLArray<uint16_t>& numbers, CKLArray<uint32_t>* newLoca) const {
  const CKLTrueTypeTables& t = *tables;
  const bool shortLoca = t.head.indexToLocFormat == 0;
  int64_t total = 0;
  for (uint16_t g : kept) {
    uint32_t start, end;
    if (GlyphData(g, &start, &end)) total += end - start;
  }
  // Beyond the limit of the loca format the write fails anyway.
  const int64_t limit = shortLoca ? 0x1FFFE : kMaxBody;
  glyf->Reserve(total < limit ? total : limit);
  CKLArray<uint8_t> data;
  for (int64_t n = 0; n < kept.Count(); ++n) {
    (*newLoca)[n] = shortLoca ? static_cast<uint32_t>(glyf->size / 2) : static_cast<uint32_t>(glyf->size);
    uint32_t start, end;
    // Data outside the glyf table is not copied: the glyph comes out empty.
    if (!GlyphData(kept[n], &start, &end)) continue;
    if (int64_t{glyf->size} + (end - start) > limit || !data.Resize(end - start) ||
        !ReadAt(int64_t{t.glyf} + start, data.Data(), data.Count()))
      return kFailed;
    // A composite names its components by their new numbers; one not kept becomes glyph 0.
    ForEachComponent(data.Data(), data.Count(), [&](int64_t at) {
      const uint16_t component = KLBigEndian16(data.Data() + at);
      KLPutBigEndian(data.Data() + at, component < numbers.Count() ? numbers[component] : 0, 2);
    });
    if (!Write(glyf, data.Data(), data.Count())) return kFailed;
  }
  (*newLoca)[kept.Count()] = shortLoca ? static_cast<uint32_t>(glyf->size / 2) : static_cast<uint32_t>(glyf->size);
  return 0;
}

int32_t CKLTrueTypeFile::WriteLoca(CKLStreamMem* body, const CKLArray<uint32_t>& newLoca,
                                   bool longLoca) const {
  for (uint32_t v : newLoca)
    if (!(longLoca ? Write32(body, v) : Write16(body, v))) return kFailed;
  return 0;
}

int32_t CKLTrueTypeFile::CopyTable(CKLStreamMem* body,
                                   const CKLFontDirectory::TableRecord& r) const {
  if (int64_t{r.offset} + r.length > tables->sourceSize ||
      int64_t{body->size} + r.length > kMaxBody)
    return kFailed;
  uint8_t piece[kPiece];
  for (uint32_t done = 0; done < r.length;) {
    const uint32_t n = r.length - done < kPiece ? r.length - done : kPiece;
    if (!ReadAt(int64_t{r.offset} + done, piece, n) || !Write(body, piece, n)) return kFailed;
    done += n;
  }
  return 0;
}

int32_t CKLTrueTypeFile::WriteSubset(CKLStream* out, const CKLRangeSet* usedCodes) {
  return WriteFont(out, usedCodes, nullptr);
}

int32_t CKLTrueTypeFile::WriteRebuilt(CKLStream* out, CKLFontFace* face,
                                      const CKLRangeSet* usedCodes) {
  return face ? WriteFont(out, usedCodes, face) : kFailed;
}

bool CKLTrueTypeFile::WritesTable(uint32_t tag) const {
  if (!IsEmbeddedTable(tag)) return false;
  // Vertical metrics go with their header, and only when they were read whole.
  if (tag == KLTag("vhea") || tag == KLTag("vmtx"))
    return Find(KLTag("vhea")) && tables->vmtx.Count() == tables->numGlyphs && tables->numGlyphs > 0;
  if (tag == KLTag("post")) {
    const CKLFontDirectory::TableRecord* post = Find(tag);
    return post && post->length >= kPostHeader;
  }
  return true;
}

int32_t CKLTrueTypeFile::CopyPatched(CKLStreamMem* body, const CKLFontDirectory::TableRecord& r,
                                     int64_t at, uint32_t value) const {
  const int64_t start = body->size;
  const int32_t code = CopyTable(body, r);
  if (code == 0 && at + 2 <= r.length) KLPutBigEndian(body->data + start + at, value, 2);
  return code;
}

int32_t CKLTrueTypeFile::WriteMetrics(CKLStreamMem* body, const CKLArray<CKLTrueTypeMetric>& metrics,
                                      const GlyphList& kept, uint32_t longCount) const {
  for (int64_t n = 0; n < kept.Count(); ++n) {
    const CKLTrueTypeMetric& m = metrics[kept[n]];
    if ((n < longCount && !Write16(body, m.advance)) || !Write16(body, static_cast<uint16_t>(m.bearing)))
      return kFailed;
  }
  return 0;
}

int32_t CKLTrueTypeFile::WritePost(CKLStreamMem* body, const CKLFontDirectory::TableRecord& r) const {
  uint8_t header[kPostHeader];
  if (!ReadAt(r.offset, header, kPostHeader)) return kFailed;
  KLPutBigEndian(header, 0x00030000, 4);
  return Write(body, header, kPostHeader) ? 0 : kFailed;
}

int32_t CKLTrueTypeFile::WriteFont(CKLStream* out, const CKLRangeSet* usedCodes,
                                   CKLFontFace* face) {
  if (!tables || !out) return kFailed;
  const bool longLoca = face || tables->head.indexToLocFormat != 0;
  CKLTrueTypeTables& t = *tables;
  // Only glyph 0 and the used glyphs, numbered anew: the content's codes reach them through the
  // font's map from CIDs to glyphs.
  CKLArray<uint16_t> numbers;
  GlyphList glyphs;
  if (!SubsetGlyphNumbers(&numbers)) return kFailed;
  for (uint32_t g = 0; g < t.numGlyphs; ++g) {
    if ((g == 0 || numbers[g] != 0) && !glyphs.Append(static_cast<uint16_t>(g))) return kFailed;
  }
  // Trailing glyphs of one advance share the last long metric.
  auto longCount = [&](const CKLArray<CKLTrueTypeMetric>& metrics) {
    int64_t n = glyphs.Count();
    if (metrics.Count() != t.numGlyphs) return static_cast<uint32_t>(n);
    while (n > 1 && metrics[glyphs[n - 1]].advance == metrics[glyphs[n - 2]].advance) --n;
    return static_cast<uint32_t>(n);
  };
  CKLArray<const CKLFontDirectory::TableRecord*> kept;
  for (const CKLFontDirectory::TableRecord& r : t.directory) {
    if (WritesTable(r.tag) && !kept.Append(&r)) return kFailed;
  }
  const int64_t numTables = kept.Count();
  int32_t selector = 0;
  while ((int64_t{2} << selector) <= numTables) ++selector;
  const uint32_t searchRange = numTables > 0 ? 16u << selector : 0;
  uint8_t header[12];
  KLPutBigEndian(header, t.offsetTable.version, 4);
  KLPutBigEndian(header + 4, static_cast<uint32_t>(numTables), 2);
  KLPutBigEndian(header + 6, searchRange, 2);
  KLPutBigEndian(header + 8, numTables > 0 ? static_cast<uint32_t>(selector) : 0, 2);
  KLPutBigEndian(header + 10, static_cast<uint32_t>(16 * numTables - searchRange), 2);
  if (!Write(out, header, 12)) return kFailed;

  // The glyphs come first: the loca body depends on them wherever loca stands in the directory.
  CKLArray<uint32_t> newLoca;
  if (!newLoca.Resize(glyphs.Count() + 1)) return kFailed;
  CKLStreamMem glyf;
  const int32_t glyfCode = face ? WriteGlyfRebuilt(&glyf, face, glyphs, &newLoca)
                                : WriteGlyfSubset(&glyf, glyphs, numbers, &newLoca);
  if (glyfCode != 0) return glyfCode;

  CKLStreamMem body;
  CKLArray<int64_t> spans;  // offset and length of each table in `body`
  if (!spans.Resize(2 * numTables)) return kFailed;
  // The tables copied as long as they are in the file, with the new glyphs, loca and metrics
  // (the name prefixes and the character map may still grow it a little), up to the limit.
  int64_t expected = glyf.size + (glyphs.Count() + 1) * (longLoca ? 4 : 2) + 8 * glyphs.Count();
  for (const CKLFontDirectory::TableRecord* r : kept) {
    if (r->tag != KLTag("glyf") && r->tag != KLTag("loca") && r->tag != KLTag("hmtx") &&
        r->tag != KLTag("vmtx") && int64_t{r->offset} + r->length <= t.sourceSize)
      expected += r->length;
  }
  body.Reserve(expected < kMaxBody ? expected : kMaxBody);
  int64_t adjustmentAt = -1;
  for (int64_t i = 0; i < numTables; ++i) {
    const CKLFontDirectory::TableRecord& r = *kept[i];
    spans[2 * i] = body.size;
    int32_t code;
    if (r.tag == KLTag("head")) {
      code = WriteHead(&body, &adjustmentAt, longLoca);
    } else if (r.tag == KLTag("cmap")) {
      code = WriteCmap(&body, usedCodes, numbers);
    } else if (r.tag == KLTag("name")) {
      code = WriteName(&body);
    } else if (r.tag == KLTag("glyf")) {
      code = int64_t{body.size} + glyf.size <= kMaxBody && Write(&body, glyf.data, glyf.size)
                 ? 0
                 : kFailed;
    } else if (r.tag == KLTag("loca")) {
      code = WriteLoca(&body, newLoca, longLoca);
    } else if (r.tag == KLTag("maxp")) {
      code = CopyPatched(&body, r, 4, static_cast<uint32_t>(glyphs.Count()));
    } else if (r.tag == KLTag("hhea")) {
      code = CopyPatched(&body, r, 34, longCount(t.hmtx));
    } else if (r.tag == KLTag("hmtx")) {
      code = t.hmtx.Count() == t.numGlyphs ? WriteMetrics(&body, t.hmtx, glyphs, longCount(t.hmtx)) : kFailed;
    } else if (r.tag == KLTag("vhea")) {
      code = CopyPatched(&body, r, 34, longCount(t.vmtx));
    } else if (r.tag == KLTag("vmtx")) {
      code = WriteMetrics(&body, t.vmtx, glyphs, longCount(t.vmtx));
    } else if (r.tag == KLTag("post")) {
      code = WritePost(&body, r);
    } else {
      code = CopyTable(&body, r);
    }
    if (code != 0) return code;
    if (body.size > kMaxBody) return kFailed;
    spans[2 * i + 1] = body.size - spans[2 * i];
  }

  CKLArray<uint8_t> directory;
  if (!directory.Resize(16 * numTables)) return kFailed;
  const int64_t bodyStart = 12 + 16 * numTables;
  for (int64_t i = 0; i < numTables; ++i) {
    uint8_t* p = directory.Data() + 16 * i;
    KLPutBigEndian(p, kept[i]->tag, 4);
    KLPutBigEndian(p + 4, CheckSum(body.data + spans[2 * i], spans[2 * i + 1]), 4);
    KLPutBigEndian(p + 8, static_cast<uint32_t>(bodyStart + spans[2 * i]), 4);
    KLPutBigEndian(p + 12, static_cast<uint32_t>(spans[2 * i + 1]), 4);
  }
  if (!Write(out, directory.Data(), directory.Count())) return kFailed;
  // The header and directory are whole words, so the body's words are the file's.
  const uint32_t sum = CheckSum(header, 12) + CheckSum(directory.Data(), directory.Count()) +
                       CheckSum(body.data, body.size);
  if (adjustmentAt >= 0) KLPutBigEndian(body.data + adjustmentAt, 0xB1B0AFBAu - sum, 4);

  t.writtenSize = static_cast<int32_t>(bodyStart + body.size);
  // A memory stream (known by its size member) gets the room for the body at once.
  if (out->GetSize == CKLStreamMem::OpGetSize) {
    CKLStreamMem* memory = static_cast<CKLStreamMem*>(out);
    memory->Reserve(int64_t{memory->position} + body.size);
  }
  for (int64_t at = 0; at < body.size; at += kPiece) {
    const int64_t n = body.size - at < kPiece ? body.size - at : kPiece;
    if (!Write(out, body.data + at, n)) return kFailed;
  }
  return 0;
}
