/*
 * Turns the clock or a given time into local fields and a zone offset, which one shared formatter
 * writes as PDF date text.
 */
#include "writer/pdf_date.h"

#include <cstdio>
#include <cstdlib>

int32_t KLFormatPDFDateFrom(char* buffer, const struct tm& local, int32_t zoneMinutes) {
  const char sign = zoneMinutes < 0 ? '-' : '+';
  // The sign is written separately, so -330 splits into 5 and 30 and gives -05'30'.
  const int32_t zone = std::abs(zoneMinutes);
  // Years past 9999 would not fit the 24-byte buffer: the date is cut, never overrun.
  const int written = std::snprintf(
      buffer, 24, "D:%04d%02d%02d%02d%02d%02d%c%02d'%02d'", local.tm_year + 1900, local.tm_mon + 1,
      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, zone / 60, zone % 60);
  if (written < 0) {
    buffer[0] = 0;
    return 0;
  }
  // snprintf returns the length before cutting; a cut text holds 23 characters.
  return written < 24 ? written : 23;
}

int32_t KLFormatPDFDateAt(char* buffer, time_t t) {
  struct tm local = {};
  if (!localtime_r(&t, &local)) {
    buffer[0] = 0;
    return 0;
  }
  // tm_gmtoff is in seconds east of UTC, daylight saving included.
  return KLFormatPDFDateFrom(buffer, local, static_cast<int32_t>(local.tm_gmtoff / 60));
}

int32_t KLFormatPDFDate(char* buffer) { return KLFormatPDFDateAt(buffer, std::time(nullptr)); }
