/*
 * Fills a new error record, then queries its reading interface and makes that the thread's current
 * error.
 */
#include "com/error_object.h"

#include "platform/error_info.h"

void KLReportError(REFIID iid, const char16_t* source, const char16_t* reason) {
  if (!reason) {
    SetErrorInfo(0, nullptr);
    return;
  }
  ICreateErrorInfo* created = nullptr;
  if (FAILED(CreateErrorInfo(&created))) return;
  created->SetGUID(iid);
  created->SetSource(const_cast<LPOLESTR>(source));
  created->SetDescription(const_cast<LPOLESTR>(reason));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    // SetErrorInfo takes its own reference, so this one is given back.
    info->Release();
  }
  created->Release();
}
