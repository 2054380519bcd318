// TrueType faces, installed or named by their file, made into composite fonts of a document for
// new text.
#include <cstring>
#include <new>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "fonts/font_path.h"
#include "fonts/font_type0.h"
#include "fonts/res_env.h"
#include "fonts/sys_font_table.h"
#include "fonts/truetype_file.h"

namespace {

// The face's file and index in the installed-font table; false when the name has none.
bool FindInstalledFace(CPDFParser* store, const char* name, std::string* path, int32_t* faceIndex) {
  CKLSysFontTable* table = store->resEnv ? store->resEnv->fontTable : nullptr;
  int32_t row = 0;
  if (!table || !table->FindName(name, &row)) return false;
  const CKLSysFontTable::FileRow& file = table->files[table->names[row].file];
  *path = file.path;
  *faceIndex = file.faceIndex;
  return !path->empty() && *faceIndex >= 0;
}

// Keeps the characters a PostScript font name may hold: printable ASCII without spaces and the
// delimiters of PDF syntax.
std::string PostScriptName(const char* text, size_t n) {
  std::string name;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c > ' ' && c < 0x7F && !std::strchr("()<>[]{}/%", c)) name += c;
  }
  return name;
}

// The name of a face added by its file: the PostScript name of its name table (which the reader
// gives followed by ",Style" for a face other than Regular), else the file's stem.
std::string NameOfFace(const CKLTrueTypeFile& reader, const std::string& path) {
  const char* comma = std::strchr(reader.fontName, ',');
  std::string name =
      PostScriptName(reader.fontName, comma ? static_cast<size_t>(comma - reader.fontName)
                                            : std::strlen(reader.fontName));
  if (!name.empty()) return name;
  const size_t slash = path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  const size_t end = dot != std::string::npos && dot > slash ? dot : path.size();
  return PostScriptName(path.data() + slash, end - slash);
}

}  // namespace

CPDFFont* CPDFParser::AddFontFromFile(const char* faceName) {
  if (!faceName) return nullptr;
  // A name made before is the same font (names compare byte for byte).
  for (const CPDFEmbeddedFont& e : embeddedFonts) {
    if (e.name && std::strcmp(e.name, faceName) == 0) return FindFont(e.ref.num);
  }
  // A name starting with '/' is a file's path.
  const bool byPath = faceName[0] == '/';
  std::string path;
  int32_t faceIndex = -1;
  if (byPath ? !KLSplitFontPath(faceName, &path, &faceIndex)
             : !FindInstalledFace(this, faceName, &path, &faceIndex)) {
    return nullptr;
  }
  CKLStreamFile file(CKLFileBlocks::kSmallBlockSize);
  if (file.Open(path.c_str()) != CKLFile::kOpened) return nullptr;
  CKLTrueTypeFile reader;
  CKLStreamMem program;
  if (!KLReadFontFace(reader, &file, path, &faceIndex) ||
      reader.WriteSubset(&program, nullptr) != 0)
    return nullptr;
  const std::string baseFont =
      "KLFONT+" + (byPath ? NameOfFace(reader, path) : std::string(faceName));

  CPDFDict programDict;
  programDict.SetInt("Length1", program.size);
  const CPDFRef programRef{static_cast<int32_t>(NewObjNum()), 0};
  if (!SetStreamObjToDeflate(programRef, &programDict, program.data, program.size)) return nullptr;

  CPDFDict descriptor;
  KLFillNewTextDescriptor(&descriptor, reader, baseFont.c_str());
  descriptor.SetRef("FontFile2", programRef);
  const CPDFRef descriptorRef{static_cast<int32_t>(NewObjNum()), 0};
  SetDictObj(descriptorRef.num, 0, &descriptor);

  CPDFDict cidFont;
  KLSetIdentitySystemInfo(&cidFont);
  cidFont.SetName("Type", "Font");
  cidFont.SetName("Subtype", "CIDFontType2");
  cidFont.SetName("BaseFont", baseFont.c_str());
  cidFont.SetRef("FontDescriptor", descriptorRef);
  cidFont.SetName("CIDToGIDMap", "Identity");
  const CPDFRef cidFontRef{static_cast<int32_t>(NewObjNum()), 0};
  SetDictObj(cidFontRef.num, 0, &cidFont);

  CPDFDict type0;
  type0.SetName("Type", "Font");
  type0.SetName("Subtype", "Type0");
  type0.SetName("BaseFont", baseFont.c_str());
  type0.SetName("Encoding", "Identity-H");
  CPDFArray descendants;
  descendants.AppendRef(cidFontRef);
  type0.SetArray("DescendantFonts", &descendants);
  const CPDFRef fontRef{static_cast<int32_t>(NewObjNum()), 0};
  SetDictObj(fontRef.num, 0, &type0);

  CPDFFontType0* font = new (std::nothrow) CPDFFontType0;
  if (!font) return nullptr;
  font->owner = this;
  font->objNum = fontRef.num;
  font->objRef = fontRef;
  FetchObject(font->dict, fontRef);
  font->SetStyleFlags(CKLShapeFont::kInstalled);
  font->Load();
  if (AddEmbeddedFont(faceName, font, path.c_str(), faceIndex) < 0) {
    delete font;
    return nullptr;
  }
  CacheFont(font);
  return FindFont(fontRef.num);
}
