// PDFDocEncoding against a peer: a document whose Info title holds every byte from 0x20 to 0xFF,
// decoded by pdfinfo. The bytes our decoding turns into spaces on purpose (the undefined 0x7F,
// 0x9F and 0xAD) are left out of the comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text_convert.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

std::string TitledDocument(const std::string& titleHex) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
      "<< /Title <" + titleHex + "> >>",
  };
  return kltest::MakePdf(objects, "/Info 4 0 R");
}

// UTF-8 to code points (valid input only: pdfinfo's output).
std::u32string CodePoints(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out += cp;
    i += static_cast<size_t>(n);
  }
  return out;
}

TEST(PDFDocEncodingConformance, AgreesWithPdfinfo) {
  if (!kltest::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
  // A leading letter keeps pdfinfo from trimming the space at 0x20.
  std::string raw = "X", hex = "58";
  for (int b = 0x20; b <= 0xFF; ++b) {
    raw += static_cast<char>(b);
    char h[3];
    std::snprintf(h, sizeof h, "%02X", b);
    hex += h;
  }
  const std::string path = kltest::TempDir() + "/titled.pdf";
  ASSERT_TRUE(kltest::WriteFile(path, TitledDocument(hex)));
  const kltest::ToolResult r = kltest::RunPeer({"pdfinfo", "-enc", "UTF-8", path}, 30);
  if (r.exitCode != 0) GTEST_SKIP() << "no oracle: pdfinfo failed";
  const std::string marker = "Title:";
  const size_t at = r.out.find(marker);
  ASSERT_NE(at, std::string::npos);
  const size_t start = r.out.find('X', at);
  const size_t end = r.out.find('\n', start);
  const std::u32string theirs = CodePoints(r.out.substr(start, end - start));

  CKLBytes bytes;
  bytes.Set(raw.data(), static_cast<int32_t>(raw.size()));
  CPDFStrUTF16 ours;
  ours.SetPDFString(&bytes);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(ours.length));
  for (size_t i = 1; i < theirs.size(); ++i) {
    const int byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0x7F || byte == 0x9F || byte == 0xAD) continue;
    EXPECT_EQ(static_cast<uint32_t>(ours.text[i]), static_cast<uint32_t>(theirs[i])) << "byte " << byte;
  }
}

}  // namespace
