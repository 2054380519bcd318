/*
 * Calls MessageBoxW with a caption and without one, and checks the button it returns, the line on
 * captured standard error and the call it records.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBox, WritesCaptionAndTextToStandardErrorAndRecordsTheCall) {
  // Compared as a difference, so message boxes shown earlier in the process do not matter.
  const unsigned before = KLMessageBoxCount();
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"Width of BMP is not in range [128, 4096]", u"Error", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Width of BMP is not in range [128, 4096]\n");
  EXPECT_EQ(KLMessageBoxCount(), before + 1);
  std::u16string caption, text;
  ASSERT_TRUE(KLLastMessageBox(&caption, &text));
  EXPECT_EQ(caption, u"Error");
  EXPECT_EQ(text, u"Width of BMP is not in range [128, 4096]");

  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(nullptr, u"Caf\u00e9?", nullptr, MB_YESNO), IDYES);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ": Caf\xc3\xa9?\n") << "UTF-8 on the terminal";
}

}  // namespace
