// Object streams: compressed objects, decoded once per document and kept in a cache sorted by
// the position of the object stream's own header.
#include <algorithm>
#include <cstring>

#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/obj_parser.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

namespace {

constexpr int64_t kMaxObjStmData = 0x8000000;  // 128 MiB of decoded data
// Object streams opened while another is being decoded (an indirect Length or First stored in
// a further object stream); deeper chains give null instead of deeper recursion.
constexpr int32_t kMaxObjStmNesting = 8;

// Bisects the cache by position: true and the record's index when found, else false and the
// index at which it would be inserted.
bool FindObjStm(const CPDFParser& store, int64_t position, int64_t* index) {
  int64_t lo = 0;
  int64_t hi = store.objStms.Count();
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (store.objStms[mid].position < position) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index = lo;
  return lo < store.objStms.Count() && store.objStms[lo].position == position;
}

// Inserts an empty record for position at its sorted place; false when the cache cannot grow.
bool InsertObjStm(CPDFParser& store, int64_t position) {
  int64_t index = 0;
  if (FindObjStm(store, position, &index)) return true;
  return store.objStms.Insert(index, CPDFObjStm{position, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0});
}

void RemoveObjStm(CPDFParser& store, int64_t position) {
  int64_t index = 0;
  if (!FindObjStm(store, position, &index)) return;
  store.objStmBytes -= store.objStms[index].length;
  store.objStms[index].Release();
  store.objStms.RemoveAt(index);
}

// Drops the least recently used streams that hold data, but the one at `keep`, until the cache
// is within its bound.
void TrimObjStmCache(CPDFParser& store, int64_t keep) {
  while (store.objStmBytes > kl_limits::kMaxObjStmCache) {
    int64_t oldest = -1;
    for (int64_t i = 0; i < store.objStms.Count(); ++i) {
      const CPDFObjStm& s = store.objStms[i];
      if (!s.data || s.position == keep) continue;
      if (oldest < 0 || s.lastUse < store.objStms[oldest].lastUse) oldest = i;
    }
    if (oldest < 0) return;
    RemoveObjStm(store, store.objStms[oldest].position);
  }
}

// Where each of up to n values begins in data (a value not found: -1); keywords between
// them are dropped. Null when the offsets cannot be had.
int64_t* FindValues(const uint8_t* data, int64_t length, int64_t n) {
  int64_t* starts = static_cast<int64_t*>(KLAlloc(static_cast<size_t>(n) * sizeof(int64_t)));
  if (!starts) return nullptr;
  for (int64_t i = 0; i < n; ++i) starts[i] = -1;
  CKLBufReader reader;
  reader.InitMemory(data, static_cast<int32_t>(length));
  for (int64_t i = 0; i < n;) {
    if (!reader.SkipWhitespaceAndComments()) break;
    const int64_t before = reader.Position();
    CPDFObj value;
    value.Parse(&reader, nullptr);
    if (reader.Position() == before) break;
    if (value.tag == PDFOBJ_KEYWORD) continue;
    starts[i++] = before;
  }
  return starts;
}

// The object numbers of the header's first n pairs (a pair that cannot be read: -1), and the
// slots ordered by them into `byNumber`. False when they cannot be had.
bool ReadNumbers(const uint8_t* header, int64_t length, int64_t n, int32_t** numbers, int32_t** byNumber) {
  *numbers = static_cast<int32_t*>(KLAlloc(static_cast<size_t>(n) * sizeof(int32_t)));
  *byNumber = static_cast<int32_t*>(KLAlloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (!*numbers || !*byNumber) {
    KLFree(*numbers);
    KLFree(*byNumber);
    *numbers = *byNumber = nullptr;
    return false;
  }
  int32_t* nums = *numbers;
  CKLBufReader reader;
  reader.InitMemory(header, static_cast<int32_t>(length));
  int64_t i = 0;
  for (; i < n; ++i) {
    const uint8_t* p = reader.SkipWhitespace();
    if (!p || !KLIsDigit(*p)) break;
    const int64_t number = reader.ReadInt();
    p = reader.SkipWhitespace();
    if (!p || !KLIsDigit(*p)) break;
    reader.ReadInt();
    nums[i] = number <= kl_limits::kMaxObjectNumber ? static_cast<int32_t>(number) : -1;
  }
  for (; i < n; ++i) nums[i] = -1;
  for (i = 0; i < n; ++i) (*byNumber)[i] = static_cast<int32_t>(i);
  std::sort(*byNumber, *byNumber + n, [nums](int32_t a, int32_t b) { return nums[a] < nums[b] || (nums[a] == nums[b] && a < b); });
  return true;
}

}  // namespace

int32_t CPDFObjStm::SlotOf(int32_t number, int32_t index) const {
  if (!numbers || !byNumber) return index;
  if (index >= 0 && index < count && (numbers[index] == number || numbers[index] < 0)) return index;
  // The index names another object (a 2-byte index wraps past 65535): the header tells.
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (numbers[byNumber[mid]] < number) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count && numbers[byNumber[lo]] == number ? byNumber[lo] : index;
}

void CPDFObjStm::Value(int32_t index, CPDFObj& out, CPDFParseNotes* notes) const {
  out.Clear();
  if (index < 0 || index >= count || !data || !starts || starts[index] < 0) return;
  CKLBufReader reader;
  reader.InitMemory(data + starts[index], static_cast<int32_t>(length - starts[index]));
  out.Parse(&reader, nullptr, notes);
}

void CPDFObjStm::Release() {
  KLFree(data);
  KLFree(starts);
  KLFree(numbers);
  KLFree(byNumber);
  data = nullptr;
  starts = nullptr;
  numbers = nullptr;
  byNumber = nullptr;
  length = 0;
  count = 0;
}

CPDFObjStm* CPDFParser::GetObjectStream(int64_t position, int32_t number) {
  int64_t index = 0;
  if (FindObjStm(*this, position, &index)) {
    objStms[index].lastUse = ++objStmClock;
    return &objStms[index];
  }
  if (!source || position < 0 || objStmNesting >= kMaxObjStmNesting) return nullptr;

  source->Seek(source, CKLStream::kSeekSet, position);
  CKLBufReader reader;
  reader.InitStream(source);
  CPDFDecryptCtx ctx{number, 0, secHand};
  CPDFObj value;
  value.Parse(&reader, IsEncrypted() && secHand ? &ctx : nullptr);
  if (value.tag != PDFOBJ_STREAM) return nullptr;

  // An empty record stands in while the stream decodes, so a request that comes back to this
  // stream (an indirect Length stored inside it) gets null instead of recursing.
  if (!InsertObjStm(*this, position)) return nullptr;
  ++objStmNesting;
  const CPDFDict& dict = value.stream->dict;
  const int64_t first = GetInt(this, dict.Find("First"), 0);
  int64_t n = GetInt(this, dict.Find("N"), 0);
  CPDFStream* decoder = OpenStream(value.stream);
  if (!decoder) {
    --objStmNesting;
    RemoveObjStm(*this, position);
    return nullptr;
  }
  int64_t length = value.stream->decodedLength;
  uint8_t* data = CPDFStream::ReadAll(decoder, kMaxObjStmData, &length);
  delete decoder;
  --objStmNesting;

  uint8_t* kept = nullptr;
  int64_t* starts = nullptr;
  int32_t* numbers = nullptr;
  int32_t* byNumber = nullptr;
  int64_t count = 0;
  if (data) {
    // Every value takes at least one byte after First (the last may be cut short), so N
    // never asks for more values than the data can hold.
    if (n > length - first + 1) n = length - first + 1;
    if (n > kl_limits::kMaxObjectNumber + 1) n = kl_limits::kMaxObjectNumber + 1;
    if (first >= 0 && first <= length && n > 0) {
      // Only the numbers of the header are kept; its offsets are found again by parsing.
      ReadNumbers(data, first, n, &numbers, &byNumber);
      std::memmove(data, data + first, static_cast<size_t>(length - first));
      length -= first;
      starts = FindValues(data, length, n);
      if (starts) {
        count = n;
        kept = static_cast<uint8_t*>(KLRealloc(data, static_cast<size_t>(length) + 1));
        if (!kept) kept = data;
        data = nullptr;
      }
    }
    KLFree(data);
  }
  if (!starts) {
    KLFree(numbers);
    KLFree(byNumber);
    numbers = byNumber = nullptr;
  }
  if (!FindObjStm(*this, position, &index)) {
    KLFree(kept);
    KLFree(starts);
    KLFree(numbers);
    KLFree(byNumber);
    return nullptr;
  }
  CPDFObjStm& record = objStms[index];
  record.Release();
  record.first = static_cast<int32_t>(first);
  record.data = kept;
  record.length = kept ? length : 0;
  record.starts = starts;
  record.numbers = numbers;
  record.byNumber = byNumber;
  record.count = static_cast<int32_t>(count);
  record.lastUse = ++objStmClock;
  objStmBytes += record.length;
  TrimObjStmCache(*this, position);
  return FindObjStm(*this, position, &index) ? &objStms[index] : nullptr;
}
