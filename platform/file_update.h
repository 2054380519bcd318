// Changing files safely: the exclusive lock a save holds, cutting a file back, waiting until
// its data is on the disk, and replacing a file by a new one only once the new one is whole.
// Failures are errno values (0 when done).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_open.h"
#include "platform/win_types.h"

// Takes the exclusive lock of the open file, waiting at most `timeoutMs` for another holder to
// let go; EWOULDBLOCK when it did not. The lock belongs to this open of the file (flock), so
// two opens of one file exclude each other in one process too, and closing another descriptor
// of the file does not drop it. It is advisory: it keeps out other savers that take it, and
// nothing else.
int KLLockFile(FILE* file, int32_t timeoutMs);
void KLUnlockFile(FILE* file);

// What tells one state of a file from another without reading it: its size and the times its
// data and its inode last changed, to the nanosecond. Another program's change that keeps the
// size and the bytes a reader compares still moves the times.
struct KLFileStamp {
  int64_t size = -1;
  int64_t modified[2] = {};  // seconds, nanoseconds
  int64_t changed[2] = {};
  bool operator==(const KLFileStamp&) const = default;
  // The same size and modification time: what a write moves. A change of the file's metadata
  // alone (its mode, owner or links) moves only the change time.
  bool SameData(const KLFileStamp& other) const {
    return size == other.size && modified[0] == other.modified[0] && modified[1] == other.modified[1];
  }
};

// The stamp of the open file as the system has it (writes still in its stdio buffer not
// counted); false when it cannot be had.
bool KLGetFileStamp(FILE* file, KLFileStamp* stamp);
// The stamp of the file `path` (UTF-16) names, links followed; false when it cannot be had.
bool KLGetPathStamp(const WCHAR* path, KLFileStamp* stamp);
// The same for a file-system name (bytes, as the system takes them).
bool KLGetNameStamp(const char* name, KLFileStamp* stamp);

// Makes the open file `size` bytes long. Writes still in its stdio buffer are handed to the
// system first and dropped when that fails, so none of them can land past the new end later.
int KLSetFileSize(FILE* file, int64_t size);

// Hands the stdio buffer to the system and waits until the file's data is on the disk.
int KLSyncFile(FILE* file);

// Hands the stdio buffer to the system, then writes `count` bytes at `position` past it: one
// system call, continued after a short one until every byte is taken or a call fails, so that a
// process killed between calls leaves none of the bytes or a prefix that one whole call wrote.
// Their room on the disk is reserved first (the file's size unchanged): a disk without it, or a
// file size limit they would pass, refuses before any byte is written (ENOSPC, EDQUOT, EFBIG).
// The stdio position stays where it was. *written is the number of bytes taken.
int KLWriteAt(FILE* file, int64_t position, const void* bytes, size_t count, size_t* written);

// The path as an absolute name (UTF-16): a relative one is taken from the current directory,
// so that it names the same file after the process changes directory. Neither "." nor ".."
// nor links are resolved. Returns the length written without the NUL, 0 when the directory
// cannot be had, and when `size` is too small, the size needed with the NUL, as the Windows
// call answers.
DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** filePart);

// A new content for a file, written into a new file in the same folder and put in the place
// of the old one only once it is whole and on the disk: until then the old file stays as it
// was, also when the process dies while writing (a hidden ".kelvo-save-*" file may then be
// left beside it). The new file is made, put in place and removed through the folder, not its
// name, so a folder moved meanwhile keeps nothing of it. The new file has the old one's owner and
// group (as far as the process may give them) and its permission bits from the start. A target
// that is a symbolic link keeps its link: the file it names is replaced, or made when the link
// names no file yet. Taken as the entry itself, a link, FIFO, socket or device there is no old
// file: the new one replaces it.
class CKLFileReplace {
 public:
  CKLFileReplace() = default;
  CKLFileReplace(const CKLFileReplace&) = delete;
  CKLFileReplace& operator=(const CKLFileReplace&) = delete;
  // Removes the new file unless it was committed.
  ~CKLFileReplace() { Abandon(); }

  // Creates the new file, open for reading and writing. An existing target must be a regular
  // file that this process may write (EACCES, EISDIR or ENODEV otherwise); it is locked as
  // KLLockFile locks, waiting at most `lockTimeoutMs`, until the end.
  int Begin(const WCHAR* target, int32_t lockTimeoutMs, KLLinkRule links = KLLinkRule::kFollow);
  // After a failed Begin: true when the folder refused the new file (it is read-only), whatever
  // the target allows.
  bool FolderRefused() const { return folderRefused_; }
  // The new file after Begin, else null. The caller writes it and leaves it open.
  FILE* File() const { return file_; }
  // Syncs the new file, gives it the permission bits of the old one (a new target those any new
  // file gets), puts it in the target's place and syncs the folder. The folder must still go by
  // its name: ENOENT when it was moved away, ESTALE when another stands there now. On failure
  // the new file is removed and the target is as it was.
  int Commit();
  // Removes the new file; the target is as it was.
  void Abandon();

 private:
  void Release();

  FILE* file_ = nullptr;
  std::string folder_;      // the name of the folder the new file is made in
  std::string tempName_;    // the new file's name in that folder
  std::string targetName_;  // the name it takes there: the target's, or that of the file a followed link names
  int folderFd_ = -1;       // the folder, open
  int targetFd_ = -1;       // the old file, locked; -1 when there is none
  uint32_t mode_ = 0;   // the old file's permission bits
  uint32_t owner_ = 0;  // and its owner and group
  uint32_t group_ = 0;
  bool folderRefused_ = false;
};
