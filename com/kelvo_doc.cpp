#include "com/kelvo_doc.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "com/kelvo_module.h"
#include "com/kelvo_page.h"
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

// Renders the page with its annotations onto the page device (white, the page's size at
// `scale`). The page's bottom edge lands on row 0. The page reference and the content lock are
// given back before it returns; failures inside the page leave what was drawn.
void RenderInto(CPDFDoc* doc, int32_t index, float scale, CPDFPageDevice* pageDevice) {
  CPDFGRenderRGBA target;
  target.SetDevice(&pageDevice->device);
  CPDFPage* page = doc->GetPage(index);
  if (!page) return;
  int32_t cancel = 0;
  doc->LoadPageContent(page, &cancel);
  // Pixels per point; the page matrix turns the page and moves its box to the origin first.
  const CKLFixed s = static_cast<int64_t>(scale * 67108864.0f);
  const CKLMatrix matrix{s, 0, 0, s, 0, 0};
  doc->RenderPage(page, &target, matrix, 1, &cancel);
  doc->UnloadPageContent(page);
  doc->ReleasePage(page);
}

// True when `path` names the file the document reads from (a stream over a host's IStream has
// no file).
bool IsOwnFile(const CKLSharedDoc* shared, BSTR path) {
  CKLStream* stream = shared->stream;
  if (stream->GetSize != CKLStreamFile::OpGetSize) return false;
  return KLIsSameFile(static_cast<CKLStreamFile*>(stream)->file, path);
}

// Writes the page as a bottom-up 32-bit BMP file; false when the file cannot be created or
// was not written whole.
bool WriteBmp(BSTR path, const CPDFPageDevice& page) {
  if (!IsFileName(path)) return false;
  CKLFile file;
  file.file = _wfopen(path, u"wb+");
  if (!file.file) return false;
  const bool written = page.SaveBMP(&file);
  const bool closed = std::fclose(file.file) == 0;
  file.file = nullptr;
  return written && closed;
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
  return KLERR_OK;
}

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
  *ret = OpenOver(stream, password);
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
  *pVal = m_writeable ? VARIANT_TRUE : VARIANT_FALSE;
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
  // The page is drawn on the device's surface alone and composited over white as it is written.
  CPDFPageDevice page(w, h, 0xFFFFFFFFu);
  if (!page.IsUsable()) return S_OK;
  RenderInto(doc, pageno, scale, &page);
  if (WriteBmp(bmp_file, page)) *ret = VARIANT_TRUE;
  return S_OK;
}

HRESULT CKelvoDoc::SaveAs(BSTR path, VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  if (!m_doc || !IsFileName(path) || IsOwnFile(m_doc, path)) return S_OK;
  CPDFDoc* doc = m_doc->doc;
  // The copy is unencrypted: without the owner password that needs the right to change.
  if (!m_doc->Permits(KLPERM_MODIFY)) return S_OK;
  CKLStreamFile stream;
  if (!OpenFile(&stream, path, u"wb+")) return S_OK;
  const bool written = doc->SaveToStream(&stream, nullptr) != 0;
  const bool closed = std::fclose(stream.file) == 0;
  stream.file = nullptr;
  stream.CloseFile();
  // A copy cut short would pass for the document: it is removed.
  if (!written || !closed) {
    _wremove(path);
    return S_OK;
  }
  *ret = VARIANT_TRUE;
  return S_OK;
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
  *ret = VARIANT_FALSE;
  if (!m_writeable || !m_doc) return S_OK;
  CPDFDoc* doc = m_doc->doc;
  const bool encrypted = doc->store.IsEncrypted() && doc->store.secHand;
  // Without the owner password, permissions that forbid changes keep the file as it is.
  if (!m_doc->Permits(KLPERM_MODIFY)) return S_OK;
  CPDFEncrypt* encrypt = encrypted ? doc->CreateEncryptor() : nullptr;
  // Plain objects in an encrypted file would be read as garbage.
  if (encrypted && !encrypt) return S_OK;
  if (doc->Save(encrypt)) *ret = VARIANT_TRUE;
  delete encrypt;
  return S_OK;
}
