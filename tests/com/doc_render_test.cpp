// KelvoDoc.RenderPage through COM only: the BMP file it writes (headers, size, rows from the
// page's bottom edge up, the page itself against pdftoppm), the range checks with their message
// boxes, pages outside the document, output files that cannot be written, and pages drawn in
// bands that match the page drawn whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/pdf_doc.h"
#include "core/stream.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "tests/com/doc_test_support.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pixel_compare.h"

namespace kltest {
namespace {

constexpr char kWidthMessage[] = "Error: Width of BMP is not in range [128, 4096]\n";
constexpr char kHeightMessage[] = "Error: Height of BMP is not in range [128, 4096]\n";

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A 32-bit bottom-up BMP as RenderPage writes it.
struct Bmp {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  // Pixel (x, y) with y counted from the first stored row, as 0xAARRGGBB.
  uint32_t Stored(int x, int y) const { return Le32(bytes, 54 + (static_cast<size_t>(y) * width + x) * 4); }
  // The picture upright, rows from the top.
  RgbImage Upright() const {
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
      std::copy_n(bytes.begin() + 54 + static_cast<ptrdiff_t>(height - 1 - y) * width * 4, width * 4,
                  rows.begin() + static_cast<ptrdiff_t>(y) * width * 4);
    return RgbFromBgra(rows.data(), width, height, width * 4);
  }
};

// Reads the file and checks every header field against the size it says.
std::optional<Bmp> ReadBmp(const std::string& path) {
  auto data = ReadFile(path);
  if (!data || data->size() < 54) return std::nullopt;
  const std::vector<uint8_t>& b = *data;
  Bmp bmp;
  bmp.width = static_cast<int32_t>(Le32(b, 18));
  bmp.height = static_cast<int32_t>(Le32(b, 22));
  const size_t pixelBytes = static_cast<size_t>(bmp.width) * bmp.height * 4;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Le32(b, 2), 54 + pixelBytes);
  EXPECT_EQ(Le32(b, 6), 0u);  // two reserved words
  EXPECT_EQ(Le32(b, 10), 54u);
  EXPECT_EQ(Le32(b, 14), 40u);
  EXPECT_EQ(Le16(b, 26), 1);   // planes
  EXPECT_EQ(Le16(b, 28), 32);  // bits per pixel
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Le32(b, at), 0u) << "header field at " << at;
  EXPECT_EQ(b.size(), 54 + pixelBytes);
  if (b.size() != 54 + pixelBytes) return std::nullopt;
  bmp.bytes = std::move(*data);
  return bmp;
}

// What the process writes to standard error (the message boxes) while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Restore(); }
  std::string Text() {
    Restore();
    auto data = ReadFile(path_);
    return data ? std::string(data->begin(), data->end()) : std::string();
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A 300 x 300 point page drawing `content`, with `annots` (the inside of its Annots array); its
// further objects start at number 5.
std::string BandPage(const std::string& content, const std::string& resources,
                     const std::vector<std::string>& more = {}, const std::string& annots = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << " +
          resources + " >> /Annots [" + annots + "] >>",
      StreamObject("", content)};
  objects.insert(objects.end(), more.begin(), more.end());
  return MakePdf(objects);
}

// The BMP file of page 1 drawn whole through one page-sized device, as RenderPage wrote it
// before it drew in bands: the same matrix, the same white background.
std::vector<uint8_t> WholePageBmp(const std::string& pdfPath, float scale, int32_t width,
                                  int32_t height, const std::string& outPath) {
  OpenedDoc opened(pdfPath);
  if (!opened.IsOpen() || opened.doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK) return {};
  CPDFPage* page = opened.doc.GetPage(0);
  int32_t cancel = 0;
  opened.doc.LoadPageContent(page, &cancel);
  CPDFPageDevice whole(width, height, 0xFFFFFFFFu);
  CPDFGRenderRGBA target;
  target.SetDevice(&whole.device);
  const CKLFixed s = static_cast<int64_t>(scale * 67108864.0f);
  opened.doc.RenderPage(page, &target, CKLMatrix{s, 0, 0, s, 0, 0}, 1, &cancel);
  opened.doc.UnloadPageContent(page);
  opened.doc.ReleasePage(page);
  CKLFile file;
  file.file = std::fopen(outPath.c_str(), "wb+");
  const bool saved = file.file && CKLBmp32::SaveBMPHeaders(&file, width, height, false) &&
                     whole.SaveRows(&file, height);
  file.CloseFile();
  return saved ? ReadFile(outPath).value_or(std::vector<uint8_t>{}) : std::vector<uint8_t>{};
}

// Writes beyond `bytes` into any file fail (EFBIG, the signal ignored) while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
  bool ok_ = false;
};

class DocRenderTest : public DocTest {
 protected:
  // RenderPage's answer; `message` receives what it showed.
  VARIANT_BOOL Render(LONG page, const std::string& bmp, float scale, std::string* message = nullptr) {
    StderrCapture capture(registryDir_ + "/stderr.txt");
    VARIANT_BOOL ok = 1;
    EXPECT_EQ(doc_->RenderPage(page, Bstr(bmp), scale, &ok), S_OK);
    const std::string shown = capture.Text();
    if (message) *message = shown;
    return ok;
  }
  std::string Sample() {
    const std::vector<uint8_t> bytes = ReadFile(FixturePath("sample.pdf")).value_or(std::vector<uint8_t>{});
    return Write("sample.pdf", std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(DocRenderTest, EarlyBoundWritesTheUprightPage) {
  ASSERT_EQ(OpenPath(Sample()), KLERR_OK);
  const std::string out = registryDir_ + "/page1.bmp";
  std::string message;
  EXPECT_EQ(Render(0, out, 1.0f, &message), VARIANT_TRUE);
  EXPECT_EQ(message, "");
  auto bmp = ReadBmp(out);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->width, 612);
  EXPECT_EQ(bmp->height, 792);
  // The first stored row is the page's bottom edge: white below the gray triangle whose base
  // lies 120 points up, gray on it, and the blue bar (0.16 0.35 0.65) 640 to 676 points up. A
  // flipped page would show them the other way round.
  EXPECT_EQ(bmp->Stored(306, 10), 0xFFFFFFFFu);
  const uint32_t gray = bmp->Stored(306, 125);
  EXPECT_NEAR(static_cast<int>(gray & 0xFF), 128, 1);
  EXPECT_EQ(gray >> 24, 0xFFu);
  EXPECT_EQ(bmp->Stored(306, 671), 0xFF2959A6u);
  // The whole page agrees with pdftoppm's (the text is left to the font work).
  auto peer = RenderWithPeer(Peer::kPdftoppm, FixturePath("sample.pdf"), 1, 72);
  if (!peer) GTEST_SKIP() << "no pdftoppm";
  const PixelAgreement agreement = ComparePixels(bmp->Upright(), *peer);
  EXPECT_TRUE(agreement.Agrees()) << agreement.Describe();
}

TEST_F(DocRenderTest, LateBoundRendersTheSecondPage) {
  ASSERT_EQ(OpenPath(Sample()), KLERR_OK);
  IDispatch* disp = nullptr;
  ASSERT_EQ(doc_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  const std::string out = registryDir_ + "/late.bmp";
  // RenderPage(pageno, bmp_file, scale): the last parameter comes first.
  VARIANT args[3];
  args[0].vt = VT_R4;
  args[0].fltVal = 0.5f;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = SysAllocString(Utf16(out).c_str());
  args[2].vt = VT_I4;
  args[2].lVal = 1;
  DISPPARAMS params = {args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(disp->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  VariantClear(&args[1]);
  disp->Release();
  auto bmp = ReadBmp(out);
  ASSERT_TRUE(bmp);
  // 595.28 x 841.89 points at half a pixel per point, truncated.
  EXPECT_EQ(bmp->width, 297);
  EXPECT_EQ(bmp->height, 420);
}

TEST_F(DocRenderTest, SidesOutsideTheRangeShowTheirMessage) {
  // Pages of 128 x 128, 4096 x 128, 127.99 x 128, 4097 x 128, 300 x 5000, and 200 x 300 turned
  // a quarter.
  const std::string pdf = MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 6 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 128 128] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4096 128] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 127.99 128] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 4097 128] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 5000] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Rotate 90 >>"});
  ASSERT_EQ(OpenPath(Write("sizes.pdf", pdf)), KLERR_OK);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    LONG page;
    float scale;
    const char* message;  // null: written
    int width, height;
  } cases[] = {
      {0, 1.0f, nullptr, 128, 128},        {1, 1.0f, nullptr, 4096, 128},
      {2, 1.0f, kWidthMessage, 0, 0},      {3, 1.0f, kWidthMessage, 0, 0},
      {4, 1.0f, kHeightMessage, 0, 0},     {4, 0.02f, kWidthMessage, 0, 0},
      {5, 1.0f, nullptr, 300, 200},        {5, 0.6f, kHeightMessage, 0, 0},
      {0, 0.999f, kWidthMessage, 0, 0},    {0, 32.0f, nullptr, 4096, 4096},
      {0, 32.01f, kWidthMessage, 0, 0},    {0, -1.0f, kWidthMessage, 0, 0},
      {0, nan, kWidthMessage, 0, 0},       {0, std::numeric_limits<float>::infinity(), kWidthMessage, 0, 0},
      // Indices outside the document have no size.
      {6, 1.0f, kWidthMessage, 0, 0},      {-1, 1.0f, kWidthMessage, 0, 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " scale " + std::to_string(c.scale));
    const std::string out = registryDir_ + "/size" + std::to_string(++serial) + ".bmp";
    std::string message;
    const VARIANT_BOOL ok = Render(c.page, out, c.scale, &message);
    if (c.message) {
      EXPECT_EQ(ok, VARIANT_FALSE);
      EXPECT_EQ(message, c.message);
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(message, "");
    auto bmp = ReadBmp(out);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, c.width);
    EXPECT_EQ(bmp->height, c.height);
    // Empty pages are opaque white.
    for (size_t i = 54; i < bmp->bytes.size(); ++i) ASSERT_EQ(bmp->bytes[i], 0xFF) << "byte " << i;
    std::filesystem::remove(out);
  }
}

TEST_F(DocRenderTest, OutputThatCannotBeWrittenAnswersFalse) {
  VARIANT_BOOL ok = 1;
  // No document: nothing is written and nothing shown.
  std::string message;
  EXPECT_EQ(Render(0, registryDir_ + "/none.bmp", 1.0f, &message), VARIANT_FALSE);
  EXPECT_EQ(message, "");
  EXPECT_FALSE(std::filesystem::exists(registryDir_ + "/none.bmp"));

  ASSERT_EQ(OpenPath(Sample()), KLERR_OK);
  // A folder that does not exist, a folder, no name, and a name with a NUL inside.
  EXPECT_EQ(Render(0, registryDir_ + "/missing/page.bmp", 1.0f), VARIANT_FALSE);
  EXPECT_FALSE(std::filesystem::exists(registryDir_ + "/missing"));
  EXPECT_EQ(Render(0, registryDir_, 1.0f), VARIANT_FALSE);
  EXPECT_EQ(doc_->RenderPage(0, nullptr, 1.0f, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  const std::u16string withNul = Utf16(registryDir_ + "/a.bmp") + u'\0' + u"x";
  EXPECT_EQ(doc_->RenderPage(0, Bstr(withNul), 1.0f, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_FALSE(std::filesystem::exists(registryDir_ + "/a.bmp"));
  // A device that takes no bytes: the file opens but the page is not written whole.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(Render(0, "/dev/full", 1.0f), VARIANT_FALSE);
  }
  EXPECT_EQ(doc_->RenderPage(0, Bstr(registryDir_ + "/b.bmp"), 1.0f, nullptr), E_POINTER);
}

// A page drawn into a file that is already there leaves exactly the page's bytes, whether the
// file was longer, shorter or the same page drawn before; a failed drawing leaves no file.
TEST_F(DocRenderTest, APageDrawnOverAnExistingFileLeavesJustThePage) {
  ASSERT_EQ(OpenPath(Sample()), KLERR_OK);
  const std::string fresh = registryDir_ + "/fresh.bmp";
  ASSERT_EQ(Render(0, fresh, 1.0f), VARIANT_TRUE);
  const std::vector<uint8_t> page = ReadFile(fresh).value_or(std::vector<uint8_t>{});
  ASSERT_EQ(page.size(), 54u + 612 * 792 * 4);
  const std::string out = registryDir_ + "/over.bmp";
  const struct {
    const char* name;
    size_t bytes;
  } before[] = {{"longer", page.size() * 2 + 7}, {"shorter", 100}, {"as long", page.size()}, {"empty", 0}};
  for (const auto& old : before) {
    SCOPED_TRACE(old.name);
    Write("over.bmp", std::string(old.bytes, '\x5A'));
    ASSERT_EQ(Render(0, out, 1.0f), VARIANT_TRUE);
    EXPECT_TRUE(ReadFile(out) == page);
  }
  // The same page once more over itself.
  ASSERT_EQ(Render(0, out, 1.0f), VARIANT_TRUE);
  EXPECT_TRUE(ReadFile(out) == page);
  {
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(Render(0, out, 1.0f), VARIANT_FALSE);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A page of 1500 x 1500 pixels is drawn in three bands of 500 rows, whose edges lie 100 and 200
// points up the page: each kind of drawing across them gives the bytes of the page drawn whole.
TEST_F(DocRenderTest, BandsGiveThePageDrawnWhole) {
  const std::string cell = StreamObject(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 7] "
      "/XStep 9 /YStep 7 /Resources << >>",
      "0.8 0.1 0.1 rg 1 1 5 3 re f 0 0 1 RG 0.6 w 0 6 m 8 1 l S");
  // Cells turned by 26 degrees land at every place within a pixel, a few of each in a band.
  const std::string turnedCell = StreamObject(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
      "/XStep 11 /YStep 11 /Matrix [0.9 0.43589 -0.43589 0.9 30.3 -9.1] /Resources << >>",
      "0.8 0.1 0.1 rg 1 1 5 4 re f 0 0 1 RG 1.5 w 1 9 m 9 2 l S");
  const std::string group = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
      "/Group << /S /Transparency /I true /K true >>",
      "1 0 0 rg 40 40 150 150 re f 0 0 1 rg 110 110 150 150 re f");
  const std::string maskForm = StreamObject(
      "/Type /XObject /Subtype /Form /BBox [0 0 300 300] "
      "/Group << /S /Transparency /CS /DeviceGray >>",
      "1 g 30 30 240 80 re f 0.5 g 30 110 240 80 re f 0.2 g 30 190 240 80 re f");
  const std::string appearance =
      StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 80 90]",
                   "0 0.5 0 RG 3 w 2 2 76 86 re S 0.9 0.9 0 rg 10 10 60 70 re f");
  struct Case {
    const char* kind;
    std::string pdf;
  } cases[] = {
      {"text across a band edge",
       BandPage("BT /F1 46 Tf 12 88 Td (Banded Wg) Tj 0 100 Td 2 Tr 1 w (Outline) Tj ET",
                "/Font << /F1 5 0 R >>",
                {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})},
      {"images spanning bands",
       BandPage(
           "q 120 0 0 230 20 40 cm /Im1 Do Q q 90 0 0 -170 170 240 cm /Im1 Do Q",
           "/XObject << /Im1 5 0 R >>",
           {StreamObject("/Type /XObject /Subtype /Image /Width 3 /Height 4 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8",
                         std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00\x00\xff\xff"
                                     "\xff\x00\xff\x80\x80\x80\x00\x00\x00\xff\xff\xff\x20\x40\x60"
                                     "\x90\x10\x50\x10\x90\x50",
                                     36))})},
      {"a tiling pattern",
       BandPage("/Pattern cs /P1 scn 15 25 270 250 re f", "/Pattern << /P1 5 0 R >>", {cell})},
      {"a turned tiling pattern",
       BandPage("/Pattern cs /P1 scn 15 25 270 250 re f", "/Pattern << /P1 5 0 R >>", {turnedCell})},
      {"a transparency group",
       BandPage("0 0.6 0 rg 0 140 300 30 re f /GS1 gs /G1 Do",
                "/XObject << /G1 5 0 R >> /ExtGState << /GS1 << /ca 0.5 /BM /Multiply >> >>",
                {group})},
      {"a soft mask",
       BandPage("/GS1 gs 0 0 1 rg 20 20 260 260 re f",
                "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 5 0 R >> >> >>", {maskForm})},
      {"an annotation",
       BandPage(
           "", "",
           {"<< /Type /Annot /Subtype /Square /Rect [150 60 230 150] /F 4 /AP << /N 6 0 R >> >>",
            appearance},
           "5 0 R")},
  };
  const float scale = 5.0f;
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string pdf = Write("band" + std::to_string(++serial) + ".pdf", c.pdf);
    const std::vector<uint8_t> whole =
        WholePageBmp(pdf, scale, 1500, 1500, registryDir_ + "/whole.bmp");
    ASSERT_EQ(whole.size(), 54u + 1500 * 1500 * 4);
    ASSERT_EQ(OpenPath(pdf), KLERR_OK);
    const std::string out = registryDir_ + "/banded.bmp";
    ASSERT_EQ(Render(0, out, scale), VARIANT_TRUE);
    const std::vector<uint8_t> banded = ReadFile(out).value_or(std::vector<uint8_t>{});
    ASSERT_EQ(banded.size(), whole.size());
    size_t differing = 0, first = 0;
    for (size_t i = 54; i < whole.size(); ++i) {
      if (whole[i] == banded[i]) continue;
      if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at row " << (first - 54) / 6000 << " column "
                             << (first - 54) % 6000 / 4;
    // The page drew something on each side of the band edges.
    EXPECT_NE(std::count(whole.begin() + 54, whole.end(), 0xFF),
              static_cast<ptrdiff_t>(whole.size() - 54));
  }
}

// A write that fails part way, after the first band, answers false and leaves no file behind.
TEST_F(DocRenderTest, AWriteFailingBetweenBandsAnswersFalseAndLeavesNoFile) {
  ASSERT_EQ(OpenPath(Write("page.pdf", BandPage("0 0 1 rg 10 10 280 280 re f", ""))), KLERR_OK);
  const std::string out = registryDir_ + "/cut.bmp";
  {
    // 1500 x 1500 pixels come in three bands of 3 MB; the file may not pass 4 MiB.
    FileSizeLimit limit(4 << 20);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(Render(0, out, 5.0f), VARIANT_FALSE);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  // The same page without the limit is written whole.
  EXPECT_EQ(Render(0, out, 5.0f), VARIANT_TRUE);
  EXPECT_EQ(std::filesystem::file_size(out), 54u + 1500 * 1500 * 4);
}

}  // namespace
}  // namespace kltest
