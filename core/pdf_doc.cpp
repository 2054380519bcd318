#include "core/pdf_doc.h"

#include <cstring>
#include <new>
#include <utility>

#include "annots/acroform.h"
#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/outline.h"
#include "core/store_patch.h"
#include "core/stream.h"
#include "security/sec_hand.h"

namespace {

// Plain-ASCII comment lines that known producers write after the header of files whose
// cross-reference data can be trusted: {version, first byte, text}. Ours are the lines our own
// writer puts after its header: "%PDF-1.4\n%Kelvo document\n", "%PDF-1.5\n%Kelvo file\n" and
// "%PDF-1.6\n%Kelvo\n".
struct ProducerComment {
  char version[4];
  int32_t first;
  const char* text;
  int32_t length;
};
constexpr ProducerComment kProducerComments[3] = {
    {"1.4", 10, "Kelvo document\n", 15},
    {"1.5", 9, "%Kelvo file\n", 12},
    {"1.6", 9, "%Kelvo\n", 7},
};

// The four bytes of a version (three characters and the NUL) against a literal, by unsigned
// byte value: negative, 0 or positive.
int32_t CompareVersion(const char version[4], const char* literal) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t a = static_cast<uint8_t>(version[i]), b = static_cast<uint8_t>(literal[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

// The number after the last "startxref" anywhere in the source, or 0.
int64_t SearchStartXRef(CKLStream* source) {
  source->Seek(source, CKLStream::kSeekSet, 0);
  CKLBufReader reader;
  reader.InitStream(source);
  int64_t position = 0;
  while (reader.FindString("startxref", 9)) {
    position = 0;
    if (!reader.Skip(9) || !reader.SkipToDigit()) break;
    position = reader.ReadInt();
  }
  return position;
}

// The version a file without a header is read as.
constexpr char kHeaderlessVersion[4] = "1.7";

}  // namespace

CPDFDoc::CPDFDoc() { InitializeCriticalSectionEx(&lock, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }

CPDFDoc::~CPDFDoc() {
  Close();
  KLFreePageList(&pageList);
  DeleteCriticalSection(&lock);
}

bool CPDFDoc::ReadHeader(CKLStream* source) {
  source->Seek(source, CKLStream::kSeekSet, 0);
  CKLBufReader reader;
  reader.InitStream(source);
  if (!reader.FindString("%PDF-", 5)) return false;
  const int64_t match = reader.Position();
  // Bytes past the end of the source read as 0.
  const uint8_t* p = reader.Ensure(8);
  if (!p) return false;
  const uint32_t avail = reader.Available();
  for (uint32_t i = 0; i < 3; ++i) version[i] = static_cast<char>(5 + i < avail ? p[5 + i] : 0);
  version[3] = 0;
  source->baseOffset += match;

  uint8_t head[32] = {};
  source->Seek(source, CKLStream::kSeekSet, 0);
  source->Read(source, head, sizeof(head));
  noBinaryComment = 0;
  bool binary = false;
  for (int i = 8; i < 16; ++i) binary = binary || head[i] >= 0x80;
  if (binary) return true;
  noBinaryComment = 1;
  for (const ProducerComment& row : kProducerComments) {
    if (CompareVersion(version, row.version) == 0 &&
        std::memcmp(head + row.first, row.text, static_cast<size_t>(row.length)) == 0) {
      noBinaryComment = 0;
      return true;
    }
  }
  if (CompareVersion(version, "1.4") > 0) {
    bool percent = false;
    for (int i = 9; i < 16; ++i) percent = percent || head[i] == '%';
    if (!percent) noBinaryComment = 0;
  }
  return true;
}

int32_t CPDFDoc::Open(CKLStream* source, CPDFSecHand* handler, int32_t flags) {
  if (!source) {
    Close();
    return KLERR_BAD_FORMAT;
  }
  if (!ReadHeader(source)) {
    // No header, but maybe a file whose objects, cross-reference data and trailer are whole:
    // its positions count from its first byte, and the trailer or the repair scan decide.
    std::memcpy(version, kHeaderlessVersion, sizeof(version));
    noBinaryComment = 0;
  }
  std::memcpy(store.version, version, sizeof(version));
  store.source = source;
  store.fileSize = source->GetSize(source);
  loadState = kLoadXRef;
  if ((flags & kOpenLinearized) && !noBinaryComment) {
    const int64_t hints = store.LoadLinearized(&pageList);
    if (hints != 0) {
      loadState = kLoadLinearSized;
      if (store.LoadHintTables(hints, &pageList, (flags & kOpenHintPageSizes) ? 1 : 0)) {
        loadState = kLoadLinearHints;
      }
    } else if (store.linearLength != 0) {
      loadState = kLoadLinearUnused;
    }
    // An abandoned linearized path leaves no list sized by its N: the page tree gives it.
    if (loadState != kLoadLinearHints) KLFreePageList(&pageList);
  }
  if (loadState != kLoadLinearHints && !LoadXRef(source)) {
    Close();
    return KLERR_BAD_FORMAT;
  }
  if (!store.encrypt.IsNull()) {
    const int32_t security = store.SetupSecurity(handler);
    if (security != CPDFParser::kSecurityReadable) {
      Close();
      return security == CPDFParser::kSecurityUnknown ? KLERR_ENCRYPT_UNKNOWN : KLERR_ENCRYPT;
    }
  }
  updateGuard.Mark(source);
  return KLERR_OK;
}

bool CPDFDoc::LoadXRef(CKLStream* source) {
  // An old version whose newest section is an object (a cross-reference stream) is a 1.5 file.
  if (version[0] == '1' && version[2] < '4' && !noBinaryComment) {
    const int64_t position = store.FindStartXRef();
    source->Seek(source, CKLStream::kSeekSet, position);
    CKLBufReader reader;
    reader.InitStream(source);
    const uint8_t* p = reader.SkipWhitespace();
    if (p && KLIsDigit(*p) && reader.SkipDigits() && reader.SkipWhitespace() && reader.SkipDigits() &&
        reader.SkipWhitespace()) {
      p = reader.Ensure(4);
      if (p && reader.Available() >= 4 && std::memcmp(p, "obj", 3) == 0 && KLIsSpaceNotNul(p[3])) {
        version[2] = '5';
      }
    }
  }

  const int32_t scanOnly = noBinaryComment;
  const bool oldVersion = version[0] == '1' && (version[2] < '4' || (version[2] < '6' && noBinaryComment));
  if (oldVersion && store.source && source->GetSize(source) <= kRepairFirstLimit &&
      store.RebuildXRef(scanOnly)) {
    return true;
  }

  int64_t position = store.FindStartXRef();
  if (position == 0) position = SearchStartXRef(source);
  if (position == 0) return store.RebuildXRef(scanOnly) != 0;
  if (store.LoadXRefSection(position)) return true;
  return store.RebuildXRef(scanOnly) != 0;
}

bool CPDFDoc::ResolveCatalog() {
  CPDFParser::CopyResolved(&store, catalog, &store.root);
  return catalog.tag == PDFOBJ_DICT;
}

bool CPDFDoc::LoadPageTree() {
  const CPDFObj* found = catalog.dict->Find("Pages");
  return found && LoadPageTreeAt(*found);
}

bool CPDFDoc::LoadPageTreeAt(const CPDFObj& pages) {
  pageTree.ResetRoot();
  return pageTree.Load(&store, GetAcroForm(), &pages) != 0;
}

bool CPDFDoc::LoadPageTreeAbovePage() {
  CPDFObj node;
  CPDFParser::CopyResolved(&store, node, catalog.dict->Find("Pages"));
  // Parent links up from the page; a loop ends at the depth limit, and the tree's own walks
  // guard against it below the root.
  CPDFObj top;
  for (int32_t depth = 0; depth < kl_limits::kMaxTreeDepth && node.tag == PDFOBJ_DICT; ++depth) {
    const CPDFObj* parent = node.dict->Find("Parent");
    if (!parent || parent->tag != PDFOBJ_REF) break;
    top.Assign(parent);
    CPDFObj next;
    CPDFParser::CopyResolved(&store, next, parent);
    node = std::move(next);
  }
  return !top.IsNull() && LoadPageTreeAt(top);
}

int32_t CPDFDoc::LoadCatalog(const CPDFResEnv* env) {
  store.SetResEnv(env);
  if (!ResolveCatalog()) {
    if (!store.RebuildXRef(noBinaryComment) || !ResolveCatalog()) return KLERR_NO_PAGES;
  }
  if (catalog.dict->Find("Extensions")) store.flags |= CPDFParser::kFlagExtensions;
  if (!catalog.dict->Find("Pages")) return KLERR_NO_PAGES;
  if (!LoadPageTree()) {
    if (!store.RebuildXRef(noBinaryComment) || !ResolveCatalog()) return KLERR_NO_PAGES;
    // Some producers point Pages at the only page: its Parent is the tree's root.
    if (!LoadPageTree() && !LoadPageTreeAbovePage()) return KLERR_NO_PAGES;
  }
  // A linearization dictionary that miscounts the pages: the page tree decides.
  if (IsLinearized() && pageTree.CountPagesUnlocked() != pageList.count) KLFreePageList(&pageList);

  // None of these can fail the load.
  CPDFObj properties;
  CPDFParser::CopyResolved(&store, properties, catalog.dict->Find("OCProperties"));
  store.LoadOCProperties(properties.tag == PDFOBJ_DICT ? properties.dict : nullptr);
  CPDFObj intents;
  CPDFParser::CopyResolved(&store, intents, catalog.dict->Find("OutputIntents"));
  store.LoadOutputIntents(intents.tag == PDFOBJ_ARRAY ? intents.array : nullptr);
  store.LoadPDFAId(catalog.dict);
  if (store.IsPDFAOutputCandidate() && store.CheckPDFA() == 0) {
    store.flags |= CPDFParser::kFlagPDFAIntent;
  }
  return KLERR_OK;
}

void CPDFDoc::StoreCatalog() {
  if (store.root.tag != PDFOBJ_REF) {
    const int32_t number = static_cast<int32_t>(store.NewObjNum());
    store.root.SetRef(number, 0);
  }
  store.SetDictObj(store.root.ref.num, store.root.ref.gen, catalog.dict);
}

CPDFAcroForm* CPDFDoc::GetAcroForm() {
  if (!acroForm && catalog.tag == PDFOBJ_DICT) acroForm = new (std::nothrow) CPDFAcroForm(this);
  return acroForm;
}

void CPDFDoc::Close() {
  EnterCriticalSection(&lock);
  version[0] = 0;
  // They borrow the root's resources.
  DeleteStrayPages();
  pageTree.Unload();
  if (acroForm) {
    acroForm->Clear();
    delete acroForm;
    acroForm = nullptr;
  }
  // Every navigation tree goes, not only Dests: the next document opened loads its own.
  destsTree.Clear();
  embeddedFilesTree.Clear();
  javaScriptTree.Clear();
  oldDests.Clear();
  pageLabels.Clear();
  namesLoaded = 0;
  delete outlines;
  outlines = nullptr;
  catalog.Clear();
  info.Clear();
  KLFreePageList(&pageList);
  maxPageWidth = maxPageHeight = 0;
  store.Clear();
  LeaveCriticalSection(&lock);
}

CPDFEncrypt* CPDFDoc::CreateEncryptor() {
  EnterCriticalSection(&lock);
  CPDFSecHand* handler = store.secHand;
  CPDFEncrypt* encrypt = handler && handler->kind == 1 ? handler->CreateEncrypt() : nullptr;
  LeaveCriticalSection(&lock);
  return encrypt;
}

int32_t CPDFDoc::Save(CPDFEncrypt* encrypt) {
  EnterCriticalSection(&lock);
  // What the save changes of itself (dates, identifier, positions) needs no right of its own.
  CPDFAnnotateScope ownChanges(&store);
  store.saveProblem = CPDFParser::kSaveFine;
  saveFailure = updateGuard.Begin(store.source);
  if (saveFailure != CPDFUpdateGuard::kSaved) {
    LeaveCriticalSection(&lock);
    return 0;
  }
  const bool upTo14 = CompareVersion(version, "1.4") <= 0;
  bool streamForm = false;
  if (upTo14) {
    // An old version whose objects lie in object streams is read by readers of streams anyway.
    store.LoadPendingSections();
    for (int64_t n = store.NextEntry(0); n >= 0 && !streamForm; n = store.NextEntry(n)) {
      streamForm = store.FindEntry(n)->type == kXRefCompressed;
    }
    if (streamForm) {
      store.firstSectionPos = store.FindStartXRef();
      store.flags |= CPDFParser::kFlagStreamRead;
    }
  }
  store.UpgradeHeader(version);
  store.PrepareSave(store.IsEncrypted() && store.secHand ? 0 : 1);
  ResolveCatalog();
  if (!upTo14) {
    const int32_t read = store.flags & (CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead);
    streamForm = read != CPDFParser::kFlagTableRead;
  }
  const int32_t result = streamForm ? store.SaveXRefStream(encrypt) : store.SaveIncremental(encrypt);
  saveFailure = updateGuard.End(store.source, result == 1);
  LeaveCriticalSection(&lock);
  return saveFailure == CPDFUpdateGuard::kSaved ? 1 : 0;
}

int32_t CPDFDoc::SaveToStream(CKLStream* output, CPDFEncrypt* encrypt) {
  if (!output) return 0;
  CPDFParser* copy = new (std::nothrow) CPDFParser;
  if (!copy) return 0;
  copy->source = output;
  copy->fileSize = output->GetSize(output);
  EnterCriticalSection(&lock);
  CPDFAnnotateScope ownChanges(&store);
  store.saveProblem = CPDFParser::kSaveFine;
  // The document itself is brought up to date first, so a later Save carries the same changes.
  const int32_t pdfaOutput = store.flags & CPDFParser::kFlagPDFAIntent;
  store.flags &= ~CPDFParser::kFlagPDFAIntent;
  store.LoadPendingSections();
  store.FlushEmbeddedFonts();
  store.SetModDate();
  store.MakeFileID();
  // With the output bit cleared, only a document that declares a PDF/A part is readied here.
  store.AddPDFAOutputIntent(0);
  store.flags |= pdfaOutput;
  copy->flags |= pdfaOutput;
  ResolveCatalog();
  // The copy holds every page the document shows, through a mended page tree that the document
  // itself does not keep.
  CPDFStorePatch copyPages(&store);
  int32_t result = 0;
  if (MendPageTreeForCopy(&copyPages)) {
    result = store.SaveRewrite(copy, encrypt);
  } else {
    store.FailSave(CPDFParser::kSaveNoMemory, 0);
  }
  copyPages.Revert();
  // A source cut short (or changed otherwise) since the open may have lost objects the copy
  // took for absent: such a copy is refused for that reason, whatever else happened. The
  // source's own sync says nothing of the copy, which is synced on its own.
  if (updateGuard.Begin(store.source) == CPDFUpdateGuard::kChanged) {
    saveFailure = CPDFUpdateGuard::kChanged;
    result = 0;
  } else {
    saveFailure = result ? CPDFUpdateGuard::kSaved : CPDFUpdateGuard::kWriteFailed;
  }
  LeaveCriticalSection(&lock);
  copy->Clear();
  delete copy;
  return result;
}
