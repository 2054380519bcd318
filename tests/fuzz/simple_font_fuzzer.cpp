// Arbitrary bytes as the embedded program of a simple font, drawn: the first byte chooses the
// font (Type 1 through FontFile with Differences, compact Type 1 through FontFile3, TrueType
// through FontFile2 under each encoding rule, symbolic or not), the rest is the program. A page
// shows every code in every text render mode on the RGBA target, so loading, the code tables,
// glyph outlines and text showing all see the program.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/render_first_page.h"
#include "tests/support/pdf_builder.h"

namespace {

std::string FontDictionary(uint8_t choice) {
  static const char* const kFonts[] = {
      "/Subtype /Type1 /BaseFont /Fuzz /Encoding << /Differences [1 /A /B /fi 65 /space /uni20AC /a65] >>",
      "/Subtype /Type1 /BaseFont /Fuzz",
      "/Subtype /Type1 /BaseFont /ABCDEF+Fuzz /Encoding /WinAnsiEncoding",
      "/Subtype /TrueType /BaseFont /Fuzz /Encoding /WinAnsiEncoding",
      "/Subtype /TrueType /BaseFont /Fuzz /Encoding /MacRomanEncoding",
      "/Subtype /TrueType /BaseFont /Fuzz /Encoding /MacExpertEncoding",
      "/Subtype /TrueType /BaseFont /Fuzz",
      "/Subtype /TrueType /BaseFont /Fuzz /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [128 /Euro /bullet] >>",
  };
  return kFonts[choice % 8];
}

std::string Descriptor(uint8_t choice) {
  // FontFile for Type 1 (also compact programs as FontFile3), FontFile2 for TrueType; Symbolic,
  // Nonsymbolic or neither.
  static const char* const kFlags[] = {"4", "32", "0"};
  const bool type1 = choice % 8 < 3;
  const char* file = type1 ? ((choice >> 3) & 1 ? "/FontFile3" : "/FontFile") : "/FontFile2";
  return std::string("<< /Type /FontDescriptor /Flags ") + kFlags[(choice >> 4) % 3] + " /Ascent 0.9 /Descent -0.2 " + file +
         " 7 0 R >>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t choice = data[0];
  const std::string program(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string codes;
  for (int c = 0; c < 256; ++c) {
    static const char* digits = "0123456789ABCDEF";
    codes += digits[c >> 4];
    codes += digits[c & 15];
  }
  std::string content;
  for (int mode = 0; mode < 8; ++mode)
    content += "BT /F 9 Tf " + std::to_string(mode) + " Tr 2 " + std::to_string(4 + 9 * mode) + " Td <" + codes + "> Tj [<41> -300 <4142>] TJ ET\n";
  const std::string subtype = (choice >> 3) & 1 ? " /Subtype /Type1C" : "";
  std::string pdf = kltest::MakePdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 80] /Contents 4 0 R /Resources << /Font << /F 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font " + FontDictionary(choice) + " /FontDescriptor 6 0 R >>",
      Descriptor(choice),
      "<< /Length " + std::to_string(program.size()) + subtype + " /Length1 " + std::to_string(program.size()) + " >>\nstream\n" +
          program + "\nendstream"});

  klfuzz::RenderFirstPage(pdf, nullptr);
  return 0;
}
