// The PDF date text ("D:YYYYMMDDHHmmSS+HH'mm'") of the current local time, as written into the
// Info dictionary's ModDate when a document is saved.
#pragma once

#include <cstdint>
#include <ctime>

// Writes the current local time as a NUL-terminated PDF date into buffer (at least 24 bytes) and
// returns its length (23).
int32_t KLFormatPDFDate(char* buffer);

// The same for the calendar time t, broken down with the process's local zone.
int32_t KLFormatPDFDateAt(char* buffer, time_t t);

// The same for an already broken-down local time whose zone lies zoneMinutes east of UTC
// (negative west of it).
int32_t KLFormatPDFDateFrom(char* buffer, const struct tm& local, int32_t zoneMinutes);
