// One open engine document with the byte stream it reads and the security handler that holds its
// password, shared by every COM object that works on it: the document object, and the viewer,
// outline, page and annotation objects that work on it. Each holder keeps one counted
// reference, so a document closed by its owner stays alive for the others until they let go.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/array.h"
#include "core/rect.h"
#include "platform/kernel.h"

class CKLStream;
class CPDFDoc;
class CPDFSecHandStd;

class CKLSharedDoc {
 public:
  // Takes over all three (the document open over `stream` with `secHand`), with one reference
  // for the caller. Null when out of memory; the three are then the caller's still.
  static CKLSharedDoc* Create(CPDFDoc* doc, CKLStream* stream, CPDFSecHandStd* secHand);

  CKLSharedDoc(const CKLSharedDoc&) = delete;
  CKLSharedDoc& operator=(const CKLSharedDoc&) = delete;

  // Any thread may add and release references.
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The last release destroys the document, then its stream (closing the file or releasing the
  // host's IStream), then the handler.
  void Release();

  // The owner closed the document (Close, another open, or its own last release). Holders that
  // act for the host, the page and annotation objects, answer as for no document from then
  // on; the document itself stays alive until their last release.
  void MarkClosed() { closed_.store(true, std::memory_order_release); }
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // False when the document is encrypted and was opened without the owner password under
  // permissions that lack any of `bits` (KLPERM_...).
  bool Permits(int32_t bits) const;
  // False when the document is encrypted and was opened without the owner password under
  // permissions that withhold any right.
  bool PermitsAll() const;

  // A box of a page whose look changed (an annotation edited through its object), in page space:
  // points, y up from the page's bottom-left corner. Views of the document draw it again.
  struct Change {
    int32_t page;  // -1: every page
    CKLRect box;
  };
  static constexpr int32_t kKeptChanges = 64;
  // Notes a change; any thread.
  void NoteChange(int32_t page, const CKLRect& box);
  // The changes noted after serial `seen`, oldest first, into `out`, and the serial of the last
  // one; a view more than kKeptChanges behind gets one change of page -1 for all it missed.
  uint64_t ChangesSince(uint64_t seen, CKLArray<Change>* out) const;
  // The serial of the last change noted; any thread.
  uint64_t ChangeSerial() const;

  CPDFDoc* const doc;
  CKLStream* const stream;
  CPDFSecHandStd* const secHand;

 private:
  CKLSharedDoc(CPDFDoc* d, CKLStream* s, CPDFSecHandStd* h);
  ~CKLSharedDoc();

  std::atomic<int32_t> refs_{1};
  std::atomic<bool> closed_{false};
  // The last kKeptChanges changes, change n at n % kKeptChanges; serial = changes noted so far.
  mutable CRITICAL_SECTION changesLock_;
  Change changes_[kKeptChanges] = {};
  uint64_t changeSerial_ = 0;
};
