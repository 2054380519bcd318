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

CPDFResEnv::CPDFResEnv() {
  InitializeCriticalSectionEx(&cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO);
}

CPDFResEnv::~CPDFResEnv() {
  Clear();
  DeleteCriticalSection(&cs);
}

void CPDFResEnv::Clear() {
  delete fallbackFaces;
  fallbackFaces = nullptr;
  delete cmapStore;
  cmapStore = nullptr;
  delete fontTable;
  fontTable = nullptr;
  std::free(appearanceFontPath);
  appearanceFontPath = nullptr;
  KLCmykTableRelease();
}

int32_t CPDFResEnv::SetResourceDir(const char* dir) {
  Clear();
  cmapStore = new (std::nothrow) CPDFCMapStore;
  fontTable = new (std::nothrow) CKLSysFontTable;
  std::string base = dir ? dir : "";
  if (base.empty() || base.back() != '/') base += '/';
  if (cmapStore) cmapStore->Open((base + "cmaps.dat").c_str(), (base + "umaps.dat").c_str());
  // Most documents embed their fonts: the installed ones are read when a lookup first needs them.
  if (fontTable) fontTable->LoadSystemFontsOnFirstUse();
  ChooseNewTextFont();
  return CKLSysFontTable::kLoaded;
}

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

void CPDFResEnv::ChooseNewTextFont() {
  std::free(appearanceFontPath);
  appearanceFontPath = nullptr;
  std::string chosen;
  if (!ReadNewTextFont(HKEY_CURRENT_USER, &chosen) &&
      !ReadNewTextFont(HKEY_LOCAL_MACHINE, &chosen)) {
    chosen = kDefaultNewTextFont;
  }
  if (KLCanReadFontFace(chosen.c_str())) appearanceFontPath = strdup(chosen.c_str());
}

CPDFResEnv* CPDFResEnv::CopyOf(const CPDFResEnv* source) {
  CPDFResEnv* env = new (std::nothrow) CPDFResEnv;
  if (!env) return nullptr;
  KLCmykTableAddRef();  // given back by Clear, also when the copy fails below
  env->cmapStore = new (std::nothrow) CPDFCMapStore;
  if (env->cmapStore && source && source->cmapStore) {
    env->cmapStore->Open(source->cmapStore->cmapsFile.path, source->cmapStore->umapsFile.path);
  }
  env->fontTable = source && source->fontTable ? CKLSysFontTable::Copy(source->fontTable)
                                               : new (std::nothrow) CKLSysFontTable;
  if (source && source->appearanceFontPath) {
    env->appearanceFontPath = strdup(source->appearanceFontPath);
  }
  if (!env->cmapStore || !env->fontTable ||
      (source && source->appearanceFontPath && !env->appearanceFontPath)) {
    delete env;
    return nullptr;
  }
  return env;
}

const char* CPDFResEnv::FallbackFaceFor(uint32_t c) {
  if (!appearanceFontPath || !fontTable) return nullptr;
  if (!fallbackFaces) fallbackFaces = new (std::nothrow) CKLFallbackFaces(fontTable);
  return fallbackFaces ? fallbackFaces->FaceFor(c) : nullptr;
}

CKLFontFace* CPDFResEnv::OpenMemoryFace(const uint8_t* data, int32_t size) {
  if (!data) return nullptr;
  return CKLFontFace::OpenMemory(data, size, fontTable ? fontTable->library : nullptr);
}
