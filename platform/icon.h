// Icons, headless: an icon is a block of 32-bit pixels with a mask. They are made from a
// module's icon groups (module_resources.h) or from pixels given by the caller.
#pragma once

#include <vector>

#include "platform/user.h"
#include "platform/win_types.h"

#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u
#define LR_DEFAULTCOLOR 0x00000000u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_SHARED 0x00008000u

// IMAGE_ICON only: the icon group `name` (an integer resource) of the module whose base address
// or any address inside it is `instance`, at cx x cy (0: the size of the group's largest image,
// or the system icon size with LR_DEFAULTSIZE). The group's image of that size is taken, else the
// nearest larger one (else the largest) scaled. LR_SHARED icons are made once per module, name
// and size and live as long as the process; DestroyIcon leaves them. Null when anything is
// missing or malformed.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
// LoadImageW at the system icon size (SM_CXICON), shared.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// An icon from a top-down 32-bit colour block (planes 1, bitsPixel 32: blue, green, red, unused
// per pixel) and a monochrome AND mask (rows padded to 16 bits; a set bit is transparent).
HICON CreateIcon(HINSTANCE instance, int width, int height, BYTE planes, BYTE bitsPixel,
                 const BYTE* andBits, const BYTE* xorBits);
// FALSE for a handle that is not a live icon.
BOOL DestroyIcon(HICON icon);

// A copy of the icon's pixels: top-down rows, 0xAARRGGBB with alpha 0 where the mask is
// transparent and 0xFF elsewhere. False for a handle that is not a live icon or no memory.
bool KLIconPixels(HICON icon, int* width, int* height, std::vector<uint32_t>* pixels);
