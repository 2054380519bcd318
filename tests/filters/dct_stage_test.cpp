// The DCT stage over JPEG data made by libjpeg's compressor: the row layout, reads that span
// rows, the colour choice and data the library refuses.
#include <gtest/gtest.h>

#include "filters/dct_stage.h"
#include "tests/filters/filter_test_util.h"
#include "tests/filters/jpeg_fixture.h"

namespace kltest {
namespace {

CPDFStream* DctStage(Bytes& data, int32_t colorTransform = -1) {
  KLFilterParams p;
  p.colorTransform = colorTransform;
  return KLCreateStage(STREAM_DCT, data.data(), static_cast<int64_t>(data.size()), true, p);
}

TEST(DctStage, RowsAreDeliveredWhateverTheReadSize) {
  JpegLayout layout;
  layout.width = 37;
  layout.height = 21;
  layout.progressive = true;
  Bytes jpeg = EncodeJpeg(layout);
  const Bytes whole = Drain(DctStage(jpeg), 1 << 20);
  ASSERT_EQ(whole.size(), 37u * 21 * 3);
  for (int32_t chunk : {1, 7, 37 * 3, 37 * 3 + 1, 3 * 37 * 3, 1000}) {
    EXPECT_TRUE(SameBytes(Drain(DctStage(jpeg), chunk), whole)) << chunk;
  }
  // One row per read, then nothing past the last row.
  CPDFStream* stage = DctStage(jpeg);
  Bytes row(37 * 3 * 2);
  for (int y = 0; y < 21; ++y) ASSERT_EQ(stage->ReadBytes(row.data(), 37 * 3), 37 * 3) << y;
  EXPECT_EQ(stage->ReadBytes(row.data(), static_cast<int32_t>(row.size())), 0);
  delete stage;
}

TEST(DctStage, ComponentsFollowTheOutputColourSpace) {
  struct Case {
    J_COLOR_SPACE input, stored;
    bool adobe;
    int32_t colorTransform;
    int components;
  };
  const Case cases[] = {
      {JCS_GRAYSCALE, JCS_GRAYSCALE, false, -1, 1},
      {JCS_RGB, JCS_YCbCr, false, -1, 3},
      {JCS_RGB, JCS_YCbCr, false, 0, 3},
      {JCS_CMYK, JCS_CMYK, true, -1, 4},
      {JCS_CMYK, JCS_YCCK, true, 0, 4},
  };
  for (const Case& c : cases) {
    JpegLayout layout;
    layout.input = c.input;
    layout.stored = c.stored;
    layout.adobe = c.adobe;
    layout.jfif = !c.adobe;
    Bytes jpeg = EncodeJpeg(layout);
    CPDFStream* stage = DctStage(jpeg, c.colorTransform);
    EXPECT_EQ(static_cast<CPDFStreamDCT*>(stage)->components, c.components);
    EXPECT_EQ(Drain(stage).size(), static_cast<size_t>(48 * 40 * c.components));
  }
}

TEST(DctStage, ColorTransformZeroKeepsStoredYCbCr) {
  JpegLayout layout;
  Bytes jpeg = EncodeJpeg(layout);
  // The library's own decode to YCbCr is what the stage must deliver.
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  Bytes ycc(48 * 40 * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = ycc.data() + d.output_scanline * 48 * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  EXPECT_EQ(Drain(DctStage(jpeg, 0)), ycc);
  // Any other value converts to RGB.
  const Bytes rgb = Drain(DctStage(jpeg, -1));
  EXPECT_NE(rgb, ycc);
  EXPECT_EQ(Drain(DctStage(jpeg, 1)), rgb);
  // An Adobe marker decides for itself: the parameter is ignored.
  layout.adobe = true;
  Bytes adobe = EncodeJpeg(layout);
  EXPECT_EQ(Drain(DctStage(adobe, 0)), Drain(DctStage(adobe, -1)));
}

// The bytes of the JPEG without its marker segments of type `marker`.
Bytes WithoutSegments(const Bytes& jpeg, uint8_t marker) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t length = 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    if (jpeg[i + 1] != marker) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + length);
    i += length;
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

TEST(DctStage, DataTheLibraryRefusesDeliversNothing) {
  const Bytes good = EncodeJpeg(JpegLayout{});
  Bytes sof = good;
  // Frame size in the start-of-frame segment set to 65000 x 65000: beyond the pixel limit.
  for (size_t i = 2; i + 9 < sof.size(); ++i) {
    if (sof[i] == 0xFF && sof[i + 1] == 0xC0) {
      sof[i + 5] = sof[i + 7] = 0xFD;
      sof[i + 6] = sof[i + 8] = 0xE8;
      break;
    }
  }
  const Bytes cases[] = {
      ToBytes("not a JPEG at all"),
      Bytes(good.begin(), good.begin() + 20),  // the header cut short
      WithoutSegments(good, 0xDB),             // no quantisation tables: a fatal error
      sof,
  };
  for (const Bytes& data : cases) {
    Bytes copy = data;
    EXPECT_TRUE(Drain(DctStage(copy)).empty());
  }
}

TEST(DctStage, DataCutShortStillGivesEveryRow) {
  // The memory source ends the image for the library, which fills the missing rows.
  const Bytes good = EncodeJpeg(JpegLayout{});
  Bytes cut(good.begin(), good.begin() + good.size() / 2);
  EXPECT_EQ(Drain(DctStage(cut)).size(), 48u * 40 * 3);
}

}  // namespace
}  // namespace kltest
