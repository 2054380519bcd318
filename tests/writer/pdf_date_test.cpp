/*
 * Checks the text that the PDF date formatters write into a 24-byte buffer: 23 characters, which
 * are D:, the local time and its offset from UTC. DateIn sets the process-wide TZ variable around
 * one call and puts it back, so it must not run beside threads that read local time.
 */
#include "writer/pdf_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs the formatter for time t with the process zone set to tz, restoring the zone afterwards.
std::string DateIn(const char* tz, time_t t) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may overwrite or free the string that getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", tz, 1);
  tzset();
  char buffer[24];
  int32_t n = KLFormatPDFDateAt(buffer, t);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(n, 23);
  return std::string(buffer, n);
}

TEST(PdfDate, ZonesOfWholeHoursAndMinutes) {
  // POSIX zone strings count hours west as positive, so EET-2 lies two hours east and gives
  // +02'00'.
  struct Case {
    const char* tz;
    time_t t;
    const char* want;
  } cases[] = {
      // 2024-03-03 12:05:09 UTC.
      {"EET-2", 1709467509, "D:20240303140509+02'00'"},
      {"UTC0", 1709467509, "D:20240303120509+00'00'"},
      // 2024-05-01 05:30:00 UTC is half past midnight five hours west.
      {"EST5", 1714541400, "D:20240501003000-05'00'"},
      {"IST-5:30", 1709467509, "D:20240303173509+05'30'"},
      {"NST3:30", 1709467509, "D:20240303083509-03'30'"},
      {"NPT-5:45", 1709467509, "D:20240303175009+05'45'"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateIn(c.tz, c.t), c.want) << c.tz;
}

TEST(PdfDate, FormatsGivenLocalTime) {
  struct tm local = {};
  local.tm_year = 99;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 58;
  char buffer[24];
  // -570 minutes is 9 hours 30 minutes west; tm_year 99 counts from 1900.
  EXPECT_EQ(KLFormatPDFDateFrom(buffer, local, -570), 23);
  EXPECT_STREQ(buffer, "D:19991231235958-09'30'");
}

TEST(PdfDate, CurrentTimeHasTheFixedShape) {
  char buffer[24];
  ASSERT_EQ(KLFormatPDFDate(buffer), 23);
  EXPECT_EQ(std::string(buffer, 2), "D:");
  EXPECT_TRUE(buffer[16] == '+' || buffer[16] == '-');
  EXPECT_EQ(buffer[19], '\'');
  EXPECT_EQ(buffer[22], '\'');
}

}  // namespace
