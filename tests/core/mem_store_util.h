// A store over a PDF body assembled in memory: objects are written one after another and their
// entries point at them, so the store fetches them as it would from a file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/buf_reader.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"

namespace kltest {

class MemStore {
 public:
  MemStore() { text_ = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"; }

  // Appends "number generation obj body endobj" and returns where its header starts.
  int64_t Add(int32_t number, const std::string& body, int32_t generation = 0) {
    const int64_t at = static_cast<int64_t>(text_.size());
    text_ += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body +
             "\nendobj\n";
    positions_[number] = {at, generation};
    return at;
  }
  // Appends a stream object with these dictionary entries and data.
  int64_t AddStream(int32_t number, const std::string& entries, const std::string& data) {
    return Add(number, "<< " + entries + " /Length " + std::to_string(data.size()) +
                           " >>\nstream\n" + data + "\nendstream");
  }
  void Pad(size_t n) { text_.append(n, ' '); }
  int64_t Size() const { return static_cast<int64_t>(text_.size()); }
  const std::string& Text() const { return text_; }

  // Opens the store over the text; every object added gets a table entry.
  CPDFParser& Open(int32_t entryCount = 0) {
    stream_ = std::make_unique<CKLStreamMemFix>(text_.data(), static_cast<int32_t>(text_.size()));
    store.source = stream_.get();
    store.fileSize = Size();
    store.flags = CPDFParser::kFlagTableRead;
    int32_t n = entryCount;
    for (const auto& [number, at] : positions_) n = std::max(n, number + 1);
    store.ResizeXRef(n);
    for (const auto& [number, place] : positions_) {
      store.entries[number] = CPDFXRefEntry{kXRefOffset, place.second, place.first};
    }
    return store;
  }

  CPDFParser store;

 private:
  std::string text_;
  std::map<int32_t, std::pair<int64_t, int32_t>> positions_;  // header position, generation
  std::unique_ptr<CKLStreamMemFix> stream_;
};

// Parses one value from text.
inline void ParseValue(CPDFObj& out, const std::string& text) {
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<int32_t>(text.size()));
  out.Parse(&reader, nullptr);
}

}  // namespace kltest
