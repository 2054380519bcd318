// A headless container for one ActiveX control: a top-level window whose client area the
// control fills, the client, in-place and control sites, a frame, event sinks, and a message
// loop that offers keys to the control first. Hosts and tests use it as a container
// application would.
//
// The sites are COM objects of their own: a control that keeps a site after the host has gone
// gets answers from a site with no window instead of freed memory.
#pragma once

#include <functional>
#include <vector>

#include "platform/ole_interfaces.h"

class CKLAxSite;

// An event: its DISPID and its arguments in the order the event declares them.
using KLAxEventFn = std::function<void(DISPID id, const std::vector<VARIANT>& args)>;
// The site's IOleControlSite::TranslateAccelerator: S_OK when the container took the key.
using KLAxAcceleratorFn = std::function<HRESULT(MSG* message, DWORD modifiers)>;

class CKLAxHost {
 public:
  CKLAxHost() = default;
  ~CKLAxHost() { TearDown(); }
  CKLAxHost(const CKLAxHost&) = delete;
  CKLAxHost& operator=(const CKLAxHost&) = delete;

  // Makes the window (client area width x height) and the control of `clsid`, created through
  // the registry (CoCreateInstance), sited and UI active over the whole client area.
  HRESULT Create(REFCLSID clsid, int width, int height);
  // The same with a control the caller made; the host holds its own reference.
  HRESULT Attach(IUnknown* control, int width, int height);
  // Connects `onEvent` to the control's connection point for the dispinterface `eventIid`.
  HRESULT AdviseEvents(REFIID eventIid, KLAxEventFn onEvent);
  // What the site answers when the control passes a key on; without one it takes none.
  void SetAcceleratorHandler(KLAxAcceleratorFn handler);

  // Offers a keyboard message for the control's windows to the UI-active object's
  // TranslateAccelerator; true when it took the message (it must then not be dispatched).
  bool PreTranslateMessage(MSG* message);
  // Runs the messages the thread has now (WM_QUIT stays queued); returns how many ran.
  int PumpMessages();
  // Runs messages until WM_QUIT and returns its exit code.
  int Run();

  // Unadvises the sinks, closes the control without saving, takes the site from it, releases
  // it and destroys the window. Nothing happens the second time; the destructor calls it.
  void TearDown();

  HWND Window() const;
  HWND ControlWindow() const;
  // The control's IUnknown (no reference added); null before Create and after TearDown.
  IUnknown* Control() const;
  // The focus state the control last told its site (IOleControlSite::OnFocus).
  bool ControlReportsFocus() const;

 private:
  CKLAxSite* site_ = nullptr;
};
