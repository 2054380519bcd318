// The standard Global Interface Table: one table per process in which any thread may register
// an interface pointer under a cookie and any thread may take it out again. Without apartments
// every thread gets the registered object itself, queried for the interface it asks for.
// Created with CoCreateInstance(CLSID_StdGlobalInterfaceTable, ...), which needs no registry.
#pragma once

#include "platform/com_interfaces.h"

inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {
    0x00000323, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IGlobalInterfaceTable = {
    0x00000146, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IGlobalInterfaceTable : public IUnknown {
  // Keeps `unknown` (queried for `riid`, so E_NOINTERFACE when it lacks it) with one reference
  // until revoked; the cookie is nonzero and not used by any other registered entry.
  // E_INVALIDARG for a null object or cookie pointer.
  virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* unknown, REFIID riid,
                                                              DWORD* cookie) = 0;
  // Drops the entry and its reference; E_INVALIDARG for a cookie not registered.
  virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  // The registered object queried for `riid`, with a reference for the caller; E_INVALIDARG
  // for a cookie not registered or a null out pointer.
  virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD cookie, REFIID riid,
                                                           void** ppv) = 0;
};

// The process's table queried for `riid`: what CoCreateInstance hands out for
// CLSID_StdGlobalInterfaceTable. The table lives until the process ends.
HRESULT KLGetGlobalInterfaceTable(REFIID riid, void** ppv);
