// The installed-font table kept between processes in "font-table" of the user's cache folder,
// so that a process that looks up an installed font neither walks the font folders nor reads the
// registry's Fonts key. The table serves while what it was read from is where and as it was:
// every folder the walk entered, the Windows Fonts folder and the machine's registry hive keep
// their stamps (a font added, removed or renamed moves its folder's). A file overwritten in place
// keeps its folder's stamp and is not looked for.
#pragma once

#include <string>
#include <vector>

#include "platform/system_info.h"

class CKLSysFontTable;

class CKLSysFontTableCache {
 public:
  CKLSysFontTableCache();
  CKLSysFontTableCache(const CKLSysFontTableCache&) = delete;
  CKLSysFontTableCache& operator=(const CKLSysFontTableCache&) = delete;

  // Fills the empty table with the cached rows when the cache is whole and its stamps hold;
  // false, the table left empty, otherwise.
  bool Fill(CKLSysFontTable* table) const;
  // Stamps what the table is about to be read from; call before the scan, so that a change
  // during it shows as a change next time.
  void StampSources();
  // Writes the table's rows with the stamps StampSources took.
  void Save(const CKLSysFontTable& table) const;

 private:
  std::u16string path_;
  std::string signature_;
  std::vector<KLPathStamp> stamps_;
};
