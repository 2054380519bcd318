#include "host/view_command.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/viewer_callback.h"
#include "com/page_index.h"
#include "host/host_doc.h"
#include "host/view_annot.h"
#include "platform/ax_host.h"
#include "platform/clipboard.h"
#include "platform/com_activation.h"
#include "platform/kernel.h"
#include "platform/oleauto.h"
#include "platform/user.h"

namespace {

constexpr int kExitCannotRun = 3;  // like a page the document does not have; also a refused command
constexpr int kExitNotWritten = 5;
constexpr int kExitNoAnswer = 6;
constexpr LONG kPageGap = 4;
// How long one wait for the control may last: far beyond what any page takes to render, also
// under the sanitizers, so only a control that no longer answers reaches it.
constexpr DWORD kDefaultWaitMs = 300000;

// The limit of each wait in milliseconds: KELVO_VIEW_WAIT_MS when it holds a number, else the
// default.
DWORD WaitLimitMs() {
  const char* text = std::getenv("KELVO_VIEW_WAIT_MS");
  if (!text || !*text) return kDefaultWaitMs;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == 0 && value < INFINITE ? static_cast<DWORD>(value) : kDefaultWaitMs;
}

enum : DISPID {
  kDispFound = 1,
  kDispPageChanged = 2,
  kDispZoomChanged = 3,
  kDispGotoPage = 4,
  kDispOpenUri = 5,
  kDispAnnotClicked = 6,
};

class ViewSession {
 public:
  ViewSession(IKelvoDoc* doc, int width, int height)
      : doc_(doc), pointer_{width / 2, height / 2}, width_(width), height_(height) {}
  ~ViewSession() { Close(); }
  ViewSession(const ViewSession&) = delete;
  ViewSession& operator=(const ViewSession&) = delete;

  // Sites the control and opens the document in it; 0 or the exit code.
  int Open();
  // Runs one step and waits for the control; 0 or the exit code that ends the session.
  int Run(const ViewStep& step);

 private:
  void OnEvent(DISPID id, const std::vector<VARIANT>& args);
  void KeepAnnot(const std::vector<VARIANT>& args);
  // Runs the messages queued, then until the control answers that no tile in the view is
  // still rendering: the view is complete. False when the wait's limit passed first.
  bool Settle();
  // Runs messages until an OnPDFFound beyond the first `before` has come: a search that started
  // always ends with one. False when the wait's limit passed first.
  bool AwaitFound(int before);
  // Waits up to the rest of the limit from `start` for the next message; false once it passed.
  bool WaitForMessage(DWORD start);
  // The exit code of a wait whose limit passed, with its message.
  int NoAnswer();
  // Injects the mouse message and settles; false when the control did not answer in time.
  bool Mouse(UINT message, int x, int y);
  int Copy();
  int Annot(const ViewStep& step);
  int Shot(const char* path);
  void Close();

  IKelvoDoc* doc_;
  CKLAxHost host_;
  IKelvoViewer* viewer_ = nullptr;
  IKelvoAnnot* annot_ = nullptr;  // the annotation last clicked
  const DWORD waitLimitMs_ = WaitLimitMs();
  int found_ = 0;                 // OnPDFFound events so far
  bool copied_ = false;           // the clipboard holds a copy of ours
  POINT pointer_;
  int width_, height_;
};

int ViewSession::Open() {
  HRESULT hr = host_.Create(CLSID_KelvoViewer, width_, height_);
  if (SUCCEEDED(hr)) {
    hr = host_.Control()->QueryInterface(IID_IKelvoViewer, reinterpret_cast<void**>(&viewer_));
  }
  if (SUCCEEDED(hr)) {
    hr = host_.AdviseEvents(DIID__IKelvoViewerEvents,
                            [this](DISPID id, const std::vector<VARIANT>& args) { OnEvent(id, args); });
  }
  if (FAILED(hr) || !viewer_) {
    std::fprintf(stderr, "kelvo-host: the viewer control cannot be created (error 0x%08X).\n",
                 static_cast<unsigned>(hr));
    return kExitNoServer;
  }
  // Keys go to the control, as after a user clicked into it.
  SetFocus(host_.ControlWindow());
  VARIANT_BOOL opened = VARIANT_FALSE;
  hr = viewer_->PDFOpen(doc_, KLVM_CONTINOUS, kPageGap, &opened);
  if (FAILED(hr) || !opened) {
    std::fprintf(stderr, "kelvo-host: the viewer control cannot show the document (error 0x%08X).\n",
                 static_cast<unsigned>(hr));
    return kExitNoServer;
  }
  return Settle() ? 0 : NoAnswer();
}

bool ViewSession::Settle() {
  const DWORD start = GetTickCount();
  host_.PumpMessages();
  HWND control = host_.ControlWindow();
  // Each tile still rendering posts its notification when it is done; a message is therefore
  // always on its way while the control answers more than 0. Only the tiles in the view are
  // waited for: those rendered ahead around it never show in a shot.
  while (control && SendMessageW(control, WM_KLV_PENDING, 1, 0) != 0) {
    if (!WaitForMessage(start)) return false;
    host_.PumpMessages();
  }
  return true;
}

bool ViewSession::AwaitFound(int before) {
  const DWORD start = GetTickCount();
  for (;;) {
    host_.PumpMessages();
    if (found_ != before) return true;
    if (!WaitForMessage(start)) return false;
  }
}

bool ViewSession::WaitForMessage(DWORD start) {
  const DWORD spent = GetTickCount() - start;
  if (spent >= waitLimitMs_) return false;
  KLWaitForMessage(waitLimitMs_ - spent);
  return true;
}

int ViewSession::NoAnswer() {
  std::fflush(stdout);
  std::fprintf(stderr, "kelvo-host: view: the viewer control did not answer within %u ms.\n",
               static_cast<unsigned>(waitLimitMs_));
  return kExitNoAnswer;
}

void ViewSession::OnEvent(DISPID id, const std::vector<VARIANT>& args) {
  auto is = [&args](size_t i, VARTYPE type) { return i < args.size() && args[i].vt == type; };
  if (id == kDispFound && args.size() == 1 && is(0, VT_BOOL)) {
    std::printf("OnPDFFound %d\n", static_cast<int>(args[0].boolVal));
    ++found_;
  } else if (id == kDispPageChanged && args.size() == 1 && is(0, VT_I4)) {
    std::printf("OnPDFPageChanged %d\n", static_cast<int>(args[0].lVal));
  } else if (id == kDispZoomChanged && args.size() == 1 && is(0, VT_R4)) {
    std::printf("OnPDFZoomChanged %g\n", static_cast<double>(args[0].fltVal));
  } else if (id == kDispGotoPage && args.size() == 2 && is(0, VT_I4) && is(1, VT_R4)) {
    std::printf("OnPDFGotoPage %d %g\n", static_cast<int>(args[0].lVal),
                static_cast<double>(args[1].fltVal));
  } else if (id == kDispOpenUri && args.size() == 1 && is(0, VT_BSTR)) {
    const BSTR uri = args[0].bstrVal;
    std::printf("OnPDFOpenUri %s\n", OneLineUtf8(uri, uri ? SysStringLen(uri) : 0).c_str());
  } else if (id == kDispAnnotClicked) {
    KeepAnnot(args);
  } else {
    std::printf("event %d\n", static_cast<int>(id));
  }
  std::fflush(stdout);
}

// The container keeps the clicked annotation for `annot`; the control lets it go after the
// event. The page comes as a KelvoPage, whose index our own interface tells.
void ViewSession::KeepAnnot(const std::vector<VARIANT>& args) {
  IKelvoAnnot* annot = nullptr;
  LONG page = -1;
  for (const VARIANT& arg : args) {
    if (arg.vt != VT_DISPATCH || !arg.pdispVal) continue;
    IKLPageIndex* index = nullptr;
    if (SUCCEEDED(arg.pdispVal->QueryInterface(IID_IKLPageIndex, reinterpret_cast<void**>(&index)))) {
      index->GetPageIndex(&page);
      index->Release();
    } else if (!annot &&
               FAILED(arg.pdispVal->QueryInterface(IID_IKelvoAnnot, reinterpret_cast<void**>(&annot)))) {
      annot = nullptr;
    }
  }
  LONG type = -1;
  if (annot) annot->get_Type(&type);
  std::printf("OnPDFAnnotClicked %d %d\n", static_cast<int>(page), static_cast<int>(type));
  if (annot_) annot_->Release();
  annot_ = annot;
}

bool ViewSession::Mouse(UINT message, int x, int y) {
  pointer_ = {x, y};
  KLInjectMouse(host_.Window(), message, x, y);
  return Settle();
}

int ViewSession::Run(const ViewStep& step) {
  VARIANT_BOOL ok = VARIANT_TRUE;
  const char* refused = nullptr;
  bool answered = true;
  switch (step.op) {
    case ViewOp::kMode:
      viewer_->put_PDFViewMode(static_cast<KELVO_VIEWMODE>(step.number));
      break;
    case ViewOp::kScale:
      if (step.hasValue) {
        viewer_->put_PDFScale(static_cast<FLOAT>(step.real));
      } else {
        FLOAT scale = 0;
        viewer_->get_PDFScale(&scale);
        std::printf("scale %g\n", static_cast<double>(scale));
      }
      break;
    case ViewOp::kJump:
      viewer_->PDFJump(static_cast<LONG>(step.number), static_cast<FLOAT>(step.real), &ok);
      refused = "jump";
      break;
    case ViewOp::kTool:
      viewer_->put_PDFTool(static_cast<KELVO_TOOL>(step.number));
      break;
    case ViewOp::kPress: answered = Mouse(WM_LBUTTONDOWN, step.x, step.y); break;
    case ViewOp::kDrag: answered = Mouse(WM_MOUSEMOVE, step.x, step.y); break;
    case ViewOp::kRelease: answered = Mouse(WM_LBUTTONUP, step.x, step.y); break;
    case ViewOp::kClick:
      answered = Mouse(WM_LBUTTONDOWN, step.x, step.y) && Mouse(WM_LBUTTONUP, step.x, step.y);
      break;
    case ViewOp::kWheel: {
      const bool ctrl = (step.flags & kWheelCtrl) != 0;
      if (ctrl) KLInjectKey(VK_CONTROL, true);
      KLInjectWheel(host_.Window(), pointer_.x, pointer_.y, static_cast<int>(step.number));
      if (ctrl) KLInjectKey(VK_CONTROL, false);
      break;
    }
    case ViewOp::kKey:
      KLInjectKey(static_cast<UINT>(step.number), true);
      answered = Settle();
      KLInjectKey(static_cast<UINT>(step.number), false);
      break;
    case ViewOp::kView:
      viewer_->PDFChangeView(static_cast<KELVO_VIEWOP>(step.number));
      break;
    case ViewOp::kSearch: {
      const std::u16string text = Utf8ToUtf16(step.text.c_str());
      BSTR pattern = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      const int before = found_;
      viewer_->PDFSearch(pattern, (step.flags & kSearchCase) ? VARIANT_TRUE : VARIANT_FALSE,
                         (step.flags & kSearchWord) ? VARIANT_TRUE : VARIANT_FALSE,
                         (step.flags & kSearchBack) ? SEARCH_UP : SEARCH_DOWN, &ok);
      SysFreeString(pattern);
      if (ok) answered = AwaitFound(before);
      refused = "search";
      break;
    }
    case ViewOp::kCopy: return Copy();
    case ViewOp::kAnnot: return Annot(step);
    case ViewOp::kSave:
      ok = VARIANT_FALSE;
      doc_->Save(&ok);
      if (!ok) {
        std::fprintf(stderr, "kelvo-host: view: save: the document was not saved%s.\n",
                     FailureReason().c_str());
        return kExitNotWritten;
      }
      break;
    case ViewOp::kShot: return Shot(step.text.c_str());
  }
  if (!ok && refused) {
    std::printf("%s refused\n", refused);
    return kExitCannotRun;
  }
  return answered && Settle() ? 0 : NoAnswer();
}

int ViewSession::Copy() {
  VARIANT_BOOL copied = VARIANT_FALSE;
  viewer_->PDFCopyText(&copied);
  copied_ = copied_ || copied;
  if (!Settle()) return NoAnswer();
  std::u16string text;
  if (!copied || !KLClipboardText(&text)) {
    std::printf("copy refused\n");
    return kExitCannotRun;
  }
  const std::string bytes = KLUtf16ToUtf8(text.c_str());
  std::printf("%s\n", bytes.c_str());
  return 0;
}

int ViewSession::Annot(const ViewStep& step) {
  if (!annot_) {
    std::fprintf(stderr, "kelvo-host: view: annot: no annotation has been clicked.\n");
    return kExitCannotRun;
  }
  const ViewAnnotProperty& property = *FindAnnotProperty(step.text.c_str());
  if (step.hasValue) {
    // A put answers S_OK whether or not the annotation took the value (a check box has no
    // border colour, a document may forbid changes): the value read back tells.
    WriteAnnotProperty(annot_, property, step.value.c_str());
    std::string now;
    const std::string wanted = PrintedAnnotValue(property, step.value.c_str());
    if (!ReadAnnotProperty(annot_, property, &now) || now != wanted) {
      std::fprintf(stderr, "kelvo-host: view: annot: %s did not change to %s; it is %s%s.\n", property.name,
                   wanted.c_str(), now.c_str(), FailureReason().c_str());
      return kExitCannotRun;
    }
  } else {
    std::string value;
    ReadAnnotProperty(annot_, property, &value);
    std::printf("annot %s %s\n", property.name, value.c_str());
  }
  return Settle() ? 0 : NoAnswer();
}

int ViewSession::Shot(const char* path) {
  if (!Settle()) return NoAnswer();
  if (!KLSaveWindowPng(host_.Window(), path)) {
    std::fprintf(stderr, "kelvo-host: view: shot: %s could not be written.\n", path);
    return kExitNotWritten;
  }
  std::printf("Shot: %d x %d pixels written to %s\n", width_, height_, path);
  return 0;
}

void ViewSession::Close() {
  // The annotation points into a page the control's tiles hold: it goes first.
  if (annot_) annot_->Release();
  annot_ = nullptr;
  if (viewer_) {
    viewer_->PDFClose();
    viewer_->Release();
    viewer_ = nullptr;
  }
  host_.TearDown();
  // The headless clipboard ends with this process: what a copy left there is freed first.
  if (copied_ && OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
}

}  // namespace

int ViewCommand(const char* file, const char* password, int width, int height,
                const std::vector<ViewStep>& steps) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = OpenDocument(doc, file, password);
  if (rc == 0) {
    {
      ViewSession session(doc, width, height);
      rc = session.Open();
      for (size_t i = 0; rc == 0 && i < steps.size(); ++i) rc = session.Run(steps[i]);
      std::fflush(stdout);
    }
    // The control has let the document go.
    doc->Close();
  }
  doc->Release();
  return rc;
}
