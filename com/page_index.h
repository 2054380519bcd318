// KelvoPage objects answer one interface of ours outside the type library: the index of the
// page they hold. IKelvoPage itself has no members, and a host of ours that is handed a page in
// an event (the viewer's OnPDFAnnotClicked) asks for it to tell which page that is.
#pragma once

#include "platform/com_interfaces.h"

inline constexpr IID IID_IKLPageIndex = {
    0x9A904A9C, 0x072E, 0x4B0C, {0xB2, 0x04, 0xED, 0xC1, 0x69, 0x44, 0xCA, 0x73}};

struct IKLPageIndex : public IUnknown {
  // The page's index from 0.
  virtual HRESULT STDMETHODCALLTYPE GetPageIndex(LONG* index) = 0;
};
