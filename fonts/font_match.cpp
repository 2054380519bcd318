// Choosing the face that draws a font: BaseFont normalisation and matching against the embedded
// program, the document's face cache and the installed fonts; the file of a font that is given
// new text.
#include <cstdlib>
#include <cstring>

#include "core/pdf_parser.h"
#include "fonts/font.h"
#include "fonts/font_face.h"
#include "fonts/res_env.h"
#include "fonts/shape_font.h"
#include "fonts/std_fonts.h"
#include "fonts/sys_font_table.h"

namespace {

// Chinese family names written in GBK and the installed family that serves each.
struct GbkFamily {
  const char* gbk;
  const char* family;
};
constexpr GbkFamily kGbkFamilies[] = {
    {"\xCB\xCE\xCC\xE5", "SimSun"},
    {"\xD0\xC2\xCB\xCE\xCC\xE5", "NSimSun"},
    {"\xBA\xDA\xCC\xE5", "SimHei"},
    {"\xBF\xAC\xCC\xE5", "KaiTi"},
    {"\xBF\xAC\xCC\xE5_GB2312", "KaiTi"},
    {"\xB7\xC2\xCB\xCE", "FangSong"},
    {"\xB7\xC2\xCB\xCE_GB2312", "FangSong"},
    {"\xC1\xA5\xCA\xE9", "LiSu"},
};

struct Substitution {
  const char* from;
  const char* to;
};
constexpr Substitution kSubstitutions[] = {
    {"TimesNewRoman", "Times"}, {"Times-Roman", "Times"}, {"CourierNew", "Courier New"}};

// Suffixes cut from a BaseFont, three-character ones first.
constexpr const char* kLongSuffixes[] = {"-MT", ",MT", " MT", "-PS", ",PS", " PS"};

// The family names are built in a buffer of this size; longer names are cut.
constexpr size_t kFamilyBuffer = 128;

bool EndsWith(const char* text, size_t n, const char* suffix) {
  const size_t s = std::strlen(suffix);
  return n >= s && std::memcmp(text + n - s, suffix, s) == 0;
}

size_t TrimSeparators(const char* text, size_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ',' || text[n - 1] == '-')) --n;
  return n;
}

bool StartsWithPrefix(const char* text, size_t n) { return n >= 8 && text[6] == '+'; }

// The installed names of the standard faces, by standard-font record: Courier, Helvetica and
// Times each as regular, bold, bold italic and italic, Symbol and ZapfDingbats.
constexpr const char* kStandardFaces[kKLStdFontCount] = {
    "Courier",   "Courier-Bold",   "Courier-BoldOblique",   "Courier-Oblique",    //
    "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique",  //
    "Symbol",                                                                      //
    "Times-Roman", "Times-Bold",   "Times-BoldItalic",      "Times-Italic",       //
    "ZapfDingbats"};
constexpr int32_t kCourier = 0, kHelvetica = 4, kTimes = 9;
// The narrow sans faces, in the same order.
constexpr const char* kNarrowFaces[4] = {"Arial Narrow", "Arial Narrow Bold",
                                         "Arial Narrow Bold Italic", "Arial Narrow Italic"};

// The face of the style among four (regular, bold, bold italic, italic); else the regular one,
// which draws the style synthetically. Null when neither is installed.
CKLFontFace* StyledFace(CPDFParser* owner, const char* const faces[4], int32_t* bold,
                        int32_t* italic) {
  const int32_t style = *bold ? (*italic ? 2 : 1) : (*italic ? 3 : 0);
  if (CKLFontFace* face = owner->GetFontFace(faces[style])) {
    *bold = *italic = 0;
    return face;
  }
  return style ? owner->GetFontFace(faces[0]) : nullptr;
}

// A simple font that no installed face serves is drawn in the standard face of its own kind:
// the family its name gives (a narrow sans by an installed narrow face), else the one its
// descriptor's flags tell, fixed pitch, serif or sans. Bold and italic come from the name and the
// flags; `symbol` tells a Symbol or ZapfDingbats face. Null when neither the name nor a
// descriptor tells.
CKLFontFace* StandInFace(CPDFParser* owner, const char* name, const char* family,
                         const uint32_t* fdFlags, int32_t* bold, int32_t* italic, bool* symbol) {
  const CPDFStdFont* known = FindBase14Font(name);
  if (!known && *family) known = FindBase14Font(family);
  int32_t record = known ? static_cast<int32_t>(known - g_KLStdFonts) : -1;
  *symbol = record == kKLStdSymbol || record == kKLStdZapfDingbats;
  if (*symbol) return owner->GetFontFace(kStandardFaces[record]);
  if (record < 0 && !fdFlags) return nullptr;
  if (record < 0) {
    record = (*fdFlags & CPDFFontDescriptor::kFixedPitch) ? kCourier
             : (*fdFlags & CPDFFontDescriptor::kSerif)    ? kTimes
                                                          : kHelvetica;
  }
  const int32_t base = record >= kTimes ? kTimes : record >= kHelvetica ? kHelvetica : kCourier;
  const int32_t style = record - base;
  const uint32_t flags = fdFlags ? *fdFlags : 0;
  if (style == 1 || style == 2 || (flags & CPDFFontDescriptor::kForceBold)) *bold = 1;
  if (style >= 2 || (flags & CPDFFontDescriptor::kItalic)) *italic = 1;
  if (base == kHelvetica && std::strstr(name, "Narrow")) {
    if (CKLFontFace* face = StyledFace(owner, kNarrowFaces, bold, italic)) return face;
  }
  return StyledFace(owner, kStandardFaces + base, bold, italic);
}

}  // namespace

const char* FindGbkFamily(const char* name) {
  if (!name) return nullptr;
  // From the last row to the first.
  for (int32_t i = static_cast<int32_t>(sizeof kGbkFamilies / sizeof kGbkFamilies[0]) - 1; i >= 0; --i)
    if (std::strcmp(name, kGbkFamilies[i].gbk) == 0) return kGbkFamilies[i].family;
  return nullptr;
}

bool CPDFFont::NormalizeBaseFont() {
  std::free(baseFont);
  baseFont = nullptr;
  CPDFObj v;
  if (!Resolve("BaseFont", v)) return false;
  const char* text = nullptr;
  size_t n = 0;
  if (v.tag == PDFOBJ_NAME) {
    text = v.name;
    n = std::strlen(text);
  } else if (v.tag == PDFOBJ_STRING) {
    text = reinterpret_cast<const char*>(v.str.data);
    n = v.str.data ? static_cast<size_t>(v.str.length) : 0;
    // A NUL inside a string ends the name.
    n = text ? strnlen(text, n) : 0;
  } else {
    return false;
  }
  baseFont = static_cast<char*>(std::malloc(n + 1));
  if (!baseFont) return false;
  if (n) std::memcpy(baseFont, text, n);
  baseFont[n] = 0;
  if (n > 6 && baseFont[6] == '+') return true;
  for (;;) {
    bool cut = false;
    for (const char* s : kLongSuffixes) {
      if (EndsWith(baseFont, n, s)) {
        n -= 3;
        cut = true;
        break;
      }
    }
    if (!cut && (EndsWith(baseFont, n, "PS") || EndsWith(baseFont, n, "MT"))) {
      n -= 2;
      cut = true;
    }
    if (!cut) break;
    baseFont[n] = 0;
  }
  return true;
}

CKLFontFace* CPDFFont::FindFace(int32_t* bold, int32_t* italic) {
  *bold = *italic = 0;
  if (face) {
    *bold = (flags & kFlagBold) ? 1 : 0;
    *italic = (flags & kFlagItalic) ? 1 : 0;
    return face;
  }
  if (descriptor.embeddedFace) {
    face = descriptor.embeddedFace;
    flags &= static_cast<uint16_t>(~(kFlagBold | kFlagItalic | kFlagBoldEquals));
    if (baseFont && std::strlen(baseFont) > 7 && std::strcmp(baseFont + 7, "Anastasia") == 0 && face->hasUnicode)
      flags |= kFlagBoldEquals;
    return face;
  }
  const char* name = baseFont ? baseFont : "";
  CKLFontFace* found = owner ? owner->GetFontFace(name) : nullptr;
  const bool simple = kind == kType1 || kind == kTrueType;
  bool standIn = false;  // for a text font
  if (found) {
    if (FindGbkFamily(name)) std::strcpy(ordering, "GB1");
  } else {
    size_t n = std::strlen(name);
    while (n >= 1) {
      if (n >= 5 && EndsWith(name, n, "Bold")) {
        n = TrimSeparators(name, n - 4);
        *bold = 1;
      } else if (n >= 7 && EndsWith(name, n, "Italic")) {
        n = TrimSeparators(name, n - 6);
        *italic = 1;
      } else if (n < 3) {
        break;
      } else if (EndsWith(name, n, "MT") || EndsWith(name, n, "PS")) {
        n = TrimSeparators(name, n - 2);
      } else {
        break;
      }
    }
    char family[kFamilyBuffer] = {};
    const char* from = name;
    size_t length = n;
    if (StartsWithPrefix(name, n)) {
      from = name + 7;
      length = n - 7;
    }
    if (length >= kFamilyBuffer) length = kFamilyBuffer - 1;
    std::memcpy(family, from, length);
    if (length > 0 && owner) {
      found = owner->GetFontFace(family);
      if (!found) {
        if (const char* gbk = FindGbkFamily(family)) {
          std::strcpy(ordering, "GB1");
          found = owner->GetFontFace(gbk);
        }
      }
      for (size_t i = 0; !found && i < sizeof kSubstitutions / sizeof kSubstitutions[0]; ++i)
        if (std::strcmp(family, kSubstitutions[i].from) == 0) found = owner->GetFontFace(kSubstitutions[i].to);
    }
    const bool named = found != nullptr;
    bool symbol = false;
    if (!found && owner && !ordering[0] && simple) {
      CPDFObj given;
      const bool described = Resolve("FontDescriptor", given) && given.tag == PDFOBJ_DICT;
      const char* whole = StartsWithPrefix(name, std::strlen(name)) ? name + 7 : name;
      found = StandInFace(owner, whole, family, described ? &descriptor.flags : nullptr, bold, italic, &symbol);
    }
    if (!found) {
      CKLSysFontTable* table = owner && owner->resEnv ? owner->resEnv->fontTable : nullptr;
      found = table ? table->DefaultFace(ordering, (descriptor.flags & CPDFFontDescriptor::kFixedPitch) ? 1 : 0) : nullptr;
      if (std::strncmp(name, "EU-", 3) == 0) {
        flags |= kFlagEuDefault;
      } else {
        flags &= static_cast<uint16_t>(~kFlagEuDefault);
      }
    }
    standIn = found && !named && simple && !symbol && !ordering[0] && !(flags & kFlagEuDefault) &&
              !(descriptor.flags & CPDFFontDescriptor::kSymbolic);
  }
  face = found;
  flags = static_cast<uint16_t>((flags & ~(kFlagBold | kFlagItalic | kFlagFitWidths)) | (*bold ? kFlagBold : 0) |
                                (*italic ? kFlagItalic : 0) | (standIn ? kFlagFitWidths : 0));
  return face;
}

int32_t CPDFFont::GetSystemFontPath(std::string* path, int32_t* faceIndex) {
  path->clear();
  *faceIndex = -1;
  // A font the document made from a file is served by that file, installed or not.
  const CPDFEmbeddedFont* made = owner && objNum > 0 ? owner->FindEmbeddedFont(objNum) : nullptr;
  if (made && made->path && made->faceIndex >= 0) {
    *path = made->path;
    *faceIndex = made->faceIndex;
    return 1;
  }
  const char* name = baseFont ? baseFont : "";
  // Looked up whole, however long: a cut name could match another installed font.
  if (StartsWithPrefix(name, std::strlen(name))) name += 7;
  CKLSysFontTable* table = owner && owner->resEnv ? owner->resEnv->fontTable : nullptr;
  int32_t row = 0;
  if (table && table->FindName(name, &row)) {
    const CKLSysFontTable::FileRow& file = table->files[table->names[row].file];
    if (file.faceIndex >= 0) {
      *path = file.path;
      *faceIndex = file.faceIndex;
      return 1;
    }
  }
  int32_t bold = 0, italic = 0;
  const CKLFontFace* found = FindFace(&bold, &italic);
  AddStyleFlags((bold ? 1u : 0u) | (italic ? 2u : 0u));
  if (!found) return 0;
  *path = found->path;
  *faceIndex = found->faceIndex;
  return !path->empty() && *faceIndex >= 0 ? 1 : 0;
}

bool CPDFFont::OpenShapeFont(CKLShapeFont* holder) {
  if (holder->open) return true;
  EnsureLoaded();
  std::string path;
  int32_t faceIndex = -1;
  if (!GetSystemFontPath(&path, &faceIndex)) return false;
  return holder->Open(path.c_str(), faceIndex);
}
