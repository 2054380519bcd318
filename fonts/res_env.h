// The resource environment: what font and text code needs from outside a PDF file, the store of
// predefined character maps and the table of installed fonts. One process-wide environment is
// the template; every open document works with its own copy (CopyOf), so documents never share a
// map, a face or a FreeType library.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

class CPDFCMapStore;
class CKLFallbackFaces;
class CKLNewTextFontChoice;
class CKLSysFontTable;
class CKLFontFace;

class CPDFResEnv {
 public:
  // A critical section of its own (no spin count, no debug information); nothing set up.
  CPDFResEnv();
  // Clear, then the critical section is deleted.
  ~CPDFResEnv();
  CPDFResEnv(const CPDFResEnv&) = delete;
  CPDFResEnv& operator=(const CPDFResEnv&) = delete;

  // Destroys the map store and the installed-font table, lets go of the new-text font choice and
  // drops the environment's reference to the shared CMYK table.
  void Clear();

  // Set-up from the resource directory: a new map store opened on "cmaps.dat" and "umaps.dat"
  // there, a new installed-font table that reads the installed fonts on its (or a copy's) first
  // lookup, and a new-text font chosen when new text is first made (NewTextFontPath) by this
  // environment or a copy. Returns CKLSysFontTable::kLoaded: a registry failure of that later
  // load leaves the table empty.
  int32_t SetResourceDir(const char* dir);

  // The new-text font, the font file that appearance builders add to a document for the text
  // they write: the string value NewTextFont of the key Software\Kelvo of HKEY_CURRENT_USER, else
  // of the same key of HKEY_LOCAL_MACHINE, else DejaVu Sans. The value is an absolute path, or a
  // path and ",N" for face N of a collection (fonts/font_path.h). Null when the font it names
  // cannot be read (a value that is there decides even then, so that a broken setting shows as
  // missing text rather than as another font) or the environment was never set up. Chosen by the
  // first call on the environment set up or any copy of it, and the same for all of them after:
  // most documents are opened only to be read, and never need it.
  const char* NewTextFontPath() const;
  // The family of the new-text font's face (KLFontFamilyName), null without a new-text font.
  const char* NewTextFontFamily() const;

  // Chooses the new-text font now, for this environment alone, from the registry as it is.
  void ChooseNewTextFont();
  static constexpr char16_t kNewTextFontKey[] = u"Software\\Kelvo";
  static constexpr char16_t kNewTextFontValue[] = u"NewTextFont";
  static constexpr char kDefaultNewTextFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

  // A document's own environment made from the template (null template: an empty one): a store
  // that opens the template's two files itself, a copy of its installed-font table, the
  // template's new-text font choice (shared, made or not), and one more reference to the shared
  // CMYK table. Null when memory runs out.
  static CPDFResEnv* CopyOf(const CPDFResEnv* source);

  // The installed face that new text falls back to for a character the new-text font lacks:
  // "path,N" of the first that maps it (CKLFallbackFaces), null when none does or there is no
  // new-text font. The search state is made on first use and kept with the environment.
  const char* FallbackFaceFor(uint32_t c);

  // A face over an embedded font program (which must outlive it), opened with the installed-font
  // table's FreeType library; null for null data or when memory runs out.
  CKLFontFace* OpenMemoryFace(const uint8_t* data, int32_t size);

  CRITICAL_SECTION cs;
  CPDFCMapStore* cmapStore = nullptr;    // owned
  CKLSysFontTable* fontTable = nullptr;  // owned
  CKLNewTextFontChoice* newTextFont = nullptr;  // shared with the copies
  CKLFallbackFaces* fallbackFaces = nullptr;  // owned; made by the first FallbackFaceFor
};
