// kelvo-host: a small host application. It reaches the server only as any host does: it
// registers Kelvo.so (found beside itself) by calling the module's own registration entries, and
// creates KelvoDoc through the registry to print what a document holds or render one of its
// pages, and sites the outline and viewer controls in a headless window to drive them.
//
//   kelvo-host register [--user]      register the server (for the current user with --user)
//   kelvo-host unregister [--user]    remove that registration
//   kelvo-host info FILE [--password PW]
//   kelvo-host render FILE OUT.bmp [--page N] [--scale S] [--password PW]
//   kelvo-host save FILE [--password PW]
//   kelvo-host saveas FILE OUT [--password PW]
//   kelvo-host page FILE N [--password PW]
//   kelvo-host outline FILE [--password PW] [--pick PATH]...
//   kelvo-host view FILE [--password PW] [--size WxH] COMMAND...
//   kelvo-host --help, kelvo-host COMMAND --help: the usage, exit code 0
//
// Exit codes: 0 done; a document that does not open gives its code in every command, 1
// unreadable or not a PDF, 2 password refused, 3 an encryption the server cannot read, 4 no pages
// (also one that opens without any);
// render gives 3 for a page outside the
// document or a page whose size at the scale is outside 128..4096 pixels, and 5 when rendering or
// writing the BMP failed. save appends an update of what the open itself changes (ModDate, an
// identifier) to FILE, saveas writes a complete unencrypted copy to OUT; both give 5 when the
// document refused to save, with the reason the server gave. page gets page N (1-based) as a page object and lets it go again; a
// page outside the document gives 3. outline prints the tree of a KelvoOutline control, then
// picks each PATH (2.1: the first child of the second top-level item) with the keyboard and
// prints the events; a PATH the tree does not have gives 3. view shows FILE in a KelvoViewer of
// WxH pixels (1024x768), runs the commands (view_script.h) and prints each event and answer;
// `annot` before any annotation was clicked, a command the control refused and a change of a
// property that does not read back as set give 3 (the commands after it do not run), a save
// refused or a shot not written 5, a
// control that does not answer within the wait's limit 6 (view_command.cpp). 64
// is a wrong command line (a wrong script too), 69 a server that cannot be loaded or created.
#include <dlfcn.h>
#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/kelvo_idl.h"
#include "platform/codepage.h"
#include "platform/com_activation.h"
#include "platform/error_info.h"
#include "platform/file_open.h"
#include "platform/kernel.h"
#include "platform/number_format.h"
#include "host/host_doc.h"
#include "host/outline_command.h"
#include "host/view_command.h"
#include "host/view_script.h"

namespace {

constexpr int kExitRenderFailed = 5;
constexpr int kExitSaveFailed = 5;

// Sides of a rendered page, in pixels, as RenderPage takes them.
constexpr int32_t kMinBmpSide = 128;
constexpr int32_t kMaxBmpSide = 4096;

const char kUsage[] =
    "usage: kelvo-host register [--user]\n"
    "       kelvo-host unregister [--user]\n"
    "       kelvo-host info FILE [--password PW]\n"
    "       kelvo-host render FILE OUT.bmp [--page N] [--scale S] [--password PW]\n"
    "       kelvo-host save FILE [--password PW]\n"
    "       kelvo-host saveas FILE OUT [--password PW]\n"
    "       kelvo-host page FILE N [--password PW]\n"
    "       kelvo-host outline FILE [--password PW] [--pick PATH]...\n"
    "       kelvo-host view FILE [--password PW] [--size WxH] COMMAND...\n"
    "  view commands: mode continuous|dual, scale [Z], jump PAGE TOP, tool drag|select,\n"
    "    press X Y, drag X Y, release X Y, click X Y, wheel DELTA [ctrl], key NAME, view OP,\n"
    "    search TEXT [case] [word] [back], copy, annot PROPERTY [VALUE], save, shot OUT.png\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// A file name as the system handed it (bytes, usually UTF-8) in the UTF-16 the server takes;
// bytes that are not UTF-8 travel as escapes that the platform's file opening turns back.
std::u16string FromFileName(const char* name) {
  std::u16string out(std::strlen(name) + 1, u'\0');
  out.resize(static_cast<size_t>(KLNameToUtf16(name, out.data(), static_cast<int>(out.size()))));
  return out;
}

// Prints "tag: value" with the value in UTF-8 and its line breaks and other control characters
// as spaces, so that every entry stays on its line. The value is the host's own: it is cleaned
// in place and written in pieces, as an Info string may be hundreds of megabytes.
void PrintLine(const char16_t* tag, BSTR value) {
  std::printf("%s: ", KLUtf16ToUtf8(tag).c_str());
  const size_t n = SysStringLen(value);
  for (size_t i = 0; i < n && value[i] != 0; ++i) {
    if (value[i] < 0x20 || value[i] == 0x7F) value[i] = u' ';
  }
  constexpr size_t kPiece = 1 << 16;
  std::string bytes;
  for (size_t at = 0; at < n && value[at] != 0;) {
    size_t end = at;
    while (end < n && end - at < kPiece && value[end] != 0) ++end;
    // A surrogate pair is never cut between two pieces.
    if (end < n && end - at == kPiece && value[end - 1] >= 0xD800 && value[end - 1] <= 0xDBFF) --end;
    const int units = static_cast<int>(end - at);
    const int size = WideCharToMultiByte(CP_UTF8, 0, value + at, units, nullptr, 0, nullptr, nullptr);
    bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, value + at, units, bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    at = end;
  }
  std::fputc('\n', stdout);
}

// Points with at most two decimals and no trailing zeros, the way pdfinfo prints page sizes.
std::string FormatPoints(float value) {
  const long long hundredths = std::llround(static_cast<double>(value) * 100.0);
  const bool negative = hundredths < 0;
  const unsigned long long a = static_cast<unsigned long long>(negative ? -hundredths : hundredths);
  std::string out = negative ? "-" : "";
  out += std::to_string(a / 100);
  const unsigned frac = static_cast<unsigned>(a % 100);
  if (frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
  }
  return out;
}

// The module Kelvo.so in this program's own directory.
std::u16string ModuleBesideProgram() {
  std::vector<WCHAR> path(4096);
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  std::u16string dir(path.data(), n);
  size_t slash = dir.rfind(u'/');
  dir.resize(slash == std::u16string::npos ? 0 : slash + 1);
  return dir + u"Kelvo.so";
}

// Loads the module as the platform's loader does and runs its registration entry, as a
// registration tool does on Windows.
int Register(bool install, bool perUser) {
  const std::u16string module = ModuleBesideProgram();
  const std::string modulePath = KLUtf16ToUtf8(module.c_str());
  if (module.empty() || !CoLoadLibrary(module.c_str(), TRUE)) {
    std::fprintf(stderr, "kelvo-host: cannot load the server module %s.\n", modulePath.c_str());
    return kExitNoServer;
  }
  void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  HRESULT hr = E_FAIL;
  if (handle) {
    if (perUser) {
      auto entry = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(BOOL, LPCWSTR)>(
          dlsym(handle, "DllInstall"));
      if (entry) hr = entry(install ? TRUE : FALSE, u"user");
    } else {
      auto entry = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
          dlsym(handle, install ? "DllRegisterServer" : "DllUnregisterServer"));
      if (entry) hr = entry();
    }
    dlclose(handle);
  }
  const char* scope = perUser ? "for the current user" : "for all users";
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelvo-host: %s %s failed (error 0x%08X).\n",
                 install ? "registering the server" : "removing the server's registration", scope,
                 static_cast<unsigned>(hr));
    return kExitNoServer;
  }
  std::printf("%s %s %s.\n", install ? "Registered" : "Unregistered", modulePath.c_str(), scope);
  return 0;
}

// Overwrites text that held a password.
void Wipe(char16_t* text, size_t units) {
  volatile char16_t* v = text;
  while (units-- > 0) *v++ = 0;
}

// Owns a BSTR for the length of a call; a secret one is wiped before it is freed.
class Bstr {
 public:
  explicit Bstr(BSTR text, bool secret = false) : text_(text), secret_(secret) {}
  ~Bstr() {
    if (secret_ && text_) Wipe(text_, SysStringLen(text_));
    SysFreeString(text_);
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
  bool secret_;
};

int PrintInfo(IKelvoDoc* doc, const char* file, const char* password) {
  if (int rc = OpenDocument(doc, file, password)) return rc;
  LONG pages = 0;
  doc->get_PageCount(&pages);
  std::printf("Pages: %d\n", static_cast<int>(pages));
  for (LONG i = 0; i < pages; ++i) {
    FLOAT w = 0, h = 0;
    doc->GetPageWidth(i, &w);
    doc->GetPageHeight(i, &h);
    std::printf("Page %d size: %s x %s pts\n", static_cast<int>(i + 1), FormatPoints(w).c_str(),
                FormatPoints(h).c_str());
  }
  VARIANT_BOOL writeable = VARIANT_FALSE;
  doc->get_Writeable(&writeable);
  std::printf("Writeable: %s\n", writeable ? "yes" : "no");
  static const char16_t* const kTags[] = {u"Title",   u"Author",   u"Subject",
                                          u"Keywords", u"Creator", u"Producer",
                                          u"CreationDate", u"ModDate", u"pdf/a"};
  for (const char16_t* tag : kTags) {
    Bstr key(SysAllocString(tag));
    BSTR value = nullptr;
    if (SUCCEEDED(doc->GetMeta(key.get(), &value)) && value) PrintLine(tag, value);
    SysFreeString(value);
  }
  doc->Close();
  return 0;
}

// The side of the bitmap RenderPage makes: the page side in hundredths of a point (the server
// reports points as hundredths x 0.01) times the scale, truncated; 0 when outside 128..4096.
int32_t BmpSide(float points, float scale) {
  const float hundredths = static_cast<float>(std::lround(static_cast<double>(points) * 100.0));
  const double pixels = static_cast<double>(hundredths * scale) / 100.0;
  if (!(pixels >= kMinBmpSide && pixels < kMaxBmpSide + 1)) return 0;
  return static_cast<int32_t>(pixels);
}

// Renders page `page` (1-based) of the file into the BMP file `out` through RenderPage.
int RenderToBmp(IKelvoDoc* doc, const char* file, const char* out, long page, float scale,
                const char* password) {
  if (int rc = OpenDocument(doc, file, password)) return rc;
  LONG pages = 0;
  doc->get_PageCount(&pages);
  if (page > pages) {
    doc->Close();
    std::fprintf(stderr, "kelvo-host: %s has %d page%s; there is no page %ld.\n", file,
                 static_cast<int>(pages), pages == 1 ? "" : "s", page);
    return kExitPageRange;
  }
  const LONG index = static_cast<LONG>(page - 1);
  FLOAT width = 0, height = 0;
  doc->GetPageWidth(index, &width);
  doc->GetPageHeight(index, &height);
  if (BmpSide(width, scale) == 0 || BmpSide(height, scale) == 0) {
    doc->Close();
    std::fprintf(stderr,
                 "kelvo-host: page %ld is %s x %s pts; at scale %g it would be %.0f x %.0f "
                 "pixels, and each side must be %d to %d.\n",
                 page, FormatPoints(width).c_str(), FormatPoints(height).c_str(),
                 static_cast<double>(scale), std::trunc(static_cast<double>(width) * scale),
                 std::trunc(static_cast<double>(height) * scale), kMinBmpSide, kMaxBmpSide);
    return kExitPageRange;
  }
  Bstr bmp(SysAllocString(FromFileName(out).c_str()));
  VARIANT_BOOL written = VARIANT_FALSE;
  HRESULT hr = doc->RenderPage(index, bmp.get(), scale, &written);
  doc->Close();
  if (FAILED(hr) || !written) {
    std::fprintf(stderr, "kelvo-host: page %ld could not be rendered into %s.\n", page, out);
    return kExitRenderFailed;
  }
  std::printf("Page %ld: %d x %d pixels written to %s\n", page, BmpSide(width, scale),
              BmpSide(height, scale), out);
  return 0;
}

int Info(const char* file, const char* password) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = PrintInfo(doc, file, password);
  doc->Release();
  return rc;
}

// Save into FILE itself, or with `out` SaveAs into that file.
int Save(const char* file, const char* out, const char* password) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = OpenDocument(doc, file, password);
  if (rc == 0) {
    VARIANT_BOOL saved = VARIANT_FALSE;
    if (out) {
      Bstr target(SysAllocString(FromFileName(out).c_str()));
      doc->SaveAs(target.get(), &saved);
    } else {
      doc->Save(&saved);
    }
    if (!saved) {
      std::fprintf(stderr, "kelvo-host: %s was not saved%s.\n", out ? out : file, FailureReason().c_str());
      rc = kExitSaveFailed;
    }
    doc->Close();
  }
  doc->Release();
  return rc;
}

int Render(const char* file, const char* out, long page, float scale, const char* password) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = RenderToBmp(doc, file, out, page, scale, password);
  doc->Release();
  return rc;
}

// Gets page `page` (1-based) of the file through GetPage and releases it.
int HoldPage(const char* file, long page, const char* password) {
  int rc = 0;
  IKelvoDoc* doc = CreateDoc(&rc);
  if (!doc) return rc;
  rc = OpenDocument(doc, file, password);
  if (rc == 0) {
    IKelvoPage* object = nullptr;
    doc->GetPage(static_cast<LONG>(page - 1), &object);
    if (object) {
      object->Release();
      std::printf("Page %ld: held and released\n", page);
    } else {
      LONG pages = 0;
      doc->get_PageCount(&pages);
      std::fprintf(stderr, "kelvo-host: %s has %d page%s; there is no page %ld.\n", file,
                   static_cast<int>(pages), pages == 1 ? "" : "s", page);
      rc = kExitPageRange;
    }
    doc->Close();
  }
  doc->Release();
  return rc;
}

// A page number 1 or more, the whole text a decimal number.
bool ParsePage(const char* text, long* page) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || value < 1 || value > INT32_MAX) return false;
  *page = value;
  return true;
}

// A scale above 0, finite, the whole text a number (with '.' as the decimal point).
bool ParseScale(const char* text, float* scale) {
  double value = 0;
  if (!ParseNumber(text, &value) || !(value > 0) || value > 1e6) return false;
  *scale = static_cast<float>(value);
  return true;
}

}  // namespace

// Opens the file in the document; 0 when it opened, else the exit code, with its message.
int OpenDocument(IKelvoDoc* doc, const char* file, const char* password) {
  Bstr path(SysAllocString(FromFileName(file).c_str()));
  std::u16string pwText = password ? Utf8ToUtf16(password) : std::u16string();
  Bstr pw(password ? SysAllocString(pwText.c_str()) : nullptr, true);
  Wipe(pwText.data(), pwText.size());
  KELVO_ERROR code = KLERR_BAD_FORMAT;
  HRESULT hr = doc->OpenPath(path.get(), pw.get(), &code);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelvo-host: the server cannot open documents (error 0x%08X).\n",
                 static_cast<unsigned>(hr));
    return kExitNoServer;
  }
  LONG pages = 0;
  switch (code) {
    case KLERR_OK:
      // A document that opens without a page is no more use to any command than one whose page
      // tree cannot be read.
      doc->get_PageCount(&pages);
      if (pages > 0) return 0;
      doc->Close();
      std::fprintf(stderr, "kelvo-host: %s has no pages that can be read.\n", file);
      return KLERR_NO_PAGES;
    case KLERR_ENCRYPT_UNKNOWN:
      std::fprintf(stderr, "kelvo-host: %s uses an encryption this library cannot read.\n", file);
      return KLERR_ENCRYPT_UNKNOWN;
    case KLERR_ENCRYPT:
      if (password) {
        std::fprintf(stderr, "kelvo-host: %s: the password was refused.\n", file);
      } else {
        std::fprintf(stderr, "kelvo-host: %s is encrypted: give its password with --password.\n",
                     file);
      }
      return KLERR_ENCRYPT;
    case KLERR_NO_PAGES:
      std::fprintf(stderr, "kelvo-host: %s has no pages that can be read.\n", file);
      return KLERR_NO_PAGES;
    default:
      std::fprintf(stderr, "kelvo-host: %s cannot be read, or is not a PDF file.\n", file);
      return KLERR_BAD_FORMAT;
  }
}

std::u16string Utf8ToUtf16(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string OneLineUtf8(const char16_t* text, size_t units) {
  std::u16string clean(text ? text : u"", text ? units : 0);
  for (char16_t& c : clean) {
    if (c < 0x20 || c == 0x7F) c = u' ';
  }
  return KLUtf16ToUtf8(clean.c_str());
}

bool ParseNumber(const char* text, double* value) {
  // Decimal only: the hexadecimal forms that strtod also reads are no number a user types here.
  if (std::strpbrk(text, "xX")) return false;
  char* end = nullptr;
  const double v = KLParseDouble(text, &end);
  if (end == text || *end != 0 || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// In the sanitizer build the module that made `object` stays mapped until the process ends,
// when the leak check runs: unloaded at CoUninitialize, it would leave the check addresses it
// resolves slowly from the file, the best part of a minute per leak.
static void KeepModuleLoaded([[maybe_unused]] IUnknown* object) {
#if KELVO_HOST_KEEP_MODULE
  Dl_info info{};
  if (dladdr(*reinterpret_cast<void**>(object), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

std::string FailureReason() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  BSTR description = nullptr;
  info->GetDescription(&description);
  info->Release();
  std::string reason;
  if (description) reason = ": " + OneLineUtf8(description, SysStringLen(description));
  SysFreeString(description);
  return reason;
}

// A KelvoDoc created through the registry, or null with the message and exit code in `rc`.
IKelvoDoc* CreateDoc(int* rc) {
  IKelvoDoc* doc = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_KelvoDoc, nullptr, CLSCTX_INPROC_SERVER, IID_IKelvoDoc,
                                reinterpret_cast<void**>(&doc));
  *rc = kExitNoServer;
  if (hr == REGDB_E_CLASSNOTREG) {
    std::fprintf(stderr,
                 "kelvo-host: the Kelvo server is not registered: run 'kelvo-host register "
                 "--user' first.\n");
    return nullptr;
  }
  if (FAILED(hr) || !doc) {
    std::fprintf(stderr, "kelvo-host: the Kelvo server cannot be loaded (error 0x%08X).\n",
                 static_cast<unsigned>(hr));
    return nullptr;
  }
  KeepModuleLoaded(doc);
  *rc = 0;
  return doc;
}

int main(int argc, char** argv) {
  // A write past the file size limit then fails like any other, and the save says so, instead of
  // the signal ending the process in the middle of it.
  signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  // --help alone or after a command: the usage, on the standard output, as asked for.
  if (command == "--help" || command == "-h" || (argc == 3 && std::strcmp(argv[2], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  int rc = kExitUsage;
  if (command == "register" || command == "unregister") {
    bool perUser = false;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--user") != 0) return Usage();
      perUser = true;
    }
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = Register(command == "register", perUser);
  } else if (command == "info" || command == "save") {
    const char* file = nullptr;
    const char* password = nullptr;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc && !password) {
        password = argv[++i];
      } else if (!file && argv[i][0] != '-') {
        file = argv[i];
      } else {
        return Usage();
      }
    }
    if (!file) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = command == "info" ? Info(file, password) : Save(file, nullptr, password);
  } else if (command == "saveas") {
    const char* files[2] = {nullptr, nullptr};
    const char* password = nullptr;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc && !password) {
        password = argv[++i];
      } else if (argv[i][0] != '-' && !files[1]) {
        files[files[0] ? 1 : 0] = argv[i];
      } else {
        return Usage();
      }
    }
    if (!files[1]) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = Save(files[0], files[1], password);
  } else if (command == "page") {
    const char* file = nullptr;
    const char* password = nullptr;
    long page = 0;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc && !password) {
        password = argv[++i];
      } else if (argv[i][0] != '-' && !file) {
        file = argv[i];
      } else if (argv[i][0] != '-' && page == 0) {
        if (!ParsePage(argv[i], &page)) return Usage();
      } else {
        return Usage();
      }
    }
    if (!file || page == 0) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = HoldPage(file, page, password);
  } else if (command == "outline") {
    const char* file = nullptr;
    const char* password = nullptr;
    std::vector<const char*> picks;
    for (int i = 2; i < argc; ++i) {
      std::vector<int> path;
      if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc && !password) {
        password = argv[++i];
      } else if (std::strcmp(argv[i], "--pick") == 0 && i + 1 < argc) {
        if (!ParseItemPath(argv[++i], &path)) return Usage();
        picks.push_back(argv[i]);
      } else if (argv[i][0] != '-' && !file) {
        file = argv[i];
      } else {
        return Usage();
      }
    }
    if (!file) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = OutlineCommand(file, password, picks);
  } else if (command == "view") {
    const char* file = nullptr;
    const char* password = nullptr;
    int width = 1024, height = 768;
    bool sizeGiven = false;
    int i = 2;
    // Options and FILE come first; the first word after FILE that is not an option starts the
    // script.
    for (; i < argc; ++i) {
      const bool hasValue = i + 1 < argc;
      if (std::strcmp(argv[i], "--password") == 0 && hasValue && !password) {
        password = argv[++i];
      } else if (std::strcmp(argv[i], "--size") == 0 && hasValue && !sizeGiven) {
        if (!ParseViewSize(argv[++i], &width, &height)) return Usage();
        sizeGiven = true;
      } else if (argv[i][0] == '-' && argv[i][1] == '-') {
        return Usage();
      } else if (!file) {
        file = argv[i];
      } else {
        break;
      }
    }
    std::vector<ViewStep> steps;
    if (!file || !ParseViewScript(argv + i, argc - i, &steps)) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = ViewCommand(file, password, width, height, steps);
  } else if (command == "render") {
    const char* files[2] = {nullptr, nullptr};
    const char* password = nullptr;
    long page = 1;
    float scale = 1.0f;
    bool pageGiven = false, scaleGiven = false;
    for (int i = 2; i < argc; ++i) {
      const bool hasValue = i + 1 < argc;
      if (std::strcmp(argv[i], "--password") == 0 && hasValue && !password) {
        password = argv[++i];
      } else if (std::strcmp(argv[i], "--page") == 0 && hasValue && !pageGiven) {
        if (!ParsePage(argv[++i], &page)) return Usage();
        pageGiven = true;
      } else if (std::strcmp(argv[i], "--scale") == 0 && hasValue && !scaleGiven) {
        if (!ParseScale(argv[++i], &scale)) return Usage();
        scaleGiven = true;
      } else if (argv[i][0] != '-' && !files[1]) {
        files[files[0] ? 1 : 0] = argv[i];
      } else {
        return Usage();
      }
    }
    if (!files[1]) return Usage();
    if (CoInitialize(nullptr) != S_OK) return kExitNoServer;
    rc = Render(files[0], files[1], page, scale, password);
  } else {
    return Usage();
  }
  std::fflush(stdout);
  CoUninitialize();
  return rc;
}
