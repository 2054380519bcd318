#include "fonts/res_env.h"

#include <cstdlib>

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
