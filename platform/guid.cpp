/*
 * Converts GUIDs to and from their braced text by way of sixteen bytes in the order the text shows
 * them. Both directions walk the same table of group lengths, two digits to a byte, so they agree
 * on where the dashes fall and do not depend on the machine's byte order.
 */
#include "platform/guid.h"

namespace {

// Byte order of the text form: Data1, Data2, Data3, then the eight bytes of Data4.
constexpr int kHexGroups[] = {8, 4, 4, 4, 12};

// The -1 also covers the terminating NUL, which is how a text that is too short stops the parser.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Most significant byte first: a Data1 of 0x12345678 gives 12 34 56 78.
void ToBytes(REFGUID g, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(g.Data1 >> (24 - 8 * i));
  out[4] = uint8_t(g.Data2 >> 8);
  out[5] = uint8_t(g.Data2);
  out[6] = uint8_t(g.Data3 >> 8);
  out[7] = uint8_t(g.Data3);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

GUID FromBytes(const uint8_t b[16]) {
  GUID g;
  g.Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  g.Data2 = uint16_t(b[4] << 8 | b[5]);
  g.Data3 = uint16_t(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
  return g;
}

}  // namespace

int StringFromGUID2(REFGUID guid, LPWSTR text, int cchMax) {
  // One check covers the fixed 38 characters and the NUL, so the writes below need none.
  if (!text || cchMax < KL_GUID_STRING_LENGTH + 1) return 0;
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  uint8_t bytes[16];
  ToBytes(guid, bytes);
  int pos = 0, byte = 0;
  text[pos++] = u'{';
  for (int group = 0; group < 5; ++group) {
    if (group) text[pos++] = u'-';
    for (int i = 0; i < kHexGroups[group]; i += 2, ++byte) {
      text[pos++] = kDigits[bytes[byte] >> 4];
      text[pos++] = kDigits[bytes[byte] & 15];
    }
  }
  text[pos++] = u'}';
  text[pos++] = 0;
  return pos;
}

HRESULT CLSIDFromString(LPCWSTR text, CLSID* guid) {
  if (!guid) return E_INVALIDARG;
  *guid = GUID_NULL;
  if (!text || text[0] != u'{') return E_INVALIDARG;
  uint8_t bytes[16];
  int pos = 1, byte = 0;
  for (int group = 0; group < 5; ++group) {
    if (group && text[pos++] != u'-') return E_INVALIDARG;
    for (int i = 0; i < kHexGroups[group]; i += 2, ++byte) {
      int hi = HexValue(text[pos]);
      // The second digit is read only after a valid first one, so parsing never steps past the
      // NUL.
      int lo = hi < 0 ? -1 : HexValue(text[pos + 1]);
      if (lo < 0) return E_INVALIDARG;
      bytes[byte] = uint8_t(hi << 4 | lo);
      pos += 2;
    }
  }
  // Text after the closing brace is refused too.
  if (text[pos] != u'}' || text[pos + 1] != 0) return E_INVALIDARG;
  *guid = FromBytes(bytes);
  return S_OK;
}

HRESULT IIDFromString(LPCWSTR text, IID* guid) { return CLSIDFromString(text, guid); }
