// Feeds arbitrary bytes as a whole document through both saves a host makes: the Info Title is
// changed, Save appends an incremental update to the bytes in memory (encrypted again with the
// document's own key when it is encrypted), SaveToStream rewrites the document into a memory
// stream (the reachability walk, the copy of every object, the XMP packet's dates, a PDF/A
// output intent), and both results are opened again with their pages counted.
#include <cstddef>
#include <cstdint>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "security/sec_hand.h"
#include "security/sec_hand_std.h"

namespace {

constexpr char kTitle[] = "Saved by the fuzzer";

void ChangeTitle(CPDFParser& store) {
  if (store.info.IsNull()) store.CreateInfo();
  if (store.info.tag != PDFOBJ_REF) return;
  CPDFObj info;
  store.FetchObject(info, store.info.ref);
  if (info.tag != PDFOBJ_DICT) return;
  info.dict->SetString("Title", kTitle, sizeof kTitle - 1);
  store.SetDictObj(store.info.ref.num, store.info.ref.gen, info.dict);
}

// Opens the bytes of a stream as a document and walks its pages.
void Reopen(CKLStreamMem& bytes) {
  CKLStreamMemFix source(bytes.data, static_cast<int32_t>(bytes.size));
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  if (doc.Open(&source, &handler, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
      doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) {
    const int32_t count = doc.GetPageCount();
    for (int32_t i = 0; i < count && i < 16; ++i) doc.GetPageWidth(i);
  }
  doc.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  CKLStreamMem file;
  file.Write(&file, data, static_cast<uint32_t>(size));
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  if (doc.Open(&file, &handler, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
      doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) {
    ChangeTitle(doc.store);
    const bool encrypted = doc.store.IsEncrypted() && doc.store.secHand;
    CPDFEncrypt* encrypt = encrypted ? doc.CreateEncryptor() : nullptr;
    if (!encrypted || encrypt) doc.Save(encrypt);
    delete encrypt;
    CKLStreamMem copy;
    doc.SaveToStream(&copy, nullptr);
    Reopen(copy);
  }
  doc.Close();
  Reopen(file);
  return 0;
}
