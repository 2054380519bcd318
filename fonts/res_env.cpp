#include "fonts/res_env.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "fonts/cmap_store.h"
#include "fonts/sys_font_table.h"

CPDFResEnv::CPDFResEnv() { InitializeCriticalSectionEx(&cs, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }

CPDFResEnv::~CPDFResEnv() {
  Clear();
  DeleteCriticalSection(&cs);
}

void CPDFResEnv::Clear() {
  delete cmapStore;
  cmapStore = nullptr;
  delete fontTable;
  fontTable = nullptr;
  std::free(appearanceFontPath);
  appearanceFontPath = nullptr;
}

int32_t CPDFResEnv::SetResourceDir(const char* dir) {
  Clear();
  cmapStore = new (std::nothrow) CPDFCMapStore;
  fontTable = new (std::nothrow) CKLSysFontTable;
  // The directory in a 512-byte buffer, cut if longer, with its trailing separator.
  constexpr size_t kPathCapacity = 512;
  constexpr size_t kFileNameLength = 9;  // "cmaps.dat", "umaps.dat"
  char cmaps[kPathCapacity];
  size_t n = dir ? strnlen(dir, kPathCapacity - kFileNameLength - 2) : 0;
  std::memcpy(cmaps, dir ? dir : "", n);
  if (n == 0 || cmaps[n - 1] != '/') cmaps[n++] = '/';
  std::memcpy(cmaps + n, "cmaps.dat", kFileNameLength + 1);
  char umaps[kPathCapacity];
  std::memcpy(umaps, cmaps, n);
  std::memcpy(umaps + n, "umaps.dat", kFileNameLength + 1);
  if (cmapStore) cmapStore->Open(cmaps, umaps);
  // The installed-font table is filled by its registry scan, which comes with the font matching
  // code; until then it is empty and the scan has nothing to report.
  return 0;
}
