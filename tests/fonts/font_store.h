// A store of font objects for the font tests: objects are added first, then fonts are made from
// them (or from direct dictionaries) with the installed fonts and the build's resource files; and
// what the tests ask of a font: a code decoded, a width in em.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pdf_parser.h"
#include "fonts/font.h"
#include "fonts/glyph_path.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/engine_render.h"
#include "tests/support/test_support.h"

namespace kltest {

inline double Em(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / kOne; }

// A store with the installed fonts, whose objects are added before the first font is made.
class FontStore {
 public:
  void Add(int32_t n, const std::string& body) { mem_.Add(n, body); }
  void AddStream(int32_t n, const std::string& entries, const std::string& data) { mem_.AddStream(n, entries, data); }
  CPDFParser& Store() {
    if (!open_) {
      mem_.Open();
      mem_.store.SetResEnv(kltest::ProcessResEnv());
      open_ = true;
    }
    return mem_.store;
  }
  // The font of object n, loaded.
  CPDFFont* Font(int32_t n) {
    CPDFObj ref;
    ref.SetRef(n, 0);
    CPDFFont* font = CPDFFont::Create(&Store(), &ref);
    if (font) {
      font->EnsureLoaded();
      made_.push_back(font);
    }
    return font;
  }
  // A font from a direct dictionary, loaded; the caller releases it.
  CPDFFont* Direct(const std::string& dict) {
    CPDFObj value;
    kltest::ParseValue(value, dict);
    CPDFFont* font = CPDFFont::Create(&Store(), &value);
    if (font) font->EnsureLoaded();
    return font;
  }
  ~FontStore() {
    for (CPDFFont* f : made_) ReleaseFontRef(f);
  }

 private:
  kltest::MemStore mem_;
  bool open_ = false;
  std::vector<CPDFFont*> made_;
};

// Tests of fonts for new text: a store holding one object (so that new numbers start after it)
// over the installed DejaVu Sans; skipped without it.
class NewTextFontTest : public ::testing::Test {
 protected:
  static constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  void SetUp() override {
    if (!kltest::ReadFile(kDejaVu)) GTEST_SKIP() << "DejaVu Sans missing";
    s.Add(1, "<< >>");
  }
  CPDFObj Fetch(int32_t number) {
    CPDFObj value;
    s.Store().FetchObject(value, CPDFRef{number, 0});
    return value;
  }
  FontStore s;
};

inline CPDFGlyphWidth WidthOf(CPDFFont* font, uint32_t code) {
  CPDFGlyphWidth w{-1, -1, -1, -1};
  font->CharWidthProc(font, code, &w);
  return w;
}

struct Decoded {
  uint32_t code;
  int32_t consumed;
  uint32_t character;
  std::u16string units;
};

inline Decoded Decode(CPDFFont* font, const std::string& bytes) {
  Decoded d{};
  char16_t units[4] = {};
  int32_t n = 0;
  d.code = font->DecodeCharProc(font, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                                &d.consumed, &d.character, units, &n);
  d.units.assign(units, units + n);
  return d;
}

// The glyph's outline as text: each path element's operator and coordinates.
inline std::string Outline(CPDFFont* font, uint32_t code, uint32_t unicode) {
  CKLGlyphPath path;
  font->GlyphOutlineProc(font, code, unicode, &path);
  std::string out;
  for (int32_t i = 0; i < path.path.count; ++i) {
    const CKLPathElement& e = path.path.elements[i];
    out += std::to_string(e.op) + "," + std::to_string(static_cast<int64_t>(e.x)) + "," +
           std::to_string(static_cast<int64_t>(e.y)) + " ";
  }
  return out;
}

}  // namespace kltest
