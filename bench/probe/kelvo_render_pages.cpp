// kelvo-render-pages: renders every page of a PDF file into one BMP file, page after page, in one
// process and through the server as a host does (KelvoDoc created through the registry, one
// OpenPath, IKelvoDoc::RenderPage per page), so that the per-page benchmarks can tell what a page
// costs once the process and the document are set up. Prints the number of pages rendered; exit
// code 0, 1 when the document does not open or a page fails, 64 on a wrong command line, 69 when
// the server cannot be created.
//
//   kelvo-render-pages FILE OUT.bmp SCALE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/kelvo_idl.h"
#include "platform/codepage.h"
#include "platform/com_activation.h"
#include "platform/file_open.h"

namespace {

BSTR FileName(const char* name) {
  std::u16string wide(std::string(name).size() + 1, u'\0');
  wide.resize(static_cast<size_t>(KLNameToUtf16(name, wide.data(), static_cast<int>(wide.size()))));
  return SysAllocString(wide.c_str());
}

int RenderAll(IKelvoDoc* doc, const char* file, const char* out, float scale) {
  BSTR path = FileName(file);
  KELVO_ERROR code = KLERR_BAD_FORMAT;
  const HRESULT opened = doc->OpenPath(path, nullptr, &code);
  SysFreeString(path);
  if (FAILED(opened) || code != KLERR_OK) return 1;
  LONG pages = 0;
  doc->get_PageCount(&pages);
  BSTR bmp = FileName(out);
  int rendered = 0;
  for (LONG i = 0; i < pages; ++i) {
    VARIANT_BOOL written = VARIANT_FALSE;
    if (SUCCEEDED(doc->RenderPage(i, bmp, scale, &written)) && written) ++rendered;
  }
  SysFreeString(bmp);
  doc->Close();
  std::printf("Pages: %d\n", rendered);
  return rendered == pages && pages > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kelvo-render-pages FILE OUT.bmp SCALE\n", stderr);
    return 64;
  }
  const float scale = std::strtof(argv[3], nullptr);
  if (!(scale > 0)) return 64;
  if (CoInitialize(nullptr) != S_OK) return 69;
  IKelvoDoc* doc = nullptr;
  int rc = 69;
  if (SUCCEEDED(CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc,
                                 reinterpret_cast<void**>(&doc))) &&
      doc) {
    rc = RenderAll(doc, argv[1], argv[2], scale);
    doc->Release();
  }
  CoUninitialize();
  return rc;
}
