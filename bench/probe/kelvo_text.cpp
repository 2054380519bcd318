// kelvo-text: the characters of a document's pages as the text target collects them, every page
// in this one process. Without --boxes it prints each page's text as UTF-8, a line per inserted
// line break; with --boxes one record a line: its code, the character and its box in points
// (x0 y0 x1 y1). A form feed parts the pages. --pages takes A-B, A- (to the last page) or A;
// without it every page is printed, and --page N is --pages N. Pages of the range that the
// document does not have are named on stderr and the others printed. Exit code 0; 1 when the
// file cannot be read; the document's failure code when it does not open; 3 when the document
// has none of the pages asked for; 64 on a wrong command line. Every failing exit says why on
// stderr.
//
//   kelvo-text FILE [--pages A-B | --page N] [--boxes]
#include <algorithm>
#include <cerrno>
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

// Why the document did not open; its code is the exit code.
void ReportOpenFailure(const char* path, int32_t code) {
  switch (code) {
    case CPDFDoc::KLERR_ENCRYPT:
    case CPDFDoc::KLERR_ENCRYPT_UNKNOWN:
      std::fprintf(stderr, "kelvo-text: %s is encrypted, and does not open with an empty password.\n", path);
      break;
    case CPDFDoc::KLERR_NO_PAGES:
      std::fprintf(stderr, "kelvo-text: %s has no pages that can be read.\n", path);
      break;
    default:
      std::fprintf(stderr, "kelvo-text: %s cannot be read, or is not a PDF file.\n", path);
      break;
  }
}

// A page range, 1-based and inclusive: "A-B", "A-" (last 0: to the last page) or "A".
bool ParseRange(const char* text, long* first, long* last) {
  char* end = nullptr;
  *first = std::strtol(text, &end, 10);
  if (end == text || *first < 1) return false;
  if (*end == 0) {
    *last = *first;
    return true;
  }
  if (*end != '-') return false;
  const char* rest = end + 1;
  if (*rest == 0) {
    *last = 0;
    return true;
  }
  *last = std::strtol(rest, &end, 10);
  return end != rest && *end == 0 && *last >= *first;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  long first = 1;
  long last = 0;
  bool boxes = false;
  bool ok = true;
  for (int i = 1; i < argc && ok; ++i) {
    if (std::strcmp(argv[i], "--boxes") == 0) {
      boxes = true;
    } else if ((std::strcmp(argv[i], "--pages") == 0 || std::strcmp(argv[i], "--page") == 0) && i + 1 < argc) {
      const bool onePage = std::strcmp(argv[i], "--page") == 0;
      ok = ParseRange(argv[++i], &first, &last) && (!onePage || last == first);
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      ok = false;
    }
  }
  if (!path || !ok) {
    std::fputs("usage: kelvo-text FILE [--pages A-B | --page N] [--boxes]\n", stderr);
    return 64;
  }
  CKLStreamFile file;
  errno = 0;
  if (file.Open(path) != CKLFile::kOpened) {
    std::fprintf(stderr, "kelvo-text: %s cannot be opened: %s.\n", path,
                 errno != 0 ? std::strerror(errno) : "unknown error");
    return 1;
  }
  CPDFResEnv env;
  env.SetResourceDir(KELVO_RESOURCE_DIR);
  // As a host's open without a password: files whose user password is empty open. The handler
  // outlives the document.
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  int32_t code = doc.Open(&file, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(&env);
  if (code != CPDFDoc::KLERR_OK) {
    ReportOpenFailure(path, code);
    return code;
  }
  const long count = doc.GetPageCount();
  const long asked = last == 0 ? std::max(first, count) : last;
  last = std::min(asked, count);
  if (first > last || asked > count) {
    const char* plural = count == 1 ? "" : "s";
    const long missingFrom = std::max(first, count + 1);
    if (missingFrom == asked)
      std::fprintf(stderr, "kelvo-text: %s has %ld page%s; there is no page %ld.\n", path, count, plural, asked);
    else
      std::fprintf(stderr, "kelvo-text: %s has %ld page%s; there are no pages %ld-%ld.\n", path, count, plural,
                   missingFrom, asked);
    if (first > last) return 3;
  }
  CPDFGRenderText target;
  for (long page = first; page <= last; ++page) {
    if (page > first) std::fputs("\f", stdout);
    CPDFPage* p = doc.GetPage(static_cast<int32_t>(page - 1));
    // A page the tree counts but cannot give prints as an empty page.
    target.ResetPage();
    if (p) {
      int32_t cancel = 0;
      doc.CollectPageText(p, &target, &cancel);
      doc.ReleasePage(p);
    }
    if (boxes)
      PrintBoxes(target);
    else
      std::printf("%s\n", Text(target).c_str());
  }
  return 0;
}
