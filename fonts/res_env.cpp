/*
 * Owns the font resources of an environment: the installed-font table, the character map store,
 * the fallback faces and the choice of a font for new text. SetResourceDir fills it, CopyOf makes
 * another with its own stores and table, and Clear gives everything back. The new-text font is
 * worked out once, under a lock, and shared between an environment and its copies by reference
 * count. The fallback faces are built on the font table when a character first needs one.
 */
#include "fonts/res_env.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/cmyk_table.h"
#include "fonts/cmap_store.h"
#include "fonts/fallback_faces.h"
#include "fonts/font_face.h"
#include "fonts/font_path.h"
#include "fonts/sys_font_table.h"
#include "platform/registry.h"

// The new-text font of an environment and its copies: chosen once, by the first that asks.
class CKLNewTextFontChoice {
 public:
  CKLNewTextFontChoice() { InitializeCriticalSectionEx(&cs_, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }
  CKLNewTextFontChoice(const CKLNewTextFontChoice&) = delete;
  CKLNewTextFontChoice& operator=(const CKLNewTextFontChoice&) = delete;

  void AddRef() { InterlockedIncrement(&refs_); }
  // Each environment holds one reference. The last release deletes the object, and the private
  // destructor keeps it from being deleted otherwise.
  void Release() {
    if (InterlockedDecrement(&refs_) == 0) delete this;
  }

  const char* Path() {
    EnterCriticalSection(&cs_);
    if (!chosen_) Choose();
    LeaveCriticalSection(&cs_);
    // Read outside the lock: path_ is written only by the one run of Choose and freed with the
    // object, so the pointer lasts as long as the caller's reference.
    return path_;
  }
  const char* Family() {
    EnterCriticalSection(&cs_);
    if (!chosen_) Choose();
    // Read the first time it is asked for: most documents never write a text style.
    if (path_ && !family_) family_ = strdup(KLFontFamilyName(path_).c_str());
    LeaveCriticalSection(&cs_);
    return family_;
  }

 private:
  ~CKLNewTextFontChoice() {
    std::free(path_);
    std::free(family_);
    DeleteCriticalSection(&cs_);
  }
  void Choose();

  CRITICAL_SECTION cs_;
  // Starts at 1 for the creator, who must not call AddRef for its own reference.
  LONG refs_ = 1;
  bool chosen_ = false;
  char* path_ = nullptr;  // set once, with cs_ held
  char* family_ = nullptr;  // set once, with cs_ held
};

namespace {

bool ReadNewTextFont(HKEY root, std::string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, CPDFResEnv::kNewTextFontKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  const bool found = KLReadRegistryString(key, CPDFResEnv::kNewTextFontValue, value);
  RegCloseKey(key);
  return found;
}

}  // namespace

void CKLNewTextFontChoice::Choose() {
  // Set whatever the outcome, so an unreadable font is not tried again at each call.
  chosen_ = true;
  std::string chosen;
  // The user's setting goes before the machine's, and the default serves only when neither exists.
  // A setting whose face cannot be read is not replaced by the next one: path_ then stays null.
  if (!ReadNewTextFont(HKEY_CURRENT_USER, &chosen) &&
      !ReadNewTextFont(HKEY_LOCAL_MACHINE, &chosen)) {
    chosen = CPDFResEnv::kDefaultNewTextFont;
  }
  if (KLCanReadFontFace(chosen.c_str())) path_ = strdup(chosen.c_str());
}

CPDFResEnv::CPDFResEnv() {
  InitializeCriticalSectionEx(&cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
}

CPDFResEnv::~CPDFResEnv() {
  Clear();
  DeleteCriticalSection(&cs);
}

void CPDFResEnv::Clear() {
  // The fallback faces were built on fontTable, so they go before it. The pointers are set to null
  // because the destructor runs Clear again.
  delete fallbackFaces;
  fallbackFaces = nullptr;
  delete cmapStore;
  cmapStore = nullptr;
  delete fontTable;
  fontTable = nullptr;
  if (newTextFont) newTextFont->Release();
  newTextFont = nullptr;
  KLCmykTableRelease();
}

int32_t CPDFResEnv::SetResourceDir(const char* dir) {
  Clear();
  cmapStore = new (std::nothrow) CPDFCMapStore;
  fontTable = new (std::nothrow) CKLSysFontTable;
  std::string base = dir ? dir : "";
  // "res" and "res/" both give "res/cmaps.dat".
  if (base.empty() || base.back() != '/') base += '/';
  if (cmapStore) cmapStore->Open((base + "cmaps.dat").c_str(), (base + "umaps.dat").c_str());
  // Most documents embed their fonts: the installed ones are read when a lookup first needs them.
  if (fontTable) fontTable->LoadSystemFontsOnFirstUse();
  newTextFont = new (std::nothrow) CKLNewTextFontChoice;
  return CKLSysFontTable::kLoaded;
}

const char* CPDFResEnv::NewTextFontPath() const { return newTextFont ? newTextFont->Path() : nullptr; }

const char* CPDFResEnv::NewTextFontFamily() const { return newTextFont ? newTextFont->Family() : nullptr; }

// Copies made earlier keep the old choice through their own references. The choice is made at once
// here, not on first use.
void CPDFResEnv::ChooseNewTextFont() {
  if (newTextFont) newTextFont->Release();
  newTextFont = new (std::nothrow) CKLNewTextFontChoice;
  NewTextFontPath();
}

CPDFResEnv* CPDFResEnv::CopyOf(const CPDFResEnv* source) {
  CPDFResEnv* env = new (std::nothrow) CPDFResEnv;
  if (!env) return nullptr;
  KLCmykTableAddRef();  // given back by Clear, also when the copy fails below
  env->cmapStore = new (std::nothrow) CPDFCMapStore;
  if (env->cmapStore && source && source->cmapStore) {
    env->cmapStore->Open(source->cmapStore->cmapsFile.path, source->cmapStore->umapsFile.path);
  }
  // The fallback faces are not copied: they belong to one table, and the copy builds its own over
  // this one when needed.
  env->fontTable = source && source->fontTable ? CKLSysFontTable::Copy(source->fontTable)
                                               : new (std::nothrow) CKLSysFontTable;
  if (source && source->newTextFont) {
    source->newTextFont->AddRef();
    env->newTextFont = source->newTextFont;
  }
  // A missing store or table fails the whole copy, and the destructor gives back what was taken so
  // far, including the reference to the new-text font.
  if (!env->cmapStore || !env->fontTable) {
    delete env;
    return nullptr;
  }
  return env;
}

const char* CPDFResEnv::FallbackFaceFor(uint32_t c) {
  // Without a readable new-text font there are no fallbacks either.
  if (!fontTable || !NewTextFontPath()) return nullptr;
  if (!fallbackFaces) fallbackFaces = new (std::nothrow) CKLFallbackFaces(fontTable);
  return fallbackFaces ? fallbackFaces->FaceFor(c) : nullptr;
}

CKLFontFace* CPDFResEnv::OpenMemoryFace(const uint8_t* data, int32_t size) {
  if (!data) return nullptr;
  return CKLFontFace::OpenMemory(data, size, fontTable ? fontTable->Library() : nullptr);
}
