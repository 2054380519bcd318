/*
 * Helpers for windowed controls: registering a window class per window procedure, reading the
 * modifier keys, and storing a control's extent in a stream. The class name is computed from the
 * procedure's address, so KLEnsureControlClass and the module's termination callback arrive at the
 * same name without sharing a record. KLSaveExtent and KLLoadExtent share one layout: format, cx
 * and cy as little-endian 32-bit values at offsets 0, 4 and 8.
 */
#include "platform/atl_control.h"

#include "platform/atl_module.h"

namespace {

// The one format a control stream has had.
constexpr uint32_t kStreamFormat = 1;

void ClassName(WNDPROC procedure, WCHAR (&name)[kKLControlClassNameSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  const char16_t kPrefix[] = u"KLControl:";
  int n = 0;
  for (; kPrefix[n]; ++n) name[n] = kPrefix[n];
  auto value = reinterpret_cast<uintptr_t>(procedure);
  // Goes from the highest hex digit to the lowest, leading zeros included: a 64-bit address starts
  // at shift 60 and gives 16 digits.
  for (int shift = int(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
    name[n++] = WCHAR(kHex[(value >> shift) & 0xF]);
  }
  name[n] = 0;
}

// The module is about to go: its control classes must not outlive their window procedures.
void UnregisterAtTerm(void* procedure) {
  WCHAR name[kKLControlClassNameSize];
  ClassName(reinterpret_cast<WNDPROC>(procedure), name);
  UnregisterClassW(name, nullptr);
}

void PutLe32(BYTE* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = BYTE(value >> (8 * i));
}

uint32_t GetLe32(const BYTE* in) {
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

}  // namespace

bool KLEnsureControlClass(WNDPROC procedure, WCHAR (&name)[kKLControlClassNameSize]) {
  ClassName(procedure, name);
  HINSTANCE instance = g_klAtlModule ? g_klAtlModule->Instance() : nullptr;
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(instance, name, &existing)) {
    if (existing.lpfnWndProc == procedure) return true;
    // Left by a module that was loaded at this address before.
    UnregisterClassW(name, instance);
  }
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = name;
  if (!RegisterClassExW(&windowClass)) return false;
  // Reached only after a new registration, so finding the class already there adds no second
  // callback.
  if (g_klAtlModule) {
    g_klAtlModule->AddTermFunc(&UnregisterAtTerm, reinterpret_cast<void*>(procedure));
  }
  return true;
}

DWORD KLKeyModifiers() {
  DWORD modifiers = 0;
  // GetKeyState sets the high bit of its SHORT for a key that is down, which makes it negative.
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= KEYMOD_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= KEYMOD_CONTROL;
  if (GetKeyState(VK_MENU) < 0) modifiers |= KEYMOD_ALT;
  return modifiers;
}

HRESULT KLSaveExtent(IStream* stream, const SIZEL& extent) {
  BYTE bytes[kKLControlStreamSize];
  PutLe32(bytes, kStreamFormat);
  PutLe32(bytes + 4, uint32_t(extent.cx));
  PutLe32(bytes + 8, uint32_t(extent.cy));
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes, kKLControlStreamSize, &written);
  if (FAILED(hr)) return hr;
  // A stream may succeed with fewer bytes written; that counts as full.
  return written == kKLControlStreamSize ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT KLLoadExtent(IStream* stream, SIZEL* extent) {
  BYTE bytes[kKLControlStreamSize];
  ULONG have = 0;
  // Read may return fewer bytes than asked for, so it is repeated. Zero bytes means the stream has
  // ended, and without that check the loop would not end.
  while (have < kKLControlStreamSize) {
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes + have, kKLControlStreamSize - have, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) return STG_E_READFAULT;
    have += got;
  }
  auto cx = LONG(GetLe32(bytes + 4));
  auto cy = LONG(GetLe32(bytes + 8));
  // A stored 0xFFFFFFFF comes back as -1 and is refused. *extent is unchanged on failure.
  if (GetLe32(bytes) != kStreamFormat || cx < 0 || cy < 0) return E_FAIL;
  *extent = {cx, cy};
  return S_OK;
}
