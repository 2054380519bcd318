// What kelvo-host's commands share: their exit codes, and the document object created through
// the registry and opened on a file.
#pragma once

#include "com/kelvo_idl.h"

inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoServer = 69;
// A page, or an outline item, that the document does not have.
inline constexpr int kExitPageRange = 3;

// A KelvoDoc created through the registry, or null with the message and exit code in `rc`.
IKelvoDoc* CreateDoc(int* rc);
// Opens the file in the document; 0 when it opened, else the exit code, with its message.
int OpenDocument(IKelvoDoc* doc, const char* file, const char* password);
