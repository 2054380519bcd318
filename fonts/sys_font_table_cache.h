// The installed-font table kept between processes in the user's cache folder, one file for each
// set of font folders and registry ("font-table-" and a hex digit of their names' checksum, one
// of two that the names choose), so that a process that looks up an installed font neither walks
// the font folders nor reads the registry's Fonts key. The table serves while what it was read
// from is where and as it was: every folder the walk entered, the Windows Fonts folder and the
// machine's registry hive keep their stamps (a font added, removed or renamed moves its
// folder's). A file overwritten in place keeps its folder's stamp and is not looked for.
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
  // The file of the two to write: one that holds this signature's table, else one that holds no
  // whole table, else the one written longer ago (a table still in use was more likely written
  // since).
  const std::u16string& FileToWrite() const;

  std::string signature_;
  std::u16string paths_[2];
  std::vector<KLPathStamp> stamps_;
};
