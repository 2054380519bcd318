// Small PDF files built in memory for the cross-reference, object-stream and repair tests, and
// an object store opened over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"

namespace kltest {

// Appends objects and cross-reference data to a text, remembering where each object starts.
class PdfText {
 public:
  explicit PdfText(const std::string& header = "%PDF-1.7\n") : text(header) {}

  // "N G obj" + body + "endobj"; returns the header position.
  int64_t Obj(int32_t number, const std::string& body, int32_t generation = 0) {
    const int64_t at = static_cast<int64_t>(text.size());
    text += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body + "\nendobj\n";
    offsets[number] = at;
    return at;
  }

  // A stream object with the given dictionary entries (without Length) and raw data.
  int64_t Stream(int32_t number, const std::string& entries, const std::string& data) {
    return Obj(number, "<<" + entries + "/Length " + std::to_string(data.size()) + ">>\nstream\n" +
                           data + "\nendstream");
  }

  // A regular 20-byte row.
  static std::string Row(int64_t position, int32_t generation, char type) {
    char row[32];
    std::snprintf(row, sizeof row, "%010lld %05d %c\r\n", static_cast<long long>(position),
                  generation, type);
    return row;
  }

  // A classic table of one subsection [first, first + count) from the remembered positions
  // (free rows for numbers without one) and its trailer; returns the position of "xref".
  int64_t Table(int32_t first, int32_t count, const std::string& trailer) {
    const int64_t at = static_cast<int64_t>(text.size());
    text += "xref\n" + std::to_string(first) + " " + std::to_string(count) + "\n";
    for (int32_t n = first; n < first + count; ++n) {
      auto it = offsets.find(n);
      text += it == offsets.end() ? Row(0, 65535, 'f') : Row(it->second, 0, 'n');
    }
    text += "trailer\n" + trailer + "\n";
    return at;
  }

  void StartXRef(int64_t position) {
    text += "startxref\n" + std::to_string(position) + "\n%%EOF\n";
  }

  int64_t Size() const { return static_cast<int64_t>(text.size()); }

  std::string text;
  std::map<int32_t, int64_t> offsets;
};

// Big-endian bytes of v in width bytes.
inline std::string BigEndian(uint64_t v, int width) {
  std::string out(static_cast<size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

// An object store over a text held in memory.
class TextStore {
 public:
  explicit TextStore(std::string text, const char* version = "1.7")
      : bytes_(std::move(text)), stream_(bytes_.data(), static_cast<int32_t>(bytes_.size())) {
    store.source = &stream_;
    store.fileSize = static_cast<int64_t>(bytes_.size());
    std::memcpy(store.version, version, 3);
  }

  CPDFObj Fetch(int32_t number, int32_t generation = 0) {
    CPDFObj out;
    store.FetchObject(out, CPDFRef{number, generation});
    return out;
  }

  // The integer value of an object, or -1 when it is not an integer.
  int64_t FetchInt(int32_t number) {
    CPDFObj v = Fetch(number);
    return v.tag == PDFOBJ_INT ? v.w[0] : -1;
  }

  // Entry of a number without loading anything; an unset one when the number has none.
  CPDFXRefEntry Entry(int32_t number) {
    const CPDFXRefEntry* e = store.FindEntry(number);
    return e ? *e : CPDFXRefEntry{};
  }

  CPDFParser store;

 private:
  std::string bytes_;
  CKLStreamMemFix stream_;
};

}  // namespace kltest
