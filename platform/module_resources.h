// Resources of a module (the type library, registry scripts, images, strings, version block).
// A module exports the function "KLModuleResources" of type KLModuleResourcesFn; the platform
// finds a module's resources through it, as it would find them in a Windows image.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

// Resource types.
#define KL_RT_TYPELIB u"TYPELIB"            // data: const KLTypeLibDesc*
#define KL_RT_REGISTRY u"REGISTRY"          // data: NUL-terminated UTF-16 script
#define KL_RT_BITMAP u"BITMAP"              // data: const KLImageResource*
#define KL_RT_GROUP_ICON u"GROUP_ICON"      // data: const KLImageGroup*
#define KL_RT_GROUP_CURSOR u"GROUP_CURSOR"  // data: const KLImageGroup*
#define KL_RT_STRING u"STRING"              // data: NUL-terminated UTF-16 text
#define KL_RT_VERSION u"VERSION"            // data: const KLVersionResource*
#define KL_RT_MANIFEST u"MANIFEST"          // data: NUL-terminated UTF-8 XML

struct KLResource {
  const char16_t* type;
  UINT id;
  const void* data;
};

extern "C" typedef const KLResource* (*KLModuleResourcesFn)(size_t* count);
#define KL_MODULE_RESOURCES_EXPORT "KLModuleResources"

// A palette image: `pixels` holds (width / scale) * (height / scale) characters, row by row
// from the top, each drawn as a scale x scale block; a character is a key into `keys`, whose
// position gives the palette entry; '.' is transparent (the mask).
struct KLImageResource {
  int width;
  int height;
  int bitsPerPixel;  // colour depth the image declares: 1, 4 or 8
  int scale;
  const char* keys;         // palette keys, in palette order
  const uint32_t* palette;  // 0x00RRGGBB per key
  const char* pixels;
  int hotspotX;  // cursors only
  int hotspotY;
};

// An icon or cursor group: the same image in several sizes, largest first.
struct KLImageGroup {
  const KLImageResource* const* images;
  size_t count;
};

struct KLVersionResource {
  WORD fileVersion[4];
  WORD productVersion[4];
  const char16_t* companyName;
  const char16_t* fileDescription;
  const char16_t* internalName;
  const char16_t* legalCopyright;
  const char16_t* originalFilename;
  const char16_t* productName;
};

// The resource of the given type and id in `table`, or null.
const KLResource* KLFindResource(const KLResource* table, size_t count, const char16_t* type,
                                 UINT id);

// The resource table of the loaded module that holds the address `instance` (its base address,
// as a module's entry point is given it), through its KLModuleResources export; null when that
// module has none.
const KLResource* KLModuleResourceTable(HINSTANCE instance, size_t* count);
