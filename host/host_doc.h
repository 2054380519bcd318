// What kelvo-host's commands share: their exit codes, and the document object created through
// the registry and opened on a file.
#pragma once

#include <cstddef>
#include <string>

#include "com/kelvo_idl.h"

inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoServer = 69;
// A page, or an outline item, that the document does not have.
inline constexpr int kExitPageRange = 3;

// A KelvoDoc created through the registry, or null with the message and exit code in `rc`.
IKelvoDoc* CreateDoc(int* rc);
// Opens the file in the document; 0 when it opened, else the exit code, with its message.
int OpenDocument(IKelvoDoc* doc, const char* file, const char* password);

// ": " and the reason the server gave for the call that just failed on this thread (its error
// object: a save, or a property change not taken), or nothing when it gave none.
std::string FailureReason();

// Command-line text is UTF-8; the server takes UTF-16.
std::u16string Utf8ToUtf16(const char* text);
// UTF-16 text as one line of UTF-8, control characters as spaces.
std::string OneLineUtf8(const char16_t* text, size_t units);
// A finite number with '.' as the decimal point, the whole word.
bool ParseNumber(const char* text, double* value);
