// FreeType, loaded and bound when the first FreeType library is made (CKLFontFace::NewLibrary):
// a process maps it, and the image libraries it needs, only once a document needs a font face,
// not every process that loads the engine. Every other call has a library or a face made after
// that, so it goes through KLFreeType() without a check.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

struct CKLFreeTypeLibrary {
  // The bound library, or null when it (or one of its functions) is missing: then no FreeType
  // library is made and every face fails to open.
  static const CKLFreeTypeLibrary* Get();

  decltype(&::FT_New_Library) FT_New_Library;
  decltype(&::FT_Add_Default_Modules) FT_Add_Default_Modules;
  decltype(&::FT_Set_Default_Properties) FT_Set_Default_Properties;
  decltype(&::FT_Done_Library) FT_Done_Library;
  decltype(&::FT_Reference_Library) FT_Reference_Library;
  decltype(&::FT_Open_Face) FT_Open_Face;
  decltype(&::FT_Done_Face) FT_Done_Face;
  decltype(&::FT_Select_Charmap) FT_Select_Charmap;
  decltype(&::FT_Set_Charmap) FT_Set_Charmap;
  decltype(&::FT_Get_CMap_Format) FT_Get_CMap_Format;
  decltype(&::FT_Request_Size) FT_Request_Size;
  decltype(&::FT_Set_Transform) FT_Set_Transform;
  decltype(&::FT_Get_Char_Index) FT_Get_Char_Index;
  decltype(&::FT_Get_Name_Index) FT_Get_Name_Index;
  decltype(&::FT_Get_Glyph_Name) FT_Get_Glyph_Name;
  decltype(&::FT_Get_First_Char) FT_Get_First_Char;
  decltype(&::FT_Get_Next_Char) FT_Get_Next_Char;
  decltype(&::FT_Get_Font_Format) FT_Get_Font_Format;
  decltype(&::FT_Get_CID_Is_Internally_CID_Keyed) FT_Get_CID_Is_Internally_CID_Keyed;
  decltype(&::FT_Get_CID_From_Glyph_Index) FT_Get_CID_From_Glyph_Index;
  decltype(&::FT_Get_Sfnt_Table) FT_Get_Sfnt_Table;
  decltype(&::FT_Get_Kerning) FT_Get_Kerning;
  decltype(&::FT_Load_Glyph) FT_Load_Glyph;
  decltype(&::FT_Outline_EmboldenXY) FT_Outline_EmboldenXY;
};

// The bound library; only for calls on a FreeType library or face that exists.
inline const CKLFreeTypeLibrary& KLFreeType() { return *CKLFreeTypeLibrary::Get(); }
