// The system's cryptographic random source, under the Windows name.
#pragma once

#include "platform/win_types.h"

typedef BYTE BOOLEAN;

// Fills `length` bytes with unpredictable random bytes from the kernel; FALSE when it cannot.
BOOLEAN RtlGenRandom(LPVOID buffer, ULONG length);
