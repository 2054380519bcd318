/*
 * Checks when WM_PAINT arrives, what BeginPaint reports and what window surfaces hold afterwards.
 * The painting tests invalidate parts of a window, pump messages and compare the log and the
 * fixture's records with what should have come. The surface tests draw through a DC and read the
 * result back from raw memory, from a copy or from a saved BMP picture, then compare it with a
 * bitmap that had the same drawing or with known colours. A window shown at creation has a paint
 * pending, so tests that count paints on such a window pump it away first.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "tests/platform/gdi_canvas.h"
#include "tests/platform/user_test_window.h"

namespace {

// What BeginPaint reported for one WM_PAINT: the update box in client coordinates and whether the
// background still needs erasing.
struct Painted {
  RECT rect;
  BOOL erase;
};

class WindowPaint : public UserTest {
 protected:
  // WM_PAINT answered with BeginPaint and EndPaint, recording what BeginPaint gave.
  void PaintWithBeginPaint() {
    // Log().Clear() drops the hook too, so call this again after each Clear. painted_ is not
    // emptied by that, which is why later checks use its last entry.
    Log().SetHook([this](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (message != WM_PAINT) return std::nullopt;
      PAINTSTRUCT ps;
      EXPECT_NE(BeginPaint(window, &ps), nullptr);
      painted_.push_back(Painted{ps.rcPaint, ps.fErase});
      EndPaint(window, &ps);
      return 0;
    });
  }
  std::vector<Painted> painted_;
};

TEST_F(WindowPaint, PaintComesAfterPostedMessagesOncePerInvalidation) {
  HWND w = Make(0, 0, 100, 100);
  KLPumpMessages();  // the paint of a window shown at creation
  Log().Clear();
  PaintWithBeginPaint();
  const RECT a{10, 10, 20, 20};
  const RECT b{50, 40, 60, 70};
  InvalidateRect(w, &a, FALSE);
  PostMessageW(w, WM_USER, 0, 0);
  InvalidateRect(w, &b, TRUE);
  PostMessageW(w, WM_USER + 1, 0, 0);
  RECT update;
  EXPECT_TRUE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(update.right, 60);

  // Two posted messages and one WM_PAINT. WM_ERASEBKGND is not counted, as BeginPaint sends it
  // directly while the paint is handled, which also puts it last in the log.
  EXPECT_EQ(KLPumpMessages(), 3);
  EXPECT_EQ(Log().Codes({WM_USER, WM_USER + 1, WM_PAINT, WM_ERASEBKGND}),
            (std::vector<UINT>{WM_USER, WM_USER + 1, WM_PAINT, WM_ERASEBKGND}));
  ASSERT_EQ(painted_.size(), 1u);
  EXPECT_EQ(painted_[0].rect.left, 10);  // the box around both rectangles
  EXPECT_EQ(painted_[0].rect.top, 10);
  EXPECT_EQ(painted_[0].rect.right, 60);
  EXPECT_EQ(painted_[0].rect.bottom, 70);
  // b asked for an erase and a did not; one request is enough. The test class has no background
  // brush, so the default procedure leaves the erasing undone.
  EXPECT_TRUE(painted_[0].erase);  // nobody erased the background
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
  EXPECT_EQ(KLPumpMessages(), 0);

  // Without an erase request no WM_ERASEBKGND; rectangles are clipped to the client area.
  Log().Clear();
  PaintWithBeginPaint();
  const RECT partly{90, 90, 150, 150};
  InvalidateRect(w, &partly, FALSE);
  MSG msg;
  // PeekMessageW makes the WM_PAINT up from the pending update area, which stays until BeginPaint
  // runs in the dispatch.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  DispatchMessageW(&msg);
  EXPECT_TRUE(Log().Messages({WM_ERASEBKGND}).empty());
  EXPECT_EQ(painted_.back().rect.right, 100);
  EXPECT_FALSE(painted_.back().erase);
  const RECT outside{200, 200, 300, 300};
  // Nothing of this lies inside the window, so no update area comes about, not even with an erase
  // request.
  InvalidateRect(w, &outside, TRUE);
  EXPECT_FALSE(GetUpdateRect(w, &update, FALSE));
}

TEST_F(WindowPaint, HiddenWindowsWaitAndDefaultProcedureValidates) {
  HWND w = Make(0, 0, 50, 50, WS_OVERLAPPED);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_EQ(KLPumpMessages(), 0);  // not shown: nothing to paint yet
  ShowWindow(w, SW_SHOW);
  EXPECT_EQ(KLPumpMessages(), 1);  // DefWindowProcW paints it empty, which validates it
  EXPECT_EQ(Log().Messages({WM_PAINT}).size(), 1u);
  EXPECT_EQ(KLPumpMessages(), 0);

  InvalidateRect(w, nullptr, FALSE);
  EXPECT_TRUE(ValidateRect(w, nullptr));
  EXPECT_EQ(KLPumpMessages(), 0);

  // UpdateWindow paints at once, without the loop.
  InvalidateRect(w, nullptr, FALSE);
  EXPECT_TRUE(UpdateWindow(w));
  // The log was not cleared, so this is the earlier paint and the one UpdateWindow sent.
  EXPECT_EQ(Log().Messages({WM_PAINT}).size(), 2u);
  EXPECT_EQ(KLPumpMessages(), 0);
}

TEST_F(WindowPaint, InvalidationFromAnotherThreadWakesTheOwner) {
  HWND w = Make(0, 0, 50, 50);
  // With the queue empty, the wait below can end only through the other thread's call.
  KLPumpMessages();
  std::thread other([&] { InvalidateRect(w, nullptr, FALSE); });
  // Must return whichever comes first, the wait or the invalidation; a lost wake-up would hang the
  // test here.
  EXPECT_TRUE(KLWaitForMessage(INFINITE));
  other.join();
  EXPECT_EQ(KLPumpMessages(), 1);
}

}  // namespace

namespace {

TEST_F(WindowPaint, TheDefaultProcedureErasesWithTheClassBrush) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcW;
  wc.hbrBackground = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  wc.lpszClassName = u"KLBrushedWindow";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"KLBrushedWindow", nullptr, WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  KLPumpMessages();  // WM_PAINT through DefWindowProcW: BeginPaint sends WM_ERASEBKGND
  int width = 0;
  const BYTE* pixels = KLWindowPixels(w, &width, nullptr);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 0x30);  // blue, green, red
  EXPECT_EQ(pixels[1], 0x20);
  EXPECT_EQ(pixels[2], 0x10);
  // The order matters: a class cannot go while a window of it exists, and the class refers to the
  // brush until it is gone.
  DestroyWindow(w);
  UnregisterClassW(u"KLBrushedWindow", nullptr);
  DeleteObject(wc.hbrBackground);
}

}  // namespace

namespace {

using kltest::Canvas;
using kltest::Dib32;

constexpr uint32_t kWhitePixel = 0x00FFFFFFu;

// Gives each position its own value, so a shifted or swapped pixel shows: (3, 2) becomes
// 0x00030207. This holds for x and y up to 255.
uint32_t PaintCode(int x, int y) { return 0x00010000u * static_cast<uint32_t>(x) + 0x100u * static_cast<uint32_t>(y) + 7u; }

void Fill(HDC dc, RECT rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

// Pixels of a 24-bit bottom-up BMP file as surface pixels, rows top-down.
std::vector<uint32_t> ReadBmp24(const std::string& path, int width, int height) {
  // Returned empty when the file cannot be opened or is too short, so callers check the size
  // before they index.
  std::vector<uint32_t> pixels;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return pixels;
  // BMP rows are padded to a multiple of four bytes: 150 pixels are 450 bytes, and (450 + 3) & ~3
  // gives 452.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> bytes(54 + stride * height);
  const bool whole = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  if (!whole) return pixels;
  for (int y = 0; y < height; ++y) {
    // The last stored row is the top one, so y = 0 reads row height - 1.
    const uint8_t* row = bytes.data() + 54 + stride * (height - 1 - y);
    for (int x = 0; x < width; ++x)
      pixels.push_back(uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16);
  }
  return pixels;
}

// A window's surface is white as made, however its drawing met it: each drawing is made on a
// fresh window and on a bitmap filled white, and the window must read like the bitmap, read by
// a copy from it, by its pixels and by its saved picture. The window is larger than a block of
// the surface's bookkeeping, and the drawings cover blocks whole, in part and across them.
TEST_F(WindowPaint, SurfacesReadWhiteWhereverNothingDrewOverThem) {
  // Neither side is a multiple of 64: a fill of 128 by 64 leaves 22 columns and 36 rows untouched.
  constexpr int kWidth = 150, kHeight = 100;
  const Dib32 tile(7, 5, true, PaintCode);
  const Dib32 band(kWidth, 4, false, PaintCode);
  const Dib32 tall(kWidth, 70, false, PaintCode);
  Canvas overlay(8, 8);
  overlay.Fill(0x00204080u);
  const std::pair<const char*, std::function<void(HDC)>> drawings[] = {
      {"nothing", [](HDC) {}},
      {"fills inside a block and across blocks",
       [](HDC dc) {
         Fill(dc, RECT{10, 10, 20, 20}, RGB(200, 0, 0));
         Fill(dc, RECT{60, 30, 140, 90}, RGB(0, 200, 0));
       }},
      {"a fill of whole blocks", [](HDC dc) { Fill(dc, RECT{0, 0, 128, 64}, RGB(1, 2, 3)); }},
      {"white fills over blank and drawn blocks, whole and in part",
       [](HDC dc) {
         Fill(dc, RECT{5, 5, 70, 70}, RGB(9, 8, 7));
         Fill(dc, RECT{0, 0, 150, 100}, RGB(255, 255, 255));
         Fill(dc, RECT{60, 60, 100, 90}, RGB(9, 8, 7));
         // Leaves an edge two pixels wide, along the left and top, of the colour before it.
         Fill(dc, RECT{62, 62, 140, 100}, RGB(255, 255, 255));
       }},
      {"drawn blocks made white again, then copies over them with every scan and with some",
       [&](HDC dc) {
         Fill(dc, RECT{0, 0, 150, 100}, RGB(9, 8, 7));
         Fill(dc, RECT{0, 0, 150, 100}, RGB(255, 255, 255));
         Fill(dc, RECT{10, 10, 140, 90}, RGB(9, 8, 7));
         Fill(dc, RECT{3, 0, 131, 100}, RGB(255, 255, 255));
         // Hands over 30 of the 70 scans, from scan 20 on, so the data pointer skips 20 rows.
         SetDIBitsToDevice(dc, 0, 0, kWidth, 70, 0, 0, 20, 30, tall.bits.data() + 20 * kWidth, &tall.info,
                           DIB_RGB_COLORS);
         SetDIBitsToDevice(dc, 20, 75, kWidth, 4, 0, 0, 0, 4, band.bits.data(), &band.info, DIB_RGB_COLORS);
         StretchDIBits(dc, 64, 64, 64, 36, 0, 0, 7, 5, tile.bits.data(), &tile.info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"a tile stretched across blocks",
       [&](HDC dc) {
         StretchDIBits(dc, 70, 33, 70, 50, 0, 0, 7, 5, tile.bits.data(), &tile.info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"two of four scans set",
       [&](HDC dc) {
         // The picture is four rows high but gets two scans; the other two rows must stay white.
         SetDIBitsToDevice(dc, 0, 60, kWidth, 4, 0, 0, 1, 2, band.bits.data() + kWidth, &band.info, DIB_RGB_COLORS);
       }},
      {"an inversion",
       [](HDC dc) {
         const RECT box{50, 50, 100, 80};
         InvertRect(dc, &box);
       }},
      {"a blend over the blank surface",
       [&](HDC dc) {
         // At a constant alpha of 128 about half of the old surface shows through, so blank pixels
         // must count as white.
         AlphaBlend(dc, 30, 20, 60, 50, overlay.dc(), 0, 0, 8, 8, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
       }},
      {"a copy of drawn and blank pixels within the surface",
       [](HDC dc) {
         Fill(dc, RECT{0, 0, 40, 40}, RGB(0, 0, 200));
         // Source and target share x 64 to 79 and y 40 to 49, so the copy must not read pixels it
         // has already written.
         BitBlt(dc, 64, 40, 80, 50, dc, 0, 0, SRCCOPY);
       }},
      {"grey fills over themselves, whole blocks and in part, and other colours in part",
       [](HDC dc) {
         Fill(dc, RECT{0, 0, 150, 100}, RGB(192, 192, 192));
         // The same colour again, which must change nothing.
         Fill(dc, RECT{0, 0, 100, 64}, RGB(192, 192, 192));
         Fill(dc, RECT{30, 10, 90, 50}, RGB(192, 192, 192));
         Fill(dc, RECT{20, 20, 70, 70}, RGB(1, 2, 3));
         Fill(dc, RECT{66, 0, 150, 30}, RGB(192, 192, 192));
         Fill(dc, RECT{70, 40, 150, 100}, RGB(255, 255, 255));
         Fill(dc, RECT{100, 50, 120, 60}, RGB(192, 192, 192));
       }},
      {"copies, an inversion and a blend over grey blocks",
       [&](HDC dc) {
         Fill(dc, RECT{0, 0, 150, 100}, RGB(192, 192, 192));
         StretchDIBits(dc, 70, 33, 70, 50, 0, 0, 7, 5, tile.bits.data(), &tile.info, DIB_RGB_COLORS, SRCCOPY);
         const RECT box{10, 50, 60, 80};
         InvertRect(dc, &box);
         AlphaBlend(dc, 30, 5, 60, 40, overlay.dc(), 0, 0, 8, 8, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
         BitBlt(dc, 0, 70, 64, 30, dc, 80, 0, SRCCOPY);
       }},
  };
  const std::string picture = testing::TempDir() + "window_blank_blocks.bmp";
  for (const auto& [name, draw] : drawings) {
    SCOPED_TRACE(name);
    Canvas expected(kWidth, kHeight);
    expected.Fill(kWhitePixel);
    draw(expected.dc());
    // The window is not filled first, unlike the bitmap: its whiteness is what is tested.
    HWND w = Make(0, 0, kWidth, kHeight);
    HDC dc = GetDC(w);
    draw(dc);
    Canvas copied(kWidth, kHeight);
    ASSERT_TRUE(BitBlt(copied.dc(), 0, 0, kWidth, kHeight, dc, 0, 0, SRCCOPY));
    ReleaseDC(w, dc);
    ASSERT_TRUE(KLSaveWindowBmp(w, picture.c_str()));
    const std::vector<uint32_t> saved = ReadBmp24(picture, kWidth, kHeight);
    ASSERT_EQ(saved.size(), size_t{kWidth} * kHeight);
    const auto* pixels = reinterpret_cast<const uint32_t*>(KLWindowPixels(w, nullptr, nullptr));
    ASSERT_NE(pixels, nullptr);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t want = expected.At(x, y);
        const size_t at = size_t(y) * kWidth + x;
        // The file has no fourth byte, so it is compared without it; the other two must match in
        // all 32 bits.
        if (copied.At(x, y) != want || saved[at] != (want & 0xFFFFFFu) || pixels[at] != want) {
          // Every wrong pixel is counted but three are printed, to keep a broken surface from
          // flooding the output.
          if (++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    DestroyWindow(w);
  }
  std::remove(picture.c_str());
}

// A saved picture leaves out a window's own surface where a child hides it, and shows it where
// no child does, blank parts white.
TEST_F(WindowPaint, PicturesShowChildrenOverTheirParentBlankOrDrawn) {
  HWND top = Make(0, 0, 130, 70);
  HWND cover = Make(0, 0, 130, 70, WS_CHILD | WS_VISIBLE, top);
  HWND empty = Make(10, 10, 0, 0, WS_CHILD | WS_VISIBLE, cover);  // no surface: hides nothing
  HWND inner = Make(100, 5, 20, 20, WS_CHILD | WS_VISIBLE, cover);
  ASSERT_NE(empty, nullptr);
  HDC dc = GetDC(top);
  Fill(dc, RECT{0, 0, 130, 70}, RGB(255, 0, 0));  // hidden whole by the child
  ReleaseDC(top, dc);
  dc = GetDC(inner);
  Fill(dc, RECT{0, 0, 10, 20}, RGB(0, 0, 255));
  ReleaseDC(inner, dc);
  const std::string picture = testing::TempDir() + "window_children.bmp";
  ASSERT_TRUE(KLSaveWindowBmp(top, picture.c_str()));
  const std::vector<uint32_t> saved = ReadBmp24(picture, 130, 70);
  ASSERT_EQ(saved.size(), 130u * 70u);
  // White from cover's blank surface, not the red below it.
  EXPECT_EQ(saved[0], kWhitePixel);
  // inner starts at (100, 5), so (105, 10) is its column 5, inside the blue half, and (115, 10)
  // its column 15.
  EXPECT_EQ(saved[10 * 130 + 105], 0x0000FFu);  // the inner child's drawn half
  EXPECT_EQ(saved[10 * 130 + 115], kWhitePixel);  // its blank half
  EXPECT_EQ(saved[69 * 130 + 129], kWhitePixel);
  // A smaller child hides only its part.
  MoveWindow(cover, 0, 0, 120, 70, FALSE);
  ASSERT_TRUE(KLSaveWindowBmp(top, picture.c_str()));
  const std::vector<uint32_t> smaller = ReadBmp24(picture, 130, 70);
  ASSERT_EQ(smaller.size(), 130u * 70u);
  EXPECT_EQ(smaller[0], kWhitePixel);
  // Column 125 is past cover's new width of 120, so top's red shows.
  EXPECT_EQ(smaller[125], 0xFF0000u);
  std::remove(picture.c_str());
}

}  // namespace
