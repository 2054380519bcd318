// KelvoDoc: the document object through which a host reaches the engine. Apartment-threaded,
// plain reference count, creatable and aggregatable.
#pragma once

#include <cstdint>
#include <string>

#include "com/kelvo_idl.h"
#include "platform/atl_object.h"
#include "platform/file_update.h"

class CKLSharedDoc;
class CKLStream;
class CPDFResEnv;

// The process-wide resource environment; every document gets its copy when it loads its
// catalog.
extern CPDFResEnv g_resEnv;

// Answered only by KelvoDoc objects, with their IKelvoDoc: a control given an IKelvoDoc tells one
// of ours from a host's own implementation before it reaches inside.
extern const IID IID_KLKelvoDocObject;

class CKelvoDoc : public CComObjectRootEx<CComSingleThreadModel>,
                  public IDispatchImpl<IKelvoDoc, &IID_IKelvoDoc, &LIBID_KelvoLib, 1, 0> {
 public:
  // The document object behind `doc`, or null when `doc` is not one of ours.
  static CKelvoDoc* FromInterface(IKelvoDoc* doc);

  void* KLFindInterface(REFIID riid);
  // The first document of the process sets up the resource environment from the module's
  // directory; later ones find it ready.
  HRESULT FinalConstruct();
  // The last release closes the document.
  void FinalRelease() { Close(); }

  HRESULT STDMETHODCALLTYPE OpenPath(BSTR path, BSTR password, KELVO_ERROR* ret) override;
  HRESULT STDMETHODCALLTYPE OpenStream(IStream* stream, BSTR password, KELVO_ERROR* ret) override;
  HRESULT STDMETHODCALLTYPE SaveAs(BSTR path, VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE GetPageWidth(LONG pageno, FLOAT* ret) override;
  HRESULT STDMETHODCALLTYPE GetPageHeight(LONG pageno, FLOAT* ret) override;
  HRESULT STDMETHODCALLTYPE get_PageCount(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Writeable(VARIANT_BOOL* pVal) override;
  HRESULT STDMETHODCALLTYPE RenderPage(LONG pageno, BSTR bmp_file, FLOAT scale,
                                       VARIANT_BOOL* ret) override;
  HRESULT STDMETHODCALLTYPE GetMeta(BSTR tag, BSTR* ret) override;
  HRESULT STDMETHODCALLTYPE GetPage(LONG pageno, IKelvoPage** page) override;
  HRESULT STDMETHODCALLTYPE Save(VARIANT_BOOL* ret) override;

  // The open document, null when none; whoever keeps it takes a reference of its own.
  CKLSharedDoc* SharedDoc() const { return m_doc; }

 private:
  // Opens the document over `stream` (taken over: destroyed on failure) with the password.
  KELVO_ERROR OpenOver(CKLStream* stream, BSTR password);
  // Page size in points from the engine's hundredths; 0 for no document or no such page.
  float PageSide(LONG pageno, bool width);
  // Save and SaveAs: empty when saved, else why not (com/save_failure.h).
  std::u16string SaveUpdate();
  std::u16string WriteCopy(BSTR path);

  // The open document and what it reads through, with this object's reference; null when none
  // is open. Another object that works on the document takes a reference of its own, so Close
  // only lets go of this one.
  CKLSharedDoc* m_doc = nullptr;
  // 1 when the document may be saved back into its source. An open sets it, a failed open
  // clears it and Close leaves it.
  int32_t m_writeable = 0;
  // 0 when the document's permissions, without the owner password, allow no update: neither the
  // right to change it nor the right to annotate (which lets annotation and form edits through).
  // Writeable answers whether a Save can succeed, so it needs both. Set by a successful open.
  int32_t m_rightsAllowSave = 0;
  // The open file's absolute name, by which a save finds whether it is still the file opened;
  // empty for a document opened from a host's stream.
  std::u16string m_path;
  // The open file's size and times as the open or this document's last save left them.
  KLFileStamp m_stamp;
};
