// Opening files by UTF-16 name, as the wide-character C runtime does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win_types.h"

// Opens `path` (UTF-16, converted to the UTF-8 file-system name) with `mode`, which may use
// the letters r w a + b t x. Null on failure, with errno set; a path holding an unpaired
// surrogate or a mode with other letters gives EINVAL. The lone low surrogates U+DC80 to U+DCFF
// stand for the bytes 0x80 to 0xFF of a file-system name that is not UTF-8 (the escape
// KLNameToUtf16 makes), so every name the system hands out opens. The descriptor is not
// inherited by child processes.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);

// How a symbolic link that a path's last part names is taken: followed, as the C runtime does,
// or not, for a file of a folder of the library's own, which nothing in its place may send
// elsewhere.
enum class KLLinkRule { kFollow, kEntryItself };

// As _wfopen, for a regular file only: a directory, FIFO, socket or device gives null at once
// (errno EISDIR for a directory, ENODEV otherwise), without blocking on the open and without
// reading from it. With kEntryItself a link gives null too (ELOOP).
FILE* KLOpenRegularFile(const WCHAR* path, const WCHAR* mode,
                        KLLinkRule links = KLLinkRule::kFollow);

// Opens `path` for reading and writing from its start, created when missing and otherwise with its
// bytes kept, as _wfopen does otherwise: a writer going over a file it wrote before reuses the
// file's blocks instead of having them freed and taken anew. The caller cuts a regular file to the
// length it wrote with KLCutFile.
FILE* KLOpenToWriteOver(const WCHAR* path);

// Has the system give the open file its first `length` bytes of storage at once, the file at
// least that long: a writer that knows how much it will write saves the system taking the
// blocks one write at a time. False, with errno set and the file unchanged, where the file
// system cannot (the writes then take the blocks as before) or the storage is not there.
bool KLReserveFile(FILE* file, int64_t length);

// Cuts the open file to `length` bytes after handing its stdio buffer to the system (a file of
// that length is left as it is); false with errno set when either fails.
bool KLCutFile(FILE* file, int64_t length);

// A file-system name (bytes, usually UTF-8) as UTF-16 that _wfopen opens again: valid UTF-8
// decodes, and every byte of an invalid sequence becomes the lone surrogate U+DC00 + byte.
// `out` holds `units` units; returns the units written without the NUL (0 when it does not
// fit, or for null).
int KLNameToUtf16(const char* name, WCHAR* out, int units);

// True when KLOpenRegularFile(path, u"rb") would open the file: a regular file the process may
// read. Looks at the file without opening it.
bool KLIsReadableRegularFile(const WCHAR* path);

// Reads into the `count` buffers `parts` of `sizes` bytes, one after the other, from `position`
// of the open file, past its stdio buffer and without moving its stdio position (the caller
// flushes its own writes first). Returns the bytes read: fewer than asked only at the end of the
// file or on a read error.
int64_t KLReadFileAt(FILE* file, int64_t position, void* const* parts, const int64_t* sizes, int count);

// The size of the open file as the system has it (writes still in its stdio buffer not
// counted), -1 when it cannot be had.
int64_t KLFileSystemSize(FILE* file);

// True when the open file is a regular file, not a device, FIFO or socket.
bool KLIsRegularFile(FILE* file);

// True when `path` names the file open as `file` (the same device and inode), whatever name it
// was opened by; false when either cannot be examined.
bool KLIsSameFile(FILE* file, const WCHAR* path);

// The file-system name (UTF-8, escaped bytes as they were) under which _wfopen opens `path`,
// appended to `name`; false for a null path or an unpaired surrogate.
bool KLFileSystemName(const WCHAR* path, std::string& name);

// Deletes the file `path` names, as the C runtime's remove; 0 when done, -1 with errno set.
int _wremove(const WCHAR* path);
