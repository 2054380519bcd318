// A small file with its own classic table, in a memory stream that grows as a save writes into
// it, and a store over it as an open document has it; for the tests of the writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "tests/core/mem_store_util.h"

namespace kltest {

inline std::string StringOf(const CPDFObj* v) {
  return v && v->tag == PDFOBJ_STRING ? std::string(v->str.AsText(), v->str.length) : "";
}

// Objects 1 (catalog) to 9 (a stream); 3 to 8 are dictionaries with a Text string, object 7 of
// generation 1.
class UpdateFile {
 public:
  UpdateFile() {
    int64_t at[10] = {};
    at[1] = mem.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    at[2] = mem.Add(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    for (int32_t n = 3; n <= 8; ++n) {
      at[n] = mem.Add(n, "<< /N " + std::to_string(n) + " /Text (old " + std::to_string(n) + ") >>", n == 7 ? 1 : 0);
    }
    at[9] = mem.AddStream(9, "", "stream data of nine");
    // The file's own table, which the update names as Prev.
    original = mem.Text();
    const int64_t table = static_cast<int64_t>(original.size());
    original += "xref\n0 10\n0000000000 65535 f \n";
    char row[32];
    for (int32_t n = 1; n <= 9; ++n) {
      std::snprintf(row, sizeof row, "%010lld %05d n \n", static_cast<long long>(at[n]), n == 7 ? 1 : 0);
      original += row;
    }
    original += "trailer\n<< /Size 10 /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    CPDFParser& s = mem.Open(10);
    out.Write(&out, original.data(), static_cast<uint32_t>(original.size()));
    s.source = &out;
    s.fileSize = static_cast<int64_t>(original.size());
    s.firstSectionPos = table;
    s.root.SetRef(1, 0);
    s.nextObjNum = 10;
  }

  CPDFParser& store() { return mem.store; }

  // Stores a changed dictionary as the in-memory object {number, gen}.
  void Change(int32_t number, int32_t gen, const std::string& text) {
    CPDFDict dict;
    dict.SetString("Text", text.data(), static_cast<int32_t>(text.size()));
    store().SetDictObj(number, gen, &dict);
  }

  std::string Bytes() { return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.size)); }

  // The text of object {number, gen} as a fresh store reading the saved bytes sees it.
  std::string Reread(int32_t number, int32_t gen) {
    std::string bytes = Bytes();
    CKLStreamMemFix in(bytes.data(), static_cast<int32_t>(bytes.size()));
    CPDFParser reader;
    reader.source = &in;
    reader.fileSize = static_cast<int64_t>(bytes.size());
    std::memcpy(reader.version, "1.7", 4);
    if (!reader.LoadXRefSection(reader.FindStartXRef())) return "<no section>";
    reader.LoadPendingSections();
    CPDFObj value;
    reader.FetchObject(value, CPDFRef{number, gen});
    return value.tag == PDFOBJ_DICT ? StringOf(value.dict->Find("Text")) : "<not a dictionary>";
  }

  kltest::MemStore mem;
  CKLStreamMem out;
  std::string original;
};

}  // namespace kltest
