// Feeds arbitrary bytes as the page offset hint table of a five-page linearized file whose
// first-page section was read: object numbers, provisional positions and hinted page sizes must
// stay within the page list and the entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/page_list.h"
#include "core/pdf_parser.h"
#include "core/stream.h"

namespace {

// Pages whose first objects are 20, 1, 4, 8 and 13; object 4 is a font, not a page.
struct FivePages {
  std::string text = "%PDF-1.7\n";
  int64_t positions[32] = {};

  void Add(int32_t number, const std::string& body) {
    positions[number] = static_cast<int64_t>(text.size());
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  }
  FivePages() {
    Add(20, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    Add(1, "<< /Type /Page /MediaBox [0 0 595.276 841.89] /Rotate 90 >>");
    Add(4, "<< /Type /Font /Subtype /Type1 >>");
    Add(8, "<< /Type 30 0 R /MediaBox [0 0 600 800] /CropBox [0 0 10.0055 20] >>");
    Add(13, "<< /Type /Page /MediaBox 31 0 R /Rotate -90 >>");
    Add(30, "/Page");
    Add(31, "[0 0 200 100]");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  static const FivePages file;
  CKLStreamMemFix source(const_cast<char*>(file.text.data()), static_cast<int32_t>(file.text.size()));
  CPDFParser store;
  store.source = &source;
  store.fileSize = static_cast<int64_t>(file.text.size());
  store.ResizeXRef(32);
  for (const int32_t number : {20, 30, 31}) {
    store.entries[number] = CPDFXRefEntry{kXRefOffset, 0, file.positions[number]};
  }
  CPDFPageList list;
  list.entries = static_cast<CPDFPageCacheEntry*>(std::calloc(7, sizeof(CPDFPageCacheEntry)));
  if (!list.entries) return 0;
  list.count = 5;
  list.entries[0].objNum = 20;
  list.entries[1].objNum = 1;
  // The first byte is the page-sizes flag; the rest is the table.
  store.ApplyHintTable(data + 1, static_cast<int32_t>(size - 1), &list, data[0] & 1);
  for (int32_t i = 0; i < store.entryCount; ++i) {
    if (store.entries[i].type == kXRefHint && store.entries[i].offset < 0) std::abort();
  }
  KLFreePageList(&list);
  return 0;
}
