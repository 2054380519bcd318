// kelvo-save: opens a PDF file for update as a host does, sets its Info Title and appends an
// incremental update (CPDFDoc::Save). With --open-only it stops after the open (the catalog and
// the page tree read), so that a save's own cost shows as the difference; with --rewrite OUT it
// writes the whole document into OUT instead (CPDFDoc::SaveToStream, as SaveAs does). The save
// benchmarks time it in a child process beside full rewrites by qpdf and mutool. Exit code 0; 1
// when a file cannot be opened; the document's failure code when it does not open; 5 when the
// save failed; 64 on a wrong command line.
//
//   kelvo-save FILE [--open-only | --rewrite OUT]
#include <cstdio>
#include <cstring>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand_std.h"

namespace {

constexpr char kTitle[] = "Saved by kelvo-save";

// The Info dictionary with the new Title, kept as the in-memory object of its number; false when
// Info is no dictionary.
bool SetTitle(CPDFParser& store) {
  if (store.info.IsNull()) store.CreateInfo();
  if (store.info.tag != PDFOBJ_REF) return false;
  CPDFObj info;
  store.FetchObject(info, store.info.ref);
  if (info.tag != PDFOBJ_DICT) return false;
  info.dict->SetString("Title", kTitle, sizeof kTitle - 1);
  store.SetDictObj(store.info.ref.num, store.info.ref.gen, info.dict);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool openOnly = argc == 3 && std::strcmp(argv[2], "--open-only") == 0;
  const char* rewrite = argc == 4 && std::strcmp(argv[2], "--rewrite") == 0 ? argv[3] : nullptr;
  if (argc != 2 && !openOnly && !rewrite) {
    std::fputs("usage: kelvo-save FILE [--open-only | --rewrite OUT]\n", stderr);
    return 64;
  }
  CKLStreamFile file;
  file.file = std::fopen(argv[1], "rb+");
  if (!file.file) return 1;
  // As a host's open without a password. The stream and the handler outlive the document.
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  int32_t code = doc.Open(&file, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(nullptr);
  if (code != CPDFDoc::KLERR_OK) return code;
  if (openOnly) return 0;
  if (rewrite) {
    CKLStreamFile out;
    out.file = std::fopen(rewrite, "wb+");
    if (!out.file) return 1;
    return doc.SaveToStream(&out, nullptr) == 1 ? 0 : 5;
  }
  return SetTitle(doc.store) && doc.Save(nullptr) == 1 ? 0 : 5;
}
