/*
 * Hands out heap blocks whose handle is the address of their first byte, and keeps a table of the
 * live ones, so that a handle is looked up before its memory is used or freed. A block starts as
 * its caller's and ends in GlobalFree; once KLGlobalAdopt marks it, only KLGlobalRelease frees it.
 * One mutex guards the table and the records in it.
 */
#include "platform/global_memory.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Block {
  SIZE_T size;
  bool moveable;
  UINT locks;       // of a moveable block
  bool clipboards;  // held by the clipboard, freed only by it
};

// The live blocks by handle; a handle is the address of the block's bytes.
struct Heap {
  std::mutex lock;
  std::unordered_map<HGLOBAL, Block> live;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (bytes == 0) return nullptr;
  void* data = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (data == nullptr) return nullptr;
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  try {
    // Without a record no later call would accept the handle, so when the insertion fails the
    // bytes are freed here.
    heap.live.emplace(data, Block{bytes, (flags & GMEM_MOVEABLE) != 0, 0, false});
  } catch (const std::bad_alloc&) {
    std::free(data);
    return nullptr;
  }
  return data;
}

LPVOID GlobalLock(HGLOBAL block) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  if (it == heap.live.end()) return nullptr;
  // A fixed block is never counted: its handle is returned as the pointer and needs no unlock.
  if (it->second.moveable) ++it->second.locks;
  return block;
}

BOOL GlobalUnlock(HGLOBAL block) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  if (it == heap.live.end()) return FALSE;
  if (it->second.locks > 0) --it->second.locks;
  // TRUE means still locked. After two locks the first unlock leaves 1 and gives TRUE, the second
  // leaves 0 and gives FALSE; further ones stay at 0.
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  return it == heap.live.end() ? 0 : it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  // Null reports success, so a refused block is reported by handing its own handle back.
  if (it == heap.live.end() || it->second.clipboards) return block;
  heap.live.erase(it);
  std::free(block);
  return nullptr;
}

bool KLGlobalAdopt(HGLOBAL block) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  if (it == heap.live.end() || it->second.clipboards) return false;
  it->second.clipboards = true;
  return true;
}

void KLGlobalRelease(HGLOBAL block) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  if (it == heap.live.end() || !it->second.clipboards) return;
  heap.live.erase(it);
  std::free(block);
}

// The mutex is released on return, so the pointer is good only until the block is freed.
const void* KLGlobalBytes(HGLOBAL block, SIZE_T* size) {
  Heap& heap = TheHeap();
  std::lock_guard<std::mutex> hold(heap.lock);
  const auto it = heap.live.find(block);
  *size = it == heap.live.end() ? 0 : it->second.size;
  return it == heap.live.end() ? nullptr : block;
}
