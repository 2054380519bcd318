// kelvo-text: the characters of one page as the text target collects them. Without --boxes it
// prints the text as UTF-8, a line per inserted line break; with --boxes one record a line: its
// code, the character and its box in points (x0 y0 x1 y1). Exit code 0; 1 when the file cannot be
// read; the document's failure code when it does not open; 64 on a wrong command line or a page
// the document does not have.
//
//   kelvo-text FILE [--page N] [--boxes]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"
#include "fonts/res_env.h"
#include "render/text_target.h"

namespace {

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The text of the records: surrogate pairs joined, a lone surrogate as U+FFFD, CR dropped so
// that each inserted line break ends one line.
std::string Text(const CPDFGRenderText& target) {
  std::string out;
  const int32_t n = target.Count();
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint16_t>(target.records[i].code);
    if (c == 13) continue;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      const uint32_t low = static_cast<uint16_t>(target.records[i + 1].code);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    AppendUtf8(c >= 0xD800 && c < 0xE000 ? 0xFFFD : c, &out);
  }
  return out;
}

void PrintBoxes(const CPDFGRenderText& target) {
  for (const CPDFTextChar& r : target.records) {
    const uint32_t c = static_cast<uint16_t>(r.code);
    std::string shown;
    if (c > 32 && (c < 0xD800 || c >= 0xE000)) AppendUtf8(c, &shown);
    std::printf("%04X %s %.2f %.2f %.2f %.2f\n", c, shown.empty() ? "." : shown.c_str(), r.x0 / 100.0, r.y0 / 100.0,
                r.x1 / 100.0, r.y1 / 100.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  long page = 1;
  bool boxes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--boxes") == 0) {
      boxes = true;
    } else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = std::strtol(argv[++i], nullptr, 10);
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path || page < 1) {
    std::fputs("usage: kelvo-text FILE [--page N] [--boxes]\n", stderr);
    return 64;
  }
  CKLStreamFile file;
  if (file.Open(path) != CKLFile::kOpened) return 1;
  CPDFResEnv env;
  env.SetResourceDir(KELVO_RESOURCE_DIR);
  // As a host's open without a password: files whose user password is empty open. The handler
  // outlives the document.
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  int32_t code = doc.Open(&file, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(&env);
  if (code != CPDFDoc::KLERR_OK) return code;
  if (page > doc.GetPageCount()) return 64;
  CPDFPage* p = doc.GetPage(static_cast<int32_t>(page - 1));
  if (!p) return 64;
  CPDFGRenderText target;
  int32_t cancel = 0;
  doc.CollectPageText(p, &target, &cancel);
  doc.ReleasePage(p);
  if (boxes)
    PrintBoxes(target);
  else
    std::printf("%s\n", Text(target).c_str());
  return 0;
}
