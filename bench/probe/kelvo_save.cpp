// kelvo-save: opens a PDF file for update as a host does, sets its Info Title and appends an
// incremental update (CPDFDoc::Save). With --open-only it stops after the open (the catalog and
// the page tree read), so that a save's own cost shows as the difference. The save benchmarks
// time it in a child process beside a full rewrite by qpdf. Exit code 0; 1 when the file cannot
// be opened for update; the document's failure code when it does not open; 5 when the save
// failed; 64 on a wrong command line.
//
//   kelvo-save FILE [--open-only]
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
  if (argc != 2 && !openOnly) {
    std::fputs("usage: kelvo-save FILE [--open-only]\n", stderr);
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
  return SetTitle(doc.store) && doc.Save(nullptr) == 1 ? 0 : 5;
}
