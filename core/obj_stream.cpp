// Object streams: compressed objects, decoded once per document and kept in a cache sorted by
// the position of the object stream's own header.
#include <new>

#include "core/buf_reader.h"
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
  return store.objStms.Insert(index, CPDFObjStm{position, 0, nullptr, 0});
}

void RemoveObjStm(CPDFParser& store, int64_t position) {
  int64_t index = 0;
  if (!FindObjStm(store, position, &index)) return;
  delete[] store.objStms[index].values;
  store.objStms.RemoveAt(index);
}

// Parses up to n values from data[first ..]; keywords between them are dropped. Values not
// found stay null. Returns the value array (n items) or null when it cannot be had.
CPDFObj* ParseValues(const uint8_t* data, int64_t length, int64_t first, int64_t n) {
  CPDFObj* values = new (std::nothrow) CPDFObj[static_cast<size_t>(n)];
  if (!values) return nullptr;
  CKLBufReader reader;
  reader.InitMemory(data + first, static_cast<int32_t>(length - first));
  for (int64_t i = 0; i < n;) {
    if (!reader.SkipWhitespaceAndComments()) break;
    const int64_t before = reader.Position();
    values[i].Parse(&reader, nullptr);
    if (reader.Position() == before) {
      values[i].Clear();
      break;
    }
    if (values[i].tag == PDFOBJ_KEYWORD) {
      values[i].Clear();
      continue;
    }
    ++i;
  }
  return values;
}

}  // namespace

CPDFObjStm* CPDFParser::GetObjectStream(int64_t position, int32_t number) {
  int64_t index = 0;
  if (FindObjStm(*this, position, &index)) return &objStms[index];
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

  CPDFObj* values = nullptr;
  int64_t count = 0;
  if (data) {
    // Every value takes at least one byte after First (the last may be cut short), so N
    // never asks for more values than the data can hold.
    if (n > length - first + 1) n = length - first + 1;
    if (n > kl_limits::kMaxObjectNumber + 1) n = kl_limits::kMaxObjectNumber + 1;
    if (first >= 0 && first <= length && n > 0) {
      values = ParseValues(data, length, first, n);
      if (values) count = n;
    }
    KLFree(data);
  }
  if (!FindObjStm(*this, position, &index)) {
    delete[] values;
    return nullptr;
  }
  CPDFObjStm& record = objStms[index];
  delete[] record.values;
  record.first = static_cast<int32_t>(first);
  record.values = values;
  record.count = static_cast<int32_t>(count);
  return &record;
}
