// CPDFFont: the one object behind every font resource of a document. The content interpreter
// finds it in a page's resources, the render targets call its three procedures (held as function
// pointers, so the per-character calls have no virtual dispatch) for every character they show,
// and the object store keeps it in the document font cache by object number.
//
// A font is made unloaded by Create; every user calls Load first while kFlagLoaded is clear, so
// the dictionary is read on first use. The subclasses are the simple fonts (Type1, TrueType,
// Type3), the composite font (Type0) and the bare CIDFont it derives from.
#pragma once

#include <cstdint>
#include <string>

#include "core/fixed.h"
#include "core/pdf_obj.h"
#include "fonts/glyph_path.h"

class CPDFParser;
class CKLStream;
class CKLFontFace;
class CKLShapeFont;
struct CPDFStdFont;
struct CPDFUsageMap;

// Advances and position vector of a glyph in em (1.0 = one text-space unit before the size).
struct CPDFGlyphWidth {
  CKLFixed w0;  // horizontal advance
  CKLFixed w1;  // vertical advance
  CKLFixed vx;  // position vector
  CKLFixed vy;
};

// A piece of text followed by a kerning adjustment; an array of them is made by
// CPDFFont::GetKerningRuns and freed by the caller with CPDFKerningRun::FreeArray.
struct CPDFKerningRun {
  char16_t* text;   // NUL-terminated (KLAlloc)
  int32_t kerning;  // thousandths of an em, applied after the run
  static void FreeArray(CPDFKerningRun* runs, int32_t count);
};

// The font descriptor values and the embedded program.
struct CPDFFontDescriptor {
  // Flags bits.
  static constexpr uint32_t kFixedPitch = 0x1;
  static constexpr uint32_t kSerif = 0x2;
  static constexpr uint32_t kSymbolic = 0x4;
  static constexpr uint32_t kNonsymbolic = 0x20;
  static constexpr uint32_t kItalic = 0x40;
  static constexpr uint32_t kAllCap = 0x10000;
  static constexpr uint32_t kSmallCap = 0x20000;
  static constexpr uint32_t kForceBold = 0x40000;
  // FontFile3 subtype codes.
  enum : int32_t { kNoProgram3 = 0, kType1C = 1, kTrueType = 2, kCIDFontType0C = 3, kOpenType = 4 };

  uint32_t flags = 0;
  int32_t programSubtype = kNoProgram3;
  CKLFixed italicAngle = 0;
  CKLFixed ascent = 0;   // 1000ths of em once normalised
  CKLFixed descent = 0;  // 1000ths of em once normalised
  CKLFixed missingWidth = 0;  // 1000ths of em as written
  CKLFontFace* embeddedFace = nullptr;  // owned
  CPDFRef programRef = {};
  CPDFRef cidSetRef = {};
  uint8_t* program = nullptr;  // decoded font program (KLAlloc), owned; the face reads it
  int32_t programSize = 0;
};

class CPDFFont {
 public:
  enum : uint16_t { kType0 = 0, kType1 = 1, kTrueType = 2, kType3 = 3, kCID = 4 };

  // Flag bits.
  static constexpr uint16_t kFlagBold = 0x0001;        // the chosen face is emboldened
  static constexpr uint16_t kFlagItalic = 0x0002;      // the chosen face is sheared
  static constexpr uint16_t kFlagLoaded = 0x0004;
  static constexpr uint16_t kFlagBoldEquals = 0x0008;  // '=' is drawn bold
  static constexpr uint16_t kFlagEuDefault = 0x0010;   // "EU-" font served by the default face
  static constexpr uint16_t kFlagVertical = 0x0020;
  static constexpr uint16_t kFlagClass40 = 0x0040;     // meaning per class (two-byte codes, ...)
  static constexpr uint16_t kFlagClass80 = 0x0080;     // meaning per class (text from ToUnicode)
  // A simple text font drawn by a face standing in for it, at the file's widths: each glyph the
  // face draws wider than its width is narrowed to it.
  static constexpr uint16_t kFlagFitWidths = 0x0100;
  static constexpr uint16_t kFlagSymbolSubstitute = 0x1000;

  // Problem codes of CheckConformance (0: none).
  static constexpr int32_t kProblemNotADict = 1;              // the dictionary or its descriptor
  static constexpr int32_t kProblemNotEmbedded = 0x60304000;  // no embedded face or program object
  static constexpr int32_t kProblemCharSet = 0x60305000;      // a used glyph not in the CharSet
  static constexpr int32_t kProblemTextNotExtractable = 0x60308000;

  // The text of a glyph whose code no map, glyph name or character collection gives.
  static constexpr char16_t kUnknownCharacter = 0xFFFD;

  // Decodes the next character: returns the code, sets the bytes consumed, the character value
  // and up to four UTF-16 units.
  using DecodeCharFn = uint32_t (*)(CPDFFont* font, const uint8_t* bytes, int64_t remaining, int32_t* consumed,
                                    uint32_t* character, char16_t units[4], int32_t* unitCount);
  using CharWidthFn = int32_t (*)(CPDFFont* font, uint32_t code, CPDFGlyphWidth* width);
  using GlyphOutlineFn = void (*)(CPDFFont* font, uint32_t code, uint32_t unicode, CKLGlyphPath* path);

  explicit CPDFFont(uint16_t kind = kType0);
  virtual ~CPDFFont();
  CPDFFont(const CPDFFont&) = delete;
  CPDFFont& operator=(const CPDFFont&) = delete;

  // A font for a font value (a reference or a dictionary); a reference is looked up in the
  // document font cache first (raising its count) and a new one inserted with count 1. Null for
  // a value that is not a dictionary, a Subtype that is missing, not a name or unknown.
  static CPDFFont* Create(CPDFParser* owner, const CPDFObj* value);

  // Reads the dictionary once and sets kFlagLoaded (not when the font cannot be read).
  virtual void Load();
  // The smallest code above `code` (at most 255) that has a glyph; 0 when none.
  virtual uint32_t GetNextCode(uint32_t code);
  virtual uint32_t GetCodeUnicode(uint32_t code);
  // The code whose Unicode value is `character`; 0 when none.
  virtual uint32_t UnicodeToCode(uint32_t character);
  // Writes the font's embedded data into the document before a save: 1 when it is up to date
  // or was rewritten, 0 on failure (the base has nothing to write).
  virtual int32_t BuildEmbeddedFont();
  // 0, or the problem code of archival conformance.
  virtual int32_t CheckConformance();
  // Repairs the problem of that code when the font can: non-zero when the font was changed.
  virtual int32_t FixConformance(int32_t) { return 0; }
  // The font made again from copies of its objects in another document (cached there, one
  // reference for the caller); null when it cannot be copied.
  virtual CPDFFont* CopyToDocument(CPDFParser*) { return nullptr; }
  // The text (UTF-16, ending in 0) cut where the face kerns: null when the face has no kerning
  // (count unchanged) or the text is empty (count 0). See CPDFKerningRun.
  virtual CPDFKerningRun* GetKerningRuns(const char16_t*, int32_t*) { return nullptr; }
  // Marks the font's objects for a save, once: its font program is pointed at an equal one that
  // the document already shares, so equal programs are written once.
  virtual void MarkForSave(CPDFUsageMap* map);
  // ORs synthetic bold (1) and italic (2) into the style of the font used for new text; fonts
  // that write no text keep none.
  virtual void AddStyleFlags(uint32_t) {}
  // Sets the style of the font used for new text (1 synthetic bold, 2 synthetic italic, 8 program
  // from an installed file, 0x10 vertical); the base keeps none.
  virtual void SetStyleFlags(uint32_t) {}
  // --- New text (the base measures nothing and writes nothing) ---
  // Advance of `length` UTF-16 units in em.
  virtual CKLFixed GetTextWidth(const char16_t* text, int32_t length);
  // Vertical advance of one character in em.
  virtual CKLFixed GetCharHeight();
  // Advance of one character in em.
  virtual CKLFixed GetCharWidth(uint32_t character);
  // Shapes the text (UTF-16, ending in 0) and writes its text operators into `out`; with
  // `singleLine` CR and LF are spaces and no line is ended.
  virtual void WriteText(const char16_t* text, int32_t singleLine, CKLStream* out);
  // Type 1 and Type 0 fonts write glyph operators; the others' WriteText writes nothing.
  bool WritesNewText() const { return kind == kType0 || kind == kType1; }
  // Keeps every character of `length` units of `text` (but controls) that the font program of
  // new text has in the subset it embeds, each glyph with its character, so that a reader that
  // lays such text out again from this font finds them all; fonts of the file keep nothing.
  virtual void KeepCharacters(const char16_t*, int64_t) {}

  // Loads when not loaded yet.
  void EnsureLoaded() {
    if (!(flags & kFlagLoaded)) Load();
  }

  // --- Matching (font_match.cpp) ---
  // Reads BaseFont into baseFont, cutting the suffixes "-MT", ",PS", "PS", "MT" ... (not from a
  // subset name); false when there is none.
  bool NormalizeBaseFont();
  // The face that draws the font, chosen once: the embedded face, else an installed face by
  // name, family, GBK family or substitution, else for a simple font the standard face of the
  // kind its name or descriptor tells, else the default face. Null when there is none. Sets
  // kFlagFitWidths for a simple font that is not symbolic drawn by one of the last two.
  CKLFontFace* FindFace(int32_t* bold, int32_t* italic);

  // --- Descriptor (font_descriptor.cpp) ---
  // Reads a FontDescriptor dictionary and opens its font program as the embedded face.
  void LoadDescriptor(const CPDFDict* descriptor);
  // Ascent 880 and Descent -120, as for a font without a descriptor.
  void SetDefaultMetrics();

  // The font file that serves the font for new text: 1 with its path and face index, else 0.
  // The file a font the document added (CPDFParser::AddFontFromFile) was made from; otherwise
  // the installed one: the name looked up whole, without its subset prefix, then the face matched.
  int32_t GetSystemFontPath(std::string* path, int32_t* faceIndex);
  // Opens `holder` on first use (loading the font first) from the file GetSystemFontPath names;
  // false when no installed file serves the font or it cannot be opened.
  bool OpenShapeFont(CKLShapeFont* holder);

  DecodeCharFn DecodeCharProc = nullptr;
  CharWidthFn CharWidthProc = nullptr;
  GlyphOutlineFn GlyphOutlineProc;
  CPDFParser* owner = nullptr;
  int32_t objNum = 0;
  CPDFRef objRef = {};
  CPDFObj dict;  // the resolved font dictionary
  uint16_t kind;
  uint16_t flags = 0;
  char* baseFont = nullptr;  // owned (malloc)
  CPDFFontDescriptor descriptor;
  CKLFontFace* face = nullptr;  // the chosen face; owned only when it is the embedded face
  char ordering[32] = {};
  const CPDFStdFont* stdFont = nullptr;

 protected:
  // The dictionary of the font, or null.
  const CPDFDict* Dict() const { return dict.tag == PDFOBJ_DICT ? dict.dict : nullptr; }
  // A value of the dictionary, resolved into `out`; false when the key is missing.
  bool Resolve(const char* key, CPDFObj& out) const;
  // The first steps of a save's marking: the font's own object is marked and Parent removed.
  // False when the font has no object number or was marked before.
  bool MarkOwnObject(CPDFUsageMap* map);
  // Points the descriptor's font program (FontFile, else FontFile2, else FontFile3) at the
  // document's shared equal stream; false when the entry is unchanged.
  bool ShareFontProgram(CPDFDict* descriptor);
  // Frees the embedded face, its program, the BaseFont text and the dictionary.
  void Destroy();
};

// Drops one document reference: a font outside the cache is deleted at once; a cached one's face
// has its outline cache emptied, and at a count of 0 the document keeps the font unused (a Type3
// font is deleted).
void ReleaseFontRef(CPDFFont* font);
// A value of a dictionary, resolved into `out`; false when the key is missing.
bool ResolveIn(CPDFParser* store, const CPDFDict* d, const char* key, CPDFObj& out);
// The installed family that serves one of the eight Chinese family names written in GBK.
const char* FindGbkFamily(const char* name);
