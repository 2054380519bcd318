// CPDFFileSpec: a parsed file reference (a string, a dictionary or an embedded file stream),
// as actions and file-carrying annotations hold it. Names keep the file's bytes, except the name
// taken from UF, which is converted to the ANSI code page.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/pdf_obj.h"

class CPDFParser;

class CPDFFileSpec {
 public:
  enum : int32_t { kNotLoaded = -1, kString = 0, kDict = 1, kStream = 2 };

  CPDFFileSpec() = default;
  ~CPDFFileSpec() { Clear(); }
  CPDFFileSpec(const CPDFFileSpec&) = delete;
  CPDFFileSpec& operator=(const CPDFFileSpec&) = delete;

  // A null value changes nothing; so does a value of any other type.
  void Load(CPDFParser* store, const CPDFObj* value);
  // Frees the names and the embedded file.
  void Clear();

  int32_t kind = kNotLoaded;
  CKLBytes fileName;
  CKLBytes dosName;
  CKLBytes macName;
  CKLBytes unixName;
  CKLBytes description;
  CPDFObj embeddedFile;  // the resolved embedded file stream, or null
};
