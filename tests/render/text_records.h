// The text target's records as UTF-8, for the tests that compare what it collects.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/pdf_doc.h"
#include "render/text_target.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"

namespace kltest {

// Each record's code (surrogate pairs joined, a lone surrogate as U+FFFD); 13 and 10 stay
// themselves.
inline std::string RecordsUtf8(const CPDFGRenderText& t) {
  std::string out;
  const auto put = [&out](uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      return;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
      if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      }
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  };
  const int32_t n = t.Count();
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint16_t>(t.records[i].code);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint32_t low = static_cast<uint16_t>(t.records[i + 1].code);
      if (low >= 0xDC00 && low < 0xE000) {
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    put(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  return out;
}

// The records of page 1 of the document a file's bytes hold, opened with the empty password;
// "no document" or "no page" when there is none.
inline std::string FirstPageText(std::vector<uint8_t> pdf) {
  OpenedDoc opened(std::move(pdf));
  if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) return "no document";
  CPDFPage* page = opened.doc.GetPage(0);
  if (!page) return "no page";
  CPDFGRenderText target;
  int32_t cancel = 0;
  opened.doc.CollectPageText(page, &target, &cancel);
  opened.doc.ReleasePage(page);
  return RecordsUtf8(target);
}

}  // namespace kltest
