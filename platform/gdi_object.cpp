#include "platform/gdi_object.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<const void*, KLGdiKind> live;
  KLBrush white{0xFFFFFFu, false, true};
  KLBrush black{0x000000u, false, true};
  KLBrush hollow{0x000000u, true, true};
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool KLGdiRegister(const void* object, KLGdiKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  try {
    return r.live.emplace(object, kind).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool KLGdiUnregister(const void* object, KLGdiKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.live.find(object);
  if (it == r.live.end() || it->second != kind) return false;
  r.live.erase(it);
  return true;
}

KLGdiKind KLGdiKindOf(const void* object) {
  Registry& r = TheRegistry();
  if (object == &r.white || object == &r.black || object == &r.hollow) return KLGdiKind::kBrush;
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.live.find(object);
  return it == r.live.end() ? KLGdiKind::kNone : it->second;
}

KLDibSection* KLGdiSurface(HDC dc) {
  if (dc == nullptr || KLGdiKindOf(dc) != KLGdiKind::kDeviceContext) return nullptr;
  return dc->surface;
}

KLBrush* KLGdiStockBrush(int index) {
  Registry& r = TheRegistry();
  switch (index) {
    case WHITE_BRUSH: return &r.white;
    case BLACK_BRUSH: return &r.black;
    case NULL_BRUSH: return &r.hollow;
    default: return nullptr;
  }
}
