// The resource environment: what font and text code needs from outside a PDF file, the store of
// predefined character maps and the table of installed fonts. One process-wide environment is
// the template; every open document works with its own copy.
#pragma once

#include "platform/kernel.h"

class CPDFCMapStore;
class CKLSysFontTable;

class CPDFResEnv {
 public:
  // A critical section of its own (no spin count, no debug information); nothing set up.
  CPDFResEnv();
  // Clear, then the critical section is deleted.
  ~CPDFResEnv();
  CPDFResEnv(const CPDFResEnv&) = delete;
  CPDFResEnv& operator=(const CPDFResEnv&) = delete;

  // Destroys the map store and the installed-font table and frees the appearance font path.
  void Clear();

  // Set-up from the resource directory: a new map store opened on "cmaps.dat" and "umaps.dat"
  // there, and a new installed-font table. Returns the result of the installed-font scan (0).
  int32_t SetResourceDir(const char* dir);

  CRITICAL_SECTION cs;
  CPDFCMapStore* cmapStore = nullptr;    // owned
  CKLSysFontTable* fontTable = nullptr;  // owned
  char* appearanceFontPath = nullptr;    // owned
};
