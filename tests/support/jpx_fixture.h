// JPEG 2000 fixtures: images coded by opj_compress from PAM samples, and JP2 files with a palette
// (pclr and cmap boxes), which opj_compress cannot write, wrapped around a code stream it made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kltest {

// A w x h image of `depth` 8-bit channels (TUPLTYPE `tuple`, e.g. GRAYSCALE, RGB, RGB_ALPHA),
// f(x, y, c) giving each sample, coded by opj_compress as `name` (.jp2, or .j2k for a bare code
// stream) in the temporary directory with `resolutions` levels (0: the tool's default, which
// needs 32 samples a side); empty without the tool.
inline std::string OpjCompressed(const std::string& name, int w, int h, int depth, const std::string& tuple,
                                 const std::function<int(int, int, int)>& f, int resolutions = 0) {
  std::string pam = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                    std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple + "\nENDHDR\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < depth; ++c) pam += static_cast<char>(f(x, y, c));
  const std::string in = TempDir() + "/" + name + ".pam";
  if (!WriteFile(in, pam)) return "";
  const std::string out = TempDir() + "/" + name;
  std::vector<std::string> argv = {"opj_compress", "-i", in, "-o", out};
  if (resolutions > 0) argv.insert(argv.end(), {"-n", std::to_string(resolutions)});
  if (RunTool(argv).exitCode != 0) return "";
  const auto bytes = ReadFile(out);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

inline std::string Box(const char type[5], const std::string& contents) {
  const uint32_t length = static_cast<uint32_t>(contents.size() + 8);
  std::string box;
  for (int shift = 24; shift >= 0; shift -= 8) box += static_cast<char>(length >> shift);
  return box + std::string(type, 4) + contents;
}

inline std::string BigEndian(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// A JP2 file of w x h pixels over a code stream of `components` 8-bit components, sRGB, with
// these boxes after the image header and colour specification.
inline std::string Jp2File(const std::string& codestream, int w, int h, int components, const std::string& boxes) {
  const std::string ihdr = BigEndian(h, 4) + BigEndian(w, 4) + BigEndian(components, 2) + "\x07\x07" + std::string(2, '\0');
  const std::string colr = std::string("\x01\x00\x00", 3) + BigEndian(16, 4);
  return Box("jP  ", "\x0D\x0A\x87\x0A") + Box("ftyp", "jp2 " + BigEndian(0, 4) + "jp2 ") +
         Box("jp2h", Box("ihdr", ihdr) + Box("colr", colr) + boxes) + Box("jp2c", codestream);
}

// A JP2 file over an RGBA code stream whose channel definition makes the fourth component the
// opacity of the three colours.
inline std::string AlphaJp2(const std::string& codestream, int w, int h) {
  std::string cdef = BigEndian(4, 2);
  for (int c = 0; c < 3; ++c) cdef += BigEndian(c, 2) + BigEndian(0, 2) + BigEndian(c + 1, 2);
  cdef += BigEndian(3, 2) + BigEndian(1, 2) + BigEndian(0, 2);
  return Jp2File(codestream, w, h, 4, Box("cdef", cdef));
}

// A JP2 file over a one-component 8-bit code stream of w x h indices whose palette gives each
// index the three bytes of `rgb`.
inline std::string PaletteJp2(const std::string& codestream, int w, int h, const std::vector<uint8_t>& rgb) {
  const int entries = static_cast<int>(rgb.size() / 3);
  const std::string pclr = BigEndian(entries, 2) + "\x03\x07\x07\x07" + std::string(rgb.begin(), rgb.begin() + entries * 3);
  std::string cmap;
  for (int c = 0; c < 3; ++c) cmap += BigEndian(0, 2) + "\x01" + static_cast<char>(c);
  return Jp2File(codestream, w, h, 1, Box("pclr", pclr) + Box("cmap", cmap));
}

}  // namespace kltest
