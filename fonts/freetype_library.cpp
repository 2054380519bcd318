/*
 * Loads the FreeType shared library at run time and fills one process-wide table with the
 * addresses of its functions. The first call of Get does the loading and hands the module to Bind,
 * which looks up each entry by name. Later calls return the same table, or null again if that
 * first attempt failed.
 */
#include "fonts/freetype_library.h"

#include "platform/library_binding.h"

// The soname comes from the build, read from the library whose headers the engine uses.
#ifndef KL_FREETYPE_SONAME
#error "KL_FREETYPE_SONAME is set by the build"
#endif

namespace {

// A function added to the struct needs its line here too, or its pointer stays null. The string
// and the field must name the same function, because the field's type comes from FreeType's
// declaration of it.
bool Bind(HMODULE m, CKLFreeTypeLibrary* l) {
  // The chain stops at the first name that fails to bind, leaving the later pointers null.
  return KLBindFunction(m, "FT_New_Library", &l->FT_New_Library) &&
         KLBindFunction(m, "FT_Add_Default_Modules", &l->FT_Add_Default_Modules) &&
         KLBindFunction(m, "FT_Set_Default_Properties", &l->FT_Set_Default_Properties) &&
         KLBindFunction(m, "FT_Done_Library", &l->FT_Done_Library) &&
         KLBindFunction(m, "FT_Reference_Library", &l->FT_Reference_Library) &&
         KLBindFunction(m, "FT_Open_Face", &l->FT_Open_Face) &&
         KLBindFunction(m, "FT_Done_Face", &l->FT_Done_Face) &&
         KLBindFunction(m, "FT_Select_Charmap", &l->FT_Select_Charmap) &&
         KLBindFunction(m, "FT_Set_Charmap", &l->FT_Set_Charmap) &&
         KLBindFunction(m, "FT_Get_CMap_Format", &l->FT_Get_CMap_Format) &&
         KLBindFunction(m, "FT_Request_Size", &l->FT_Request_Size) &&
         KLBindFunction(m, "FT_Set_Transform", &l->FT_Set_Transform) &&
         KLBindFunction(m, "FT_Get_Char_Index", &l->FT_Get_Char_Index) &&
         KLBindFunction(m, "FT_Get_Name_Index", &l->FT_Get_Name_Index) &&
         KLBindFunction(m, "FT_Get_Glyph_Name", &l->FT_Get_Glyph_Name) &&
         KLBindFunction(m, "FT_Get_First_Char", &l->FT_Get_First_Char) &&
         KLBindFunction(m, "FT_Get_Next_Char", &l->FT_Get_Next_Char) &&
         KLBindFunction(m, "FT_Get_Font_Format", &l->FT_Get_Font_Format) &&
         KLBindFunction(m, "FT_Get_CID_Is_Internally_CID_Keyed", &l->FT_Get_CID_Is_Internally_CID_Keyed) &&
         KLBindFunction(m, "FT_Get_CID_From_Glyph_Index", &l->FT_Get_CID_From_Glyph_Index) &&
         KLBindFunction(m, "FT_Get_Sfnt_Table", &l->FT_Get_Sfnt_Table) &&
         KLBindFunction(m, "FT_Get_Kerning", &l->FT_Get_Kerning) &&
         KLBindFunction(m, "FT_Load_Glyph", &l->FT_Load_Glyph) &&
         KLBindFunction(m, "FT_Outline_EmboldenXY", &l->FT_Outline_EmboldenXY);
}

}  // namespace

const CKLFreeTypeLibrary* CKLFreeTypeLibrary::Get() {
  // Static, so the lambda below can fill it without a capture; the braces start every pointer at
  // null.
  static CKLFreeTypeLibrary lib{};
  // Stays for the life of the process, as a linked library would.
  static const bool loaded =
      KLLoadLibrary(KL_FREETYPE_SONAME, [](HMODULE m) { return Bind(m, &lib); }) != nullptr;
  // A partly filled table stays hidden behind null, which KLFreeType() dereferences unchecked.
  return loaded ? &lib : nullptr;
}
