// Sample decoding of images: colour, index, mask and gray bitmaps from the decode stream.
#include "content/image.h"

CKLBmp32* CPDFImage::DecodeRGBA() { return nullptr; }
CKLBmp8* CPDFImage::DecodeIndexed(uint8_t*) { return nullptr; }
CKLBmp8* CPDFImage::DecodeMask() { return nullptr; }
CKLBmp8* CPDFImage::DecodeSoftMask() { return nullptr; }
int32_t CPDFImage::DecodeGray() { return 0; }
