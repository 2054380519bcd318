// Arbitrary CID font dictionaries and strings, drawn: the input holds three parts, each behind
// a 32-bit big-endian length (entries of a Type0 dictionary, entries of its CIDFontType2
// descendant, the data of stream object 7 that either may refer to as an encoding CMap,
// ToUnicode map, CIDToGIDMap or font program), then the string shown. A page shows the string
// across and down through the Type0 font, by Tj and TJ filled and as a clip, once stroked, and through the
// descendant used directly as a page font, on the RGBA target. With KELVO_RESOURCE_DIR naming a
// directory that holds cmaps.dat and umaps.dat (a test build's output directory), predefined
// CMaps and the installed faces take part too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fonts/res_env.h"
#include "tests/fuzz/render_first_page.h"
#include "tests/support/pdf_builder.h"

namespace {

// Takes one length-prefixed part off the front; false when the input ends first.
bool TakePart(const uint8_t*& data, size_t& size, std::string* part) {
  if (size < 4) return false;
  const size_t n = static_cast<size_t>(data[0]) << 24 | static_cast<size_t>(data[1]) << 16 | data[2] << 8 | data[3];
  if (size - 4 < n) return false;
  part->assign(reinterpret_cast<const char*>(data + 4), n);
  data += 4 + n;
  size -= 4 + n;
  return true;
}

const CPDFResEnv* Environment() {
  static CPDFResEnv* env = [] {
    const char* dir = std::getenv("KELVO_RESOURCE_DIR");
    CPDFResEnv* e = dir ? new CPDFResEnv : nullptr;
    if (e) e->SetResourceDir(dir);
    return e;
  }();
  return env;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out + ">";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string type0, descendant, stream;
  if (!TakePart(data, size, &type0) || !TakePart(data, size, &descendant) || !TakePart(data, size, &stream)) return 0;
  const std::string text = Hex(data, size);
  std::string content;
  for (const char* mode : {"0", "7"}) {
    content += std::string("BT /F 9 Tf ") + mode + " Tr 2 40 Td " + text + " Tj [" + text + " -300 " + text + "] TJ ET\n";
    content += std::string("BT /F 9 Tf ") + mode + " Tr 1 0 0 1 60 75 Tm /F 9 Tf " + text + " Tj ET\n";
  }
  content += "BT /F 9 Tf 1 Tr 2 60 Td " + text + " Tj ET\n";
  content += "BT /C 9 Tf 2 10 Td " + text + " Tj [" + text + " 200 " + text + "] TJ ET\n";
  std::string pdf = kltest::MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 80] /Contents 4 0 R /Resources << /Font << /F 5 0 R /C 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Fuzz /DescendantFonts [6 0 R] " + type0 + " >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzz " + descendant + " >>",
      "<< /Length " + std::to_string(stream.size()) + " /Length1 " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
          "\nendstream"});

  klfuzz::RenderFirstPage(pdf, Environment());
  return 0;
}
