/*
 * Builds PDF content stream text in a growing buffer that stays NUL-terminated. The operator
 * methods write their operands through AppendReal, then the operator's name, and the text ends up
 * in the Append that takes a byte count, the one place where the buffer grows.
 */
#include "core/str_buf.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

#include "core/fixed.h"
#include "core/matrix.h"
#include "core/memory.h"
#include "core/obj_writer.h"
#include "core/path.h"

CKLStrBuf::CKLStrBuf() {
  data = static_cast<char*>(KLAlloc(kStep));
  if (data) {
    data[0] = 0;
    capacity = kStep;
  }
}

CKLStrBuf::~CKLStrBuf() {
  KLFree(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}

bool CKLStrBuf::Append(const void* bytes, int32_t n) {
  // Zero bytes count as success, even from a null pointer; a negative count fails.
  if (!bytes || n <= 0) return n == 0;
  // The text and its NUL must stay below the capacity.
  const int64_t needed = int64_t{length} + n + 1;
  if (needed >= capacity) {
    // Rounds up to a multiple of kStep strictly above needed: with a step of 100, a need of 100
    // gives 200 and 250 gives 300.
    const int64_t grown = (needed / kStep + 1) * kStep;
    if (grown > INT32_MAX) return false;
    char* block = static_cast<char*>(KLRealloc(data, static_cast<size_t>(grown)));
    if (!block) return false;
    data = block;
    capacity = static_cast<int32_t>(grown);
  }
  std::memcpy(data + length, bytes, static_cast<size_t>(n));
  length += n;
  data[length] = 0;
  return true;
}

bool CKLStrBuf::Append(const char* text) {
  if (!text) return true;
  const size_t n = std::strlen(text);
  return n <= INT32_MAX && Append(text, static_cast<int32_t>(n));
}

// Frees text whether or not the append succeeds, so the caller must not use it again. Null is a
// failure here, though Append accepts it.
bool CKLStrBuf::AppendOwned(char* text) {
  if (!text) return false;
  const bool appended = Append(text);
  KLFree(text);
  return appended;
}

void CKLStrBuf::AppendReal(float value) {
  // PDF numbers have no form for NaN or infinity, so these are written as 0.
  if (!std::isfinite(value)) value = 0.0f;
  char text[64];
  Append(text, KLFormatDecimals(text, value, 6));
}

void CKLStrBuf::ConcatMatrix(const CKLMatrix& m) {
  for (const CKLFixed v : {m.a, m.b, m.c, m.d, m.e, m.f}) {
    AppendReal(CKLFixed::ToFloat(v));
    Append(" ", 1);
  }
  Append("cm\r\n");
}

void CKLStrBuf::AppendRGB(uint32_t argb, const char* op) {
  // Red, green, blue; the top byte is ignored. 0xFF8000 gives 1, about 0.502 and 0.
  for (const int shift : {16, 8, 0}) {
    AppendReal(static_cast<float>(argb >> shift & 0xFF) / 255.0f);
    Append(" ", 1);
  }
  Append(op);
}

void CKLStrBuf::SetFillRGB(uint32_t argb) { AppendRGB(argb, "rg\r\n"); }

void CKLStrBuf::SetStrokeRGB(uint32_t argb) { AppendRGB(argb, "RG\r\n"); }

void CKLStrBuf::SetLineWidth(float width) {
  AppendReal(width);
  Append(" w\r\n");
}

// A count of 0 writes an empty array, which in PDF means a solid line.
void CKLStrBuf::SetDash(const CKLFixed* values, int32_t count) {
  Append("[", 1);
  for (int32_t i = 0; i < count; ++i) {
    if (i) Append(" ", 1);
    AppendReal(CKLFixed::ToFloat(values[i]));
  }
  Append("] 0 d\r\n");
}

void CKLStrBuf::MoveText(float tx, float ty) {
  AppendReal(tx);
  Append(" ", 1);
  AppendReal(ty);
  Append(" Td\r\n");
}

void CKLStrBuf::SetLeading(float leading) {
  AppendReal(leading);
  Append(" TL\r\n");
}

void CKLStrBuf::FillPath(const CKLPath& path) {
  char* text = path.ToContent();
  // Without path text no lone fill operator is written.
  if (!text) return;
  Append(text);
  KLFree(text);
  Append("f\r\n");
}
