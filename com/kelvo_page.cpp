#include "com/kelvo_page.h"

void* CKelvoPage::KLFindInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
      IsEqualIID(riid, IID_IKelvoPage)) {
    return static_cast<IKelvoPage*>(this);
  }
  return nullptr;
}
