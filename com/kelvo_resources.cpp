// The module's resources: type library, registry scripts, toolbox bitmaps, outline icons, the
// viewer's drag cursor, the product name, the version block and the manifest.
#include <vector>

#include "com/kelvo_idl.h"
#include "com/kelvo_resource_ids.h"
#include "com/kelvo_scripts.h"
#include "platform/module_resources.h"

namespace {

// 16 colours: the first entries of the classic 16-colour palette are enough here.
const char kKeys16[] = "kKrgybmcwWp";
// Entry n is the colour, as 0xRRGGBB, of the nth key in kKeys16: 'r' is the third key and gives
// 0x800000, 'p' the eleventh and gives 0xFF0000. Both lists must grow together and in the same
// order. The dot in the drawings has no key.
const uint32_t kPalette16[] = {0x000000, 0x808080, 0x800000, 0x008000, 0x808000, 0x000080,
                               0x800080, 0x008080, 0xC0C0C0, 0xFFFFFF, 0xFF0000};

// Viewer: a page with lines of text and a red mark.
const char kViewerArt[] =
    "................"
    "..kkkkkkkkkk...."
    "..kWWWWWWWWkk..."
    "..kWWWWWWWWkWk.."
    "..kWKKKKKWWkkkk."
    "..kWWWWWWWWWWWk."
    "..kWKKKKKKKKWWk."
    "..kWWWWWWWWWWWk."
    "..kWKKKKKKKKWWk."
    "..kWWWWWWWWWWWk."
    "..kWKKKKKppppWk."
    "..kWWWWWWppppWk."
    "..kWKKKKKppppWk."
    "..kWWWWWWWWWWWk."
    "..kkkkkkkkkkkkk."
    "................";

// Outline: a small tree of entries.
const char kOutlineArt[] =
    "................"
    ".bbb............"
    ".bbbkkkkkkk....."
    ".bbb............"
    "..k............."
    "..k.bbb........."
    "..kkbbbkkkkkk..."
    "..k.bbb........."
    "..k............."
    "..k.bbb........."
    "..kkbbbkkkkkk..."
    "....bbb........."
    "................"
    ".bbb............"
    ".bbbkkkkkkk....."
    ".bbb............";

// The art is one string of 16 rows of 16 characters joined without separators, so a character
// missing from one row would shift every pixel after it.
const KLImageResource kViewerBitmap = {16, 16, 4, 1, kKeys16, kPalette16, kViewerArt, 0, 0};
const KLImageResource kOutlineBitmap = {16, 16, 4, 1, kKeys16, kPalette16, kOutlineArt, 0, 0};

// Outline tree items: a closed book, and an open one for the selected item.
const char kItemArt[] =
    "................"
    "...kkkkkkkkkk..."
    "..kbbbbbbbbbkk.."
    "..kbbbbbbbbbkWk."
    "..kbbWWWWWbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbWWWWbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kbbbbbbbbbkWk."
    "..kkkkkkkkkkkWk."
    "...kWWWWWWWWWWk."
    "....kkkkkkkkkkk.";
// Has to keep the 16 by 16 size of kItemArt, because both drawings are used with the same settings
// below.
const char kSelectedArt[] =
    "................"
    "................"
    "................"
    ".kkkkkk..kkkkkk."
    "kWWWWWWkkWWWWWWk"
    "kWKKKKWkkWKKKKWk"
    "kWWWWWWkkWWWWWWk"
    "kWKKKKWkkWKKKKWk"
    "kWWWWWWkkWWWWWWk"
    "kWKKKKWkkWKKKKWk"
    "kWWWWWWkkWWWWWWk"
    "kyyyyyykkyyyyyyk"
    ".kkkkkkkkkkkkkk."
    "................"
    "................"
    "................";
// Reuses the 16 by 16 art with factor 2: each character covers a 2 by 2 block, which gives 32
// pixels a side. An edit to the art changes both sizes.
const KLImageResource kItemLarge = {32, 32, 8, 2, kKeys16, kPalette16, kItemArt, 0, 0};
const KLImageResource kItemSmall = {16, 16, 8, 1, kKeys16, kPalette16, kItemArt, 0, 0};
const KLImageResource kSelectedLarge = {32, 32, 8, 2, kKeys16, kPalette16, kSelectedArt, 0, 0};
const KLImageResource kSelectedSmall = {16, 16, 8, 1, kKeys16, kPalette16, kSelectedArt, 0, 0};
const KLImageResource* const kItemImages[] = {&kItemLarge, &kItemSmall};
const KLImageResource* const kSelectedImages[] = {&kSelectedLarge, &kSelectedSmall};
// The 2 counts the pointers in the array and has to follow it when a size is added or removed.
const KLImageGroup kItemIcon = {kItemImages, 2};
const KLImageGroup kSelectedIcon = {kSelectedImages, 2};

// Drag cursor: an open hand, monochrome, hot spot in the palm.
const char kMonoKeys[] = "kW";
const uint32_t kMonoPalette[] = {0x000000, 0xFFFFFF};
const char kHandArt[] =
    "......kk........"
    "..kk.kWWkkk....."
    ".kWWkkWWkWWk...."
    ".kWWkkWWkWWk.k.."
    "..kWWkWWkWWkkWk."
    "..kWWkWWkWWkWWk."
    "kk.kWWWWWWWkWWk."
    "kWWkWWWWWWWWWWk."
    "kWWWWWWWWWWWWk.."
    ".kWWWWWWWWWWWk.."
    "..kWWWWWWWWWWk.."
    "..kWWWWWWWWWk..."
    "...kWWWWWWWWk..."
    "....kWWWWWWk...."
    "....kWWWWWWk...."
    "................";
// The hot spot is in pixels of the finished image, not of the art, so it grows with the factor: 8,
// 8 in the small cursor is 16, 16 here.
const KLImageResource kHandLarge = {32, 32, 1, 2, kMonoKeys, kMonoPalette, kHandArt, 16, 16};
const KLImageResource kHandSmall = {16, 16, 1, 1, kMonoKeys, kMonoPalette, kHandArt, 8, 8};
const KLImageResource* const kHandImages[] = {&kHandLarge, &kHandSmall};
const KLImageGroup kDragCursor = {kHandImages, 2};

// The initialisers have to stay in the order in which the struct declares its fields. The file and
// product versions are set separately, so a new number has to be entered twice.
const KLVersionResource kVersion = {
    .fileVersion = {1, 0, 0, 1},
    .productVersion = {1, 0, 0, 1},
    .companyName = u"Kelvo",
    .fileDescription = u"Kelvo PDF document library",
    .internalName = u"Kelvo.dll",
    .legalCopyright = u"Copyright (C) Kelvo developers",
    .originalFilename = u"Kelvo.dll",
    .productName = u"Kelvo",
};

const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

// The rows hold addresses of constants, not copies, and the type in the first column tells how to
// read the third: a string row points to UTF-16 text, the manifest row to 8-bit text.
std::vector<KLResource> BuildTable() {
  std::vector<KLResource> table = {
      {KL_RT_TYPELIB, IDR_TYPELIB, &g_typeLibKelvoLib},
      {KL_RT_BITMAP, IDB_KELVOVIEWER, &kViewerBitmap},
      {KL_RT_BITMAP, IDB_KELVOOUTLINE, &kOutlineBitmap},
      {KL_RT_GROUP_ICON, IDI_OUTLINE_ITEM, &kItemIcon},
      {KL_RT_GROUP_ICON, IDI_OUTLINE_ITEM_SELECTED, &kSelectedIcon},
      {KL_RT_GROUP_CURSOR, IDC_VIEWER_DRAG, &kDragCursor},
      {KL_RT_STRING, IDS_PROJNAME, u"Kelvo"},
      {KL_RT_VERSION, IDR_VERSION, &kVersion},
      {KL_RT_MANIFEST, IDR_MANIFEST, kManifest},
  };
  // The script array is declared without a bound, so its end is known from the separate count
  // alone.
  for (size_t i = 0; i < g_registryScriptCount; ++i) {
    table.push_back({KL_RT_REGISTRY, g_registryScripts[i].id, g_registryScripts[i].text});
  }
  return table;
}

}  // namespace

// The table is built on the first call and does not change afterwards, so the returned pointer
// stays valid while the module is loaded. It belongs to the module and the caller must not free
// it. `count` may be null.
extern "C" const KLResource* KLModuleResources(size_t* count) {
  static const std::vector<KLResource> table = BuildTable();
  if (count) *count = table.size();
  return table.data();
}
