// A store over a whole file held in memory, for tests that open real files without a document.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/page_list.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"

namespace kltest {

class FileStore {
 public:
  explicit FileStore(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {
    source_ = std::make_unique<CKLStreamMemFix>(data_.data(), static_cast<int32_t>(data_.size()));
    store.source = source_.get();
    store.fileSize = static_cast<int64_t>(data_.size());
    std::memcpy(store.version, "1.7", 4);
  }
  ~FileStore() { KLFreePageList(&list); }

  // Reads the cross-reference data at startxref and resolves the catalog into `catalog`.
  bool LoadCatalog() {
    const int64_t position = store.FindStartXRef();
    if (position <= 0 || !store.LoadXRefSection(position)) return false;
    CPDFParser::CopyResolved(&store, catalog, &store.root);
    return catalog.tag == PDFOBJ_DICT;
  }

  CPDFParser store;
  CPDFPageList list;
  CPDFObj catalog;

 private:
  std::vector<uint8_t> data_;
  std::unique_ptr<CKLStreamMemFix> source_;
};

}  // namespace kltest
