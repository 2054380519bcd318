#include "com/kelvo_doc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "com/kelvo_module.h"
#include "com/kelvo_page.h"
#include "com/save_failure.h"
#include "com/shared_doc.h"
#include "com/str_bstr.h"
#include "com/stream_win.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "fonts/res_env.h"
#include "platform/codepage.h"
#include "platform/file_open.h"
#include "platform/file_update.h"
#include "platform/message_box.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "security/sec_hand_std.h"

CPDFResEnv g_resEnv;

const IID IID_KLKelvoDocObject = {
    0x5E0C1A7B, 0x93D2, 0x4C1F, {0xA8, 0x41, 0x6B, 0x2F, 0x0D, 0x97, 0xC3, 0x5A}};

namespace {

// Longest tag, in ANSI bytes, that GetMeta looks up; a longer one is not found.
constexpr int32_t kMaxTagBytes = 249;

// How long a save waits for another saver of the same file to finish.
constexpr int32_t kSaveLockWaitMs = 10000;

// A BSTR that names a file: not null, not empty, and without a NUL inside, which would make the
// file system open a shorter name than the host gave.
bool IsFileName(BSTR path) {
  if (!path || path[0] == 0) return false;
  const UINT n = SysStringLen(path);
  for (UINT i = 0; i < n; ++i) {
    if (path[i] == 0) return false;
  }
  return true;
}

// Opens `path` into the stream with `mode`, sought to 0. The stream keeps an ANSI copy of the
// name as the engine records it; the file itself opens through its UTF-16 name, so names the
// ANSI code page cannot hold open too. Only a regular file opens: a directory, FIFO or device is
// refused at once rather than blocking the open or feeding an endless read.
bool OpenFile(CKLStreamFile* stream, BSTR path, const WCHAR* mode) {
  const size_t size = size_t{3} * SysStringLen(path) + 5;
  char* ansi = static_cast<char*>(KLAlloc(size));
  if (!ansi) return false;
  ansi[0] = 0;
  KLUTF16ToANSI(path, ansi, static_cast<int32_t>(size - 1));
  FILE* file = KLOpenRegularFile(path, mode);
  if (!file) {
    KLFree(ansi);
    return false;
  }
  std::fseek(file, 0, SEEK_SET);
  stream->file = file;
  stream->path = ansi;
  return true;
}

// A standard security handler holding the password up to its first NUL; a null BSTR gives none.
// The handler takes the UTF-16 text, so revisions 5 and 6 can try its UTF-8 form before the ANSI
// bytes that older revisions use, and wipes its own converted copies.
CPDFSecHandStd* MakeHandler(BSTR password) {
  if (!password) return new (std::nothrow) CPDFSecHandStd(static_cast<const uint8_t*>(nullptr), 0);
  const UINT length = SysStringLen(password);
  UINT units = 0;
  while (units < length && password[units] != 0) ++units;
  return new (std::nothrow) CPDFSecHandStd(password, static_cast<int32_t>(units));
}

// Sides of a rendered page, in pixels.
constexpr int32_t kMinBmpSide = 128;
constexpr int32_t kMaxBmpSide = 4096;

// The side of the page bitmap: the page side in hundredths of a point times the scale, in
// pixels, truncated toward zero. False when it falls outside 128..4096; a scale that is not a
// number is outside too.
bool BmpSide(int32_t hundredths, float scale, int32_t* side) {
  const double pixels = static_cast<double>(static_cast<float>(hundredths) * scale) / 100.0;
  if (!(pixels >= kMinBmpSide && pixels < kMaxBmpSide + 1)) return false;
  *side = static_cast<int32_t>(pixels);
  return true;
}

// The file stream a document reads; null for a stream over a host's IStream.
CKLStreamFile* FileOf(const CKLSharedDoc* doc) {
  CKLStream* stream = doc->stream;
  return stream->GetSize == CKLStreamFile::OpGetSize ? static_cast<CKLStreamFile*>(stream) : nullptr;
}

// True when `path` names the file the document reads from.
bool IsOwnFile(const CKLSharedDoc* shared, BSTR path) {
  const CKLStreamFile* file = FileOf(shared);
  return file && KLIsSameFile(file->file, path);
}

// A page is drawn in bands of at most this many bytes of 32-bit surface, a smaller page whole:
// the page-sized surface never exists, and each further band costs a pass over the page content.
constexpr int64_t kBandBytes = int64_t{4} << 20;

// The rows of each band of a page of width x height pixels: the fewest equal bands that fit.
int32_t BandRows(int32_t width, int32_t height) {
  const int64_t bands = (int64_t{4} * width * height + kBandBytes - 1) / kBandBytes;
  return static_cast<int32_t>((height + bands - 1) / bands);
}

// Draws the page with its annotations onto the band device, whose bottom row is row `y` of the
// page. `scale` is in pixels per point; the page matrix turns the page and moves its box to the
// origin first. Failures inside the page leave what was drawn.
void DrawBand(CPDFDoc* doc, CPDFPage* page, CKLFixed scale, int32_t y, CPDFPageDevice* band) {
  CPDFGRenderRGBA target;
  target.SetDevice(&band->device);
  const CKLMatrix matrix{scale, 0, 0, scale, 0, KLWrapShl(-int64_t{y}, 26)};
  int32_t cancel = 0;
  doc->RenderPage(page, &target, matrix, 1, &cancel);
}

// Draws the loaded page band by band from its bottom edge up, through one band surface reused,
// and writes each band's rows over white after the BMP headers; false when a band cannot be
// made or a write fails.
bool WriteBands(CPDFDoc* doc, CPDFPage* page, float scale, int32_t width, int32_t height,
                CKLFile* file) {
  if (!CKLBmp32::SaveBMPHeaders(file, width, height, false)) return false;
  const CKLFixed s = static_cast<int64_t>(scale * 67108864.0f);
  const int32_t rows = BandRows(width, height);
  CPDFKeptSurface kept;
  for (int32_t y = 0; y < height; y += rows) {
    CPDFPageDevice band(width, rows, 0xFFFFFFFFu, &kept);
    if (!band.IsUsable()) return false;
    DrawBand(doc, page, s, y, &band);
    // A band with another after it is cleared as it is written, for the next to draw on.
    const int32_t written = std::min(rows, height - y);
    if (!(y + rows < height ? band.SaveRowsClearing(file, written) : band.SaveRows(file, written))) return false;
  }
  return true;
}

// Writes the page as a bottom-up 32-bit BMP file; false when the file cannot be created or was
// not written whole, and then a regular file begun is removed (a device such as /dev/full stays).
bool WriteBmp(BSTR path, CPDFDoc* doc, int32_t index, float scale, int32_t width, int32_t height) {
  if (!IsFileName(path)) return false;
  CKLFile file;
  // A page drawn again into the file it went to before goes over the file's bytes: truncating
  // first would have the system drop and then take again every block of it.
  file.file = KLOpenToWriteOver(path);
  if (!file.file) return false;
  // The rows go out in large aligned blocks of their own: a stream buffer would split them.
  std::setvbuf(file.file, nullptr, _IONBF, 0);
  const bool regular = KLIsRegularFile(file.file);
  if (regular) KLReserveFile(file.file, CKLBmp32::BMPFileBytes(width, height));
  CPDFPage* page = doc->GetPage(index);
  int32_t cancel = 0;
  doc->LoadPageContent(page, &cancel);
  bool written = WriteBands(doc, page, scale, width, height, &file);
  doc->UnloadPageContent(page);
  doc->ReleasePage(page);
  written = std::fflush(file.file) == 0 && !std::ferror(file.file) && written;
  if (written && regular) written = KLCutFile(file.file, std::ftell(file.file));
  written = std::fclose(file.file) == 0 && written;
  file.file = nullptr;
  if (!written && regular) _wremove(path);
  return written;
}

}  // namespace

HRESULT CKelvoDoc::FinalConstruct() {
  static std::once_flag resourcesReady;
  std::call_once(resourcesReady, [] {
    // The directory in the ANSI code page, as the resource files are opened by ANSI name.
    char dir[4096] = {};
    WideCharToMultiByte(CP_ACP, 0, g_moduleDir, -1, dir, 4092, nullptr, nullptr);
    dir[4092] = 0;
    g_resEnv.SetResourceDir(dir);
  });
  return S_OK;
}

CKelvoDoc* CKelvoDoc::FromInterface(IKelvoDoc* doc) {
  IKelvoDoc* own = nullptr;
  if (!doc || FAILED(doc->QueryInterface(IID_KLKelvoDocObject, reinterpret_cast<void**>(&own))) ||
      !own) {
    return nullptr;
  }
  own->Release();
  return static_cast<CKelvoDoc*>(own);
}

void* CKelvoDoc::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoDoc) || IsEqualIID(riid, IID_KLKelvoDocObject)) {
    return static_cast<IKelvoDoc*>(this);
  }
  return nullptr;
}

KELVO_ERROR CKelvoDoc::OpenOver(CKLStream* stream, BSTR password) {
  CPDFSecHandStd* handler = MakeHandler(password);
  CPDFDoc* doc = handler ? new (std::nothrow) CPDFDoc() : nullptr;
  int32_t code = CPDFDoc::KLERR_BAD_FORMAT;
  if (doc) {
    code = doc->Open(stream, handler, CPDFDoc::kOpenLinearized);
    if (code == CPDFDoc::KLERR_OK) code = doc->LoadCatalog(&g_resEnv);
  }
  CKLSharedDoc* shared = code == CPDFDoc::KLERR_OK ? CKLSharedDoc::Create(doc, stream, handler)
                                                   : nullptr;
  if (!shared) {
    m_writeable = 0;
    delete doc;
    delete stream;
    delete handler;
    return static_cast<KELVO_ERROR>(code == CPDFDoc::KLERR_OK ? CPDFDoc::KLERR_BAD_FORMAT : code);
  }
  // Only a successful open replaces the open document; its other holders keep it.
  Close();
  m_doc = shared;
  m_rightsAllowSave = shared->Permits(KLPERM_MODIFY) || shared->Permits(KLPERM_ANNOTATE) ? 1 : 0;
  return KLERR_OK;
}

namespace {

// The absolute form of a file name; empty when it cannot be had.
std::u16string FullPath(BSTR path) {
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return {};
  std::u16string full(size, u'\0');
  const DWORD length = GetFullPathNameW(path, size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  return full;
}

// Holds the save lock of an open file for the length of a save.
class CKLSaveLock {
 public:
  explicit CKLSaveLock(FILE* file) : file_(file) { error_ = KLLockFile(file_, kSaveLockWaitMs); }
  ~CKLSaveLock() {
    if (error_ == 0) KLUnlockFile(file_);
  }
  CKLSaveLock(const CKLSaveLock&) = delete;
  CKLSaveLock& operator=(const CKLSaveLock&) = delete;
  // 0 when held, else the errno.
  int error() const { return error_; }

 private:
  FILE* file_;
  int error_;
};

}  // namespace

HRESULT CKelvoDoc::OpenPath(BSTR path, BSTR password, KELVO_ERROR* ret) {
  if (!ret) return E_POINTER;
  m_writeable = 1;
  CKLStreamFile* stream = IsFileName(path) ? new (std::nothrow) CKLStreamFile() : nullptr;
  if (stream && !OpenFile(stream, path, u"rb+")) {
    m_writeable = 0;
    if (!OpenFile(stream, path, u"rb")) {
      delete stream;
      stream = nullptr;
    }
  }
  if (!stream) {
    m_writeable = 0;
    *ret = KLERR_BAD_FORMAT;
    return S_OK;
  }
  std::u16string full = FullPath(path);
  // Taken before the file is read: a change made while it is read shows at the first save.
  KLFileStamp stamp;
  KLGetFileStamp(stream->file, &stamp);
  *ret = OpenOver(stream, password);
  if (*ret == KLERR_OK) {
    m_path = std::move(full);
    m_stamp = stamp;
  }
  return S_OK;
}

HRESULT CKelvoDoc::OpenStream(IStream* stream, BSTR password, KELVO_ERROR* ret) {
  if (!ret) return E_POINTER;
  if (!stream) {
    *ret = KLERR_BAD_FORMAT;
    return S_OK;
  }
  m_writeable = 1;
  CKLStreamWin* adapter = new (std::nothrow) CKLStreamWin(stream);
  if (!adapter) {
    m_writeable = 0;
    *ret = KLERR_BAD_FORMAT;
    return S_OK;
  }
  *ret = OpenOver(adapter, password);
  if (*ret == KLERR_OK) m_path.clear();
  return S_OK;
}

HRESULT CKelvoDoc::Close() {
  if (m_doc) {
    m_doc->MarkClosed();
    m_doc->Release();
  }
  m_doc = nullptr;
  return S_OK;
}

float CKelvoDoc::PageSide(LONG pageno, bool width) {
  if (!m_doc) return 0.0f;
  CPDFDoc* doc = m_doc->doc;
  if (pageno < 0 || pageno >= doc->GetPageCount()) return 0.0f;
  const int32_t hundredths = width ? doc->GetPageWidth(pageno) : doc->GetPageHeight(pageno);
  return static_cast<float>(hundredths) * 0.01f;
}

HRESULT CKelvoDoc::GetPageWidth(LONG pageno, FLOAT* ret) {
  if (!ret) return E_POINTER;
  *ret = PageSide(pageno, true);
  return S_OK;
}

HRESULT CKelvoDoc::GetPageHeight(LONG pageno, FLOAT* ret) {
  if (!ret) return E_POINTER;
  *ret = PageSide(pageno, false);
  return S_OK;
}

HRESULT CKelvoDoc::get_PageCount(LONG* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_doc ? m_doc->doc->GetPageCount() : 0;
  return S_OK;
}

HRESULT CKelvoDoc::get_Writeable(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_writeable && m_rightsAllowSave ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CKelvoDoc::GetMeta(BSTR tag, BSTR* ret) {
  if (!ret) return E_POINTER;
  *ret = nullptr;
  if (!m_doc || !tag || tag[0] == 0) return S_OK;
  char key[kMaxTagBytes + 1];
  key[0] = 0;
  if (KLUTF16ToANSI(tag, key, sizeof key) <= 0) return S_OK;
  CPDFStrBSTR text;
  m_doc->doc->GetMeta(key, &text);
  *ret = text.Take();
  return S_OK;
}

HRESULT CKelvoDoc::RenderPage(LONG pageno, BSTR bmp_file, FLOAT scale, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  if (!m_doc) return S_OK;
  CPDFDoc* doc = m_doc->doc;
  int32_t w = 0, h = 0;
  if (!BmpSide(doc->GetPageWidth(pageno), scale, &w)) {
    MessageBoxW(nullptr, u"Width of BMP is not in range [128, 4096]", u"Error", MB_OK);
    return S_OK;
  }
  if (!BmpSide(doc->GetPageHeight(pageno), scale, &h)) {
    MessageBoxW(nullptr, u"Height of BMP is not in range [128, 4096]", u"Error", MB_OK);
    return S_OK;
  }
  // The open document's own file is never overwritten by a picture of it.
  if (IsOwnFile(m_doc, bmp_file)) return S_OK;
  // The page is drawn in bands, each composited over white as it is written.
  if (WriteBmp(bmp_file, doc, pageno, scale, w, h)) *ret = VARIANT_TRUE;
  return S_OK;
}

HRESULT CKelvoDoc::SaveAs(BSTR path, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  const std::u16string reason = WriteCopy(path);
  kl_save::Report(reason.empty() ? nullptr : reason.c_str());
  *ret = reason.empty() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The copy goes into a new file beside the target, which takes the target's place only once it
// is whole and on the disk: a failure, or the process dying, leaves an old target as it was.
std::u16string CKelvoDoc::WriteCopy(BSTR path) {
  if (!m_doc) return kl_save::kNoDocument;
  if (!IsFileName(path)) return kl_save::kBadName;
  if (IsOwnFile(m_doc, path)) return kl_save::kOwnFile;
  // The copy is unencrypted and so lifts every restriction: without the owner password that
  // needs every right.
  if (!m_doc->PermitsAll()) return kl_save::kCopyPermissions;
  CKLFileReplace replace;
  if (const int error = replace.Begin(path, kSaveLockWaitMs)) {
    return replace.FolderRefused() ? kl_save::kFolderReadOnly : kl_save::ReasonOfLock(error);
  }
  CKLStreamFile stream;
  stream.file = replace.File();
  CPDFDoc* doc = m_doc->doc;
  // Another program's change in place that keeps the size and the end block, while the copy
  // reads, still moves the source's times: such a copy would mix two versions of the file.
  CKLStreamFile* source = FileOf(m_doc);
  KLFileStamp before;
  const bool stamped = source && KLGetFileStamp(source->file, &before);
  const bool written = doc->SaveToStream(&stream, nullptr) != 0;
  const int32_t error = stream.lastError;
  stream.file = nullptr;  // the replacement's to close
  if (!written) {
    if (doc->saveFailure == CPDFUpdateGuard::kChanged) return kl_save::kSourceChanged;
    std::u16string problem = kl_save::ReasonOfProblem(doc->store.saveProblem, doc->store.saveProblemObject);
    if (!problem.empty()) return problem;
    return error ? kl_save::ReasonOfErrno(error) : kl_save::kWriteError;
  }
  KLFileStamp after;
  if (stamped && (!KLGetFileStamp(source->file, &after) || !(after == before))) return kl_save::kSourceChanged;
  if (const int committed = replace.Commit()) {
    return committed == ESTALE ? kl_save::kFolderReplaced : kl_save::ReasonOfErrno(committed);
  }
  return {};
}

HRESULT CKelvoDoc::GetPage(LONG pageno, IKelvoPage** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  if (!m_doc) return S_OK;
  // Null outside the document, and for a page whose reference count is at its limit.
  CPDFPage* engine = m_doc->doc->GetPage(pageno);
  if (engine && FAILED(CKelvoPage::Create(m_doc, engine, pageno, page))) m_doc->doc->ReleasePage(engine);
  return S_OK;
}

HRESULT CKelvoDoc::Save(VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  const std::u16string reason = SaveUpdate();
  kl_save::Report(reason.empty() ? nullptr : reason.c_str());
  *ret = reason.empty() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Under the file's save lock, so that two saves of one file never interleave, and only into the
// file that was opened: one replaced under its name since is not written.
std::u16string CKelvoDoc::SaveUpdate() {
  if (!m_doc) return kl_save::kNoDocument;
  if (!m_writeable) return kl_save::kReadOnly;
  CPDFDoc* doc = m_doc->doc;
  const bool encrypted = doc->store.IsEncrypted() && doc->store.secHand;
  // Without the owner password, permissions that forbid changes keep the file as it is; the
  // annotate right alone lets an update of annotation and form edits through.
  if (!m_doc->Permits(KLPERM_MODIFY)) {
    if (!m_doc->Permits(KLPERM_ANNOTATE)) return kl_save::kPermissions;
    CKLCriticalSectionLock held(&doc->lock);
    if (!doc->store.OnlyAnnotateChanges()) return kl_save::kAnnotationsOnly;
  }
  CKLStream* stream = m_doc->stream;
  CKLStreamFile* file = FileOf(m_doc);
  CKLSaveLock lock(file ? file->file : nullptr);
  if (file) {
    if (lock.error()) return kl_save::ReasonOfLock(lock.error());
    if (!KLIsSameFile(file->file, m_path.c_str())) return kl_save::kChanged;
    // Another program's change in place that keeps the size and the end block still moves
    // the file's modification time; a change of its metadata alone leaves its bytes.
    KLFileStamp now;
    if (!KLGetFileStamp(file->file, &now) || !now.SameData(m_stamp)) return kl_save::kChanged;
    file->lastError = 0;
  } else {
    static_cast<CKLStreamWin*>(stream)->lastError = S_OK;
  }
  CPDFEncrypt* encrypt = encrypted ? doc->CreateEncryptor() : nullptr;
  // Plain objects in an encrypted file would be read as garbage.
  if (encrypted && !encrypt) return kl_save::kEncryption;
  const bool saved = doc->Save(encrypt) != 0;
  delete encrypt;
  // What the file holds now, grown or cut back again, is this document's own doing.
  if (file && doc->saveFailure != CPDFUpdateGuard::kChanged) KLGetFileStamp(file->file, &m_stamp);
  if (saved) return {};
  if (doc->saveFailure == CPDFUpdateGuard::kChanged) return kl_save::kChanged;
  std::u16string problem = kl_save::ReasonOfProblem(doc->store.saveProblem, doc->store.saveProblemObject);
  if (!problem.empty()) return problem;
  if (file) return file->lastError ? kl_save::ReasonOfErrno(file->lastError) : kl_save::kWriteError;
  const HRESULT hr = static_cast<CKLStreamWin*>(stream)->lastError;
  return FAILED(hr) ? kl_save::ReasonOfHResult(hr) : kl_save::kWriteError;
}
