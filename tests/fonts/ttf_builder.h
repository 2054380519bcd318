// Builds small TrueType files for the reader and shaping tests, well formed by default and
// broken on purpose where a test changes a field. The default font has 4 glyphs: 0 empty, 1 "H"
// (box 0 0 600 700), 2 "x" (box 0 0 500 450) and 3 a composite of glyphs 1 and 2 (U+00C5).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kltest {

// Appends the low 16 bits of v, high byte first, and drops the rest; Put32 relies on this when it
// passes a value in two halves.
inline void Put16(std::string* s, uint32_t v) {
  *s += static_cast<char>(v >> 8 & 0xFF);
  *s += static_cast<char>(v & 0xFF);
}
inline void Put32(std::string* s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}
inline std::string Utf16Be(const std::string& ascii) {
  std::string out;
  // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed and get
  // 0xFF as its high byte.
  for (char c : ascii) Put16(&out, static_cast<uint8_t>(c));
  return out;
}

// A code from start to end maps to glyph (code + delta) modulo 65536.
struct CmapSegment {
  uint16_t start, end;
  int16_t delta;
};

// Set the fields, then call Build, which changes nothing in the builder. Counts aren't derived
// from the vectors: a test that adds a glyph must also raise numGlyphs, and one that adds an
// advance numberOfHMetrics, for the font to stay consistent.
class TtfBuilder {
 public:
  uint16_t upem = 1000;
  uint16_t numGlyphs = 4;
  uint16_t numberOfHMetrics = 4;
  int16_t indexToLocFormat = 1;
  std::vector<uint16_t> advances = {500, 600, 550, 700};
  std::string psName = "TestFont";
  std::string subfamily = "Regular";
  bool macNames = false;
  // 72 - 71 gives glyph 1, 120 - 118 glyph 2 and 0xC5 - 0xC2 glyph 3. The closing 0xFFFF segment,
  // which format 4 requires, wraps to glyph 0.
  std::vector<CmapSegment> segments = {{72, 72, -71}, {120, 120, -118}, {0xC5, 0xC5, -0xC2}, {0xFFFF, 0xFFFF, 1}};
  std::vector<std::string> glyphs;  // glyph data; loca follows it
  std::map<std::string, std::string> tables;  // replaced or extra tables by tag
  std::vector<std::string> drop;  // tables left out

  TtfBuilder() {
    glyphs = {"", Simple(0, 0, 600, 700), Simple(0, 0, 500, 450), Composite({{0x0021, 1, 4}, {0x0080, 2, 2}})};
  }

  static std::string Simple(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    std::string g;
    Put16(&g, 1);
    for (int16_t v : {x0, y0, x1, y1}) Put16(&g, static_cast<uint16_t>(v));
    g += std::string(14, '\0');  // endPts, instructions, a flag and coordinates of one point
    return g;
  }
  struct Component {
    uint16_t flags;
    uint16_t glyph;
    // Must agree with flags: 4 bytes when bit 0x0001 is set, otherwise 2. Composite doesn't check
    // it.
    int argBytes;
  };
  static std::string Composite(const std::vector<Component>& parts) {
    std::string g;
    // A contour count of -1 marks a composite glyph; the box after it is left at zero.
    Put16(&g, 0xFFFF);
    for (int i = 0; i < 4; ++i) Put16(&g, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
      uint16_t f = parts[i].flags;
      // Announces another component. The last one keeps the caller's flags as given, so setting
      // this bit there yields a list that doesn't end.
      if (i + 1 < parts.size()) f |= 0x0020;
      Put16(&g, f);
      Put16(&g, parts[i].glyph);
      g += std::string(parts[i].argBytes, '\0');
      // The transform takes one scale, two scales or a 2x2 matrix, at 2 bytes a value; if several
      // bits are set, the first one tested decides.
      if (f & 0x0008) g += std::string(2, '\0');
      else if (f & 0x0040) g += std::string(4, '\0');
      else if (f & 0x0080) g += std::string(8, '\0');
    }
    return g;
  }

  std::string Head() const {
    std::string h;
    Put32(&h, 0x00010000);
    Put32(&h, 0x00010000);
    Put32(&h, 0);
    Put32(&h, 0x5F0F3CF5);
    Put16(&h, 0);
    Put16(&h, upem);
    h += std::string(16, '\0');
    for (int16_t v : {-50, -250, 1200, 900}) Put16(&h, static_cast<uint16_t>(v));
    Put16(&h, 0);
    Put16(&h, 8);
    Put16(&h, 2);
    Put16(&h, static_cast<uint16_t>(indexToLocFormat));
    Put16(&h, 0);
    return h;
  }
  // A (3,0) symbol charmap in place of the default one, filing each glyph under 0xF000 plus its
  // code, as symbolic subsets do; codes in rising order.
  void SymbolCharmap(const std::vector<std::pair<uint8_t, uint16_t>>& codeGlyphs) {
    segments.clear();
    for (const auto& [code, glyph] : codeGlyphs) {
      const uint16_t c = static_cast<uint16_t>(0xF000 + code);
      // The delta wraps to 16 bits: glyph 1 at code 0x48 has c = 61512 and delta 4025, and their
      // sum 65537 wraps back to 1.
      segments.push_back({c, c, static_cast<int16_t>(glyph - c)});
    }
    segments.push_back({0xFFFF, 0xFFFF, 1});
    std::string cmap = Cmap();
    cmap[7] = 0;  // the subtable's encoding: (3,0) symbol
    // This is a snapshot that Build prefers to its own charmap, so later changes to segments don't
    // reach the font.
    tables["cmap"] = cmap;
  }
  // A post table of version 2.0: each glyph's index among the standard Macintosh names (0 to
  // 257), or 258 onwards for the names of `extra` in order.
  static std::string Post2(const std::vector<uint16_t>& indices, const std::vector<std::string>& extra) {
    std::string post;
    Put32(&post, 0x00020000);
    post += std::string(28, '\0');
    Put16(&post, static_cast<uint32_t>(indices.size()));
    for (uint16_t index : indices) Put16(&post, index);
    // Each name follows a single length byte, so it can have at most 255 characters.
    for (const std::string& name : extra) post += static_cast<char>(name.size()) + name;
    return post;
  }

  std::string Cmap() const {
    std::string sub;
    const uint16_t seg = static_cast<uint16_t>(segments.size());
    Put16(&sub, 4);
    // 14 bytes of header, 2 of padding and four 2-byte arrays: 48 bytes for the default 4
    // segments.
    Put16(&sub, static_cast<uint16_t>(16 + 8 * seg));
    Put16(&sub, 0);
    Put16(&sub, 2 * seg);
    Put16(&sub, 0);
    Put16(&sub, 0);
    Put16(&sub, 0);
    for (const CmapSegment& s : segments) Put16(&sub, s.end);
    Put16(&sub, 0);
    for (const CmapSegment& s : segments) Put16(&sub, s.start);
    for (const CmapSegment& s : segments) Put16(&sub, static_cast<uint16_t>(s.delta));
    // A zero range offset makes readers use the delta alone, with no glyph array.
    for (size_t i = 0; i < segments.size(); ++i) Put16(&sub, 0);
    std::string c;
    Put16(&c, 0);
    Put16(&c, 1);
    Put16(&c, 3);
    Put16(&c, 1);
    Put32(&c, 12);
    return c + sub;
  }
  std::string Name() const {
    std::string n, strings;
    Put16(&n, 0);
    Put16(&n, 2);
    // The strings start after a 6-byte header and two 12-byte records, so another record needs a
    // new count and offset here.
    Put16(&n, 6 + 24);
    for (const auto& [id, text] : {std::pair<int, std::string>{6, psName}, {2, subfamily}}) {
      const std::string bytes = macNames ? text : Utf16Be(text);
      Put16(&n, macNames ? 1 : 3);
      Put16(&n, macNames ? 0 : 1);
      Put16(&n, macNames ? 0 : 1033);
      Put16(&n, static_cast<uint16_t>(id));
      // Length and offset count bytes, not characters: "TestFont" takes 16 in UTF-16, so the
      // subfamily starts at 16, or at 8 with macNames.
      Put16(&n, static_cast<uint16_t>(bytes.size()));
      Put16(&n, static_cast<uint16_t>(strings.size()));
      strings += bytes;
    }
    return n + strings;
  }

  std::string Build() const {
    std::map<std::string, std::string> t;
    t["head"] = Head();
    std::string maxp;
    Put32(&maxp, 0x00005000);
    Put16(&maxp, numGlyphs);
    t["maxp"] = maxp;
    std::string hhea;
    Put32(&hhea, 0x00010000);
    Put16(&hhea, 800);
    Put16(&hhea, static_cast<uint16_t>(-200));
    Put16(&hhea, 90);
    hhea += std::string(24, '\0');
    Put16(&hhea, numberOfHMetrics);
    t["hhea"] = hhea;
    std::string hmtx;
    for (size_t i = 0; i < advances.size(); ++i) {
      Put16(&hmtx, advances[i]);
      Put16(&hmtx, static_cast<uint16_t>(10 * i));
    }
    t["hmtx"] = hmtx;
    t["cmap"] = Cmap();
    std::string glyf, loca;
    for (const std::string& g : glyphs) {
      // The offset is taken before the glyph is appended, so an empty glyph has the same offset as
      // its successor. The default glyphs give 0, 0, 24, 48 and the end, 80.
      if (indexToLocFormat) Put32(&loca, static_cast<uint32_t>(glyf.size()));
      else Put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
      glyf += g;
      // Short offsets are stored halved, so each glyph must start on an even byte.
      if (glyf.size() % 2) glyf += '\0';
    }
    if (indexToLocFormat) Put32(&loca, static_cast<uint32_t>(glyf.size()));
    else Put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
    t["glyf"] = glyf;
    t["loca"] = loca;
    t["name"] = Name();
    // Replacements go in before the drops, so a tag in both lists is left out.
    for (const auto& [tag, bytes] : tables) t[tag] = bytes;
    for (const std::string& tag : drop) t.erase(tag);
    return Assemble(t);
  }

  // The map's order keeps the directory sorted by tag, as the format requires. Tags need four
  // characters: longer ones are cut, but shorter ones aren't padded and would shift the records
  // after them.
  static std::string Assemble(const std::map<std::string, std::string>& t) {
    std::string out;
    Put32(&out, 0x00010000);
    Put16(&out, static_cast<uint16_t>(t.size()));
    Put16(&out, 0x40);
    Put16(&out, 2);
    Put16(&out, 0x11);
    // Offsets count from the start of the file, past the 12-byte header and 16 bytes a table: 140
    // for the default 8 tables.
    uint32_t offset = static_cast<uint32_t>(12 + 16 * t.size());
    std::string data;
    for (const auto& [tag, bytes] : t) {
      out += tag.substr(0, 4);
      Put32(&out, 0);
      Put32(&out, offset + static_cast<uint32_t>(data.size()));
      // The length leaves out the padding: the 54-byte head table takes up 56 bytes, which keeps
      // the next table on a 4-byte boundary.
      Put32(&out, static_cast<uint32_t>(bytes.size()));
      data += bytes;
      while (data.size() % 4) data += '\0';
    }
    return out + data;
  }
};

}  // namespace kltest
