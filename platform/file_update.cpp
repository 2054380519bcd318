#include "platform/file_update.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/file_open.h"
#include "platform/random.h"

namespace {

constexpr int32_t kLockPollMs = 10;

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

int LockDescriptor(int fd, int32_t timeoutMs) {
  const int64_t deadline = MonotonicMs() + (timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (MonotonicMs() >= deadline) return EWOULDBLOCK;
    const struct timespec pause = {0, kLockPollMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

// A file system that keeps no sync (EINVAL, ENOSYS, EOPNOTSUPP) has nothing more to wait for.
int SyncDescriptor(int fd) {
  while (fsync(fd) != 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

// True unless the file system tells that it has fewer free blocks than the file needs to reach
// `end` bytes. Blocks kept for the privileged count for a process that runs as root.
bool FreeBlocksHold(int fd, int64_t end) {
  struct stat st;
  struct statvfs fs;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || end <= st.st_size) return true;
  if (fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0 || fs.f_frsize == 0) return true;
  const uint64_t block = fs.f_frsize;
  const auto blocks = [block](int64_t size) { return (static_cast<uint64_t>(size) + block - 1) / block; };
  return blocks(end) - blocks(st.st_size) <= (geteuid() == 0 ? fs.f_bfree : fs.f_bavail);
}

// Room for the bytes [position, end) before any of them is written, so that a disk without it
// refuses now instead of taking a part. The room is reserved without changing the file's size;
// what is reserved past the end and never written goes when the file is cut (KLSetFileSize).
// A file system that reserves nothing is asked for its free blocks instead. 0 when there is room
// (or nothing tells otherwise), else ENOSPC, EDQUOT or EFBIG.
int ReserveRoom(int fd, int64_t position, int64_t end) {
  // The process's own limit on file sizes cuts a write short as a full disk does.
  struct rlimit cap;
  if (getrlimit(RLIMIT_FSIZE, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(end) > cap.rlim_cur) {
    return EFBIG;
  }
  const off_t length = static_cast<off_t>(end - position);
  while (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position), length) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return errno;
    return FreeBlocksHold(fd, end) ? 0 : ENOSPC;
  }
  return 0;
}

// The folder part of a file-system name ("." for a bare name).
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Most links followed from one name, as the system follows them.
constexpr int kMaxLinks = 40;

// The name a chain of symbolic links ends at, whether or not a file stands there: a link that
// names no file yet still says where its file goes. 0, or ELOOP for a chain that does not end.
int FollowLinks(std::string& name) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    char link[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
    if (n < 0) return errno;
    link[n] = 0;
    name = link[0] == '/' ? std::string(link) : FolderOf(name) + "/" + link;
  }
  return ELOOP;
}

// The permission bits a new file gets from the process's file mode creation mask.
uint32_t NewFileMode() {
  uint32_t mask = 022;
  // The mask is read without setting it, which would race with other threads' creations.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status)) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<uint32_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

}  // namespace

int KLLockFile(FILE* file, int32_t timeoutMs) {
  if (!file) return EBADF;
  return LockDescriptor(fileno(file), timeoutMs);
}

void KLUnlockFile(FILE* file) {
  if (file) flock(fileno(file), LOCK_UN);
}

namespace {

void StampOf(const struct stat& st, KLFileStamp* stamp) {
  stamp->size = st.st_size;
  stamp->modified[0] = st.st_mtim.tv_sec;
  stamp->modified[1] = st.st_mtim.tv_nsec;
  stamp->changed[0] = st.st_ctim.tv_sec;
  stamp->changed[1] = st.st_ctim.tv_nsec;
}

}  // namespace

bool KLGetFileStamp(FILE* file, KLFileStamp* stamp) {
  struct stat st;
  if (!file || !stamp || fstat(fileno(file), &st) != 0) return false;
  StampOf(st, stamp);
  return true;
}

bool KLGetPathStamp(const WCHAR* path, KLFileStamp* stamp) {
  std::string name;
  return path && KLFileSystemName(path, name) && KLGetNameStamp(name.c_str(), stamp);
}

bool KLGetNameStamp(const char* name, KLFileStamp* stamp) {
  struct stat st;
  if (!name || !stamp || stat(name, &st) != 0) return false;
  StampOf(st, stamp);
  return true;
}

int KLSetFileSize(FILE* file, int64_t size) {
  if (!file || size < 0) return EINVAL;
  if (std::fflush(file) != 0) __fpurge(file);
  clearerr(file);
  while (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int KLSyncFile(FILE* file) {
  if (!file) return EBADF;
  if (std::fflush(file) != 0) return errno ? errno : EIO;
  return SyncDescriptor(fileno(file));
}

int KLWriteAt(FILE* file, int64_t position, const void* bytes, size_t count, size_t* written) {
  *written = 0;
  if (!file || !bytes || position < 0) return EINVAL;
  if (std::fflush(file) != 0) return errno ? errno : EIO;
  if (count == 0) return 0;
  const int reserved = ReserveRoom(fileno(file), position, position + static_cast<int64_t>(count));
  if (reserved != 0) return reserved;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (*written < count) {
    const ssize_t n = pwrite(fileno(file), p + *written, count - *written, static_cast<off_t>(position) +
                                                                                static_cast<off_t>(*written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    *written += static_cast<size_t>(n);
  }
  return 0;
}

DWORD GetFullPathNameW(const WCHAR* path, DWORD size, WCHAR* buffer, WCHAR** filePart) {
  std::string name;
  if (!path || path[0] == 0 || !KLFileSystemName(path, name)) return 0;
  if (name[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return 0;
    std::string dir = cwd;
    free(cwd);
    name = dir + (dir.back() == '/' ? "" : "/") + name;
  }
  // UTF-16 never needs more units than the name has bytes.
  std::u16string wide(name.size() + 1, u'\0');
  const int units = KLNameToUtf16(name.c_str(), wide.data(), static_cast<int>(wide.size()));
  if (units <= 0) return 0;
  if (!buffer || size < static_cast<DWORD>(units) + 1) return static_cast<DWORD>(units) + 1;
  std::memcpy(buffer, wide.data(), sizeof(WCHAR) * (static_cast<size_t>(units) + 1));
  if (filePart) {
    WCHAR* last = buffer;
    for (WCHAR* p = buffer; *p; ++p) {
      if (*p == u'/') last = p + 1;
    }
    *filePart = *last ? last : nullptr;
  }
  return static_cast<DWORD>(units);
}

namespace {

// 0 when the folder open as `fd` is still the one `name` names; otherwise why not: ENOENT when no
// folder goes by that name now, ESTALE when another one does.
int StillNamed(int fd, const std::string& name) {
  struct stat held;
  struct stat named;
  if (fstat(fd, &held) != 0 || stat(name.c_str(), &named) != 0) return errno;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : ESTALE;
}

}  // namespace

int CKLFileReplace::Begin(const WCHAR* target, int32_t lockTimeoutMs, KLLinkRule links) {
  Abandon();
  std::string name;
  if (!target || target[0] == 0 || !KLFileSystemName(target, name)) return EINVAL;
  const bool follow = links == KLLinkRule::kFollow;
  // A followed link keeps pointing where it did: the file it names is the one replaced, or made.
  if (follow) {
    if (const int error = FollowLinks(name)) return error;
  }
  struct stat st;
  const bool found = (follow ? stat(name.c_str(), &st) : lstat(name.c_str(), &st)) == 0;
  if (found && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (follow) return ENODEV;
    // The entry itself: what stands there is never opened, and the rename replaces it.
  } else if (!found && errno != ENOENT) {
    return errno;
  }
  // Everything after goes through the folder itself, not its name: moved while the new file is
  // written, the folder takes the new file along, and it is still removed there.
  folder_ = FolderOf(name);
  targetName_ = name.substr(name.rfind('/') + 1);
  folderFd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return errno;
  if (found && S_ISREG(st.st_mode)) {
    // Opened for writing, never truncated: the old file must be one this process may change.
    const int noFollow = follow ? 0 : O_NOFOLLOW;
    targetFd_ = openat(folderFd_, targetName_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow);
    if (targetFd_ < 0) {
      const int error = errno;
      Release();
      return error;
    }
    if (const int error = LockDescriptor(targetFd_, lockTimeoutMs)) {
      Release();
      return error;
    }
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  }
  // Until it takes the old file's place the new one is readable by nobody the old one was not
  // readable by: it is made with the old file's bits, or the owner's alone.
  const uint32_t createMode = targetFd_ >= 0 ? (mode_ & 0777) : 0600;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[6];
    if (!RtlGenRandom(random, sizeof random)) break;
    char temp[32];
    std::snprintf(temp, sizeof temp, ".kelvo-save-%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5]);
    const int fd = openat(folderFd_, temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int error = errno;
      Release();
      folderRefused_ = error == EACCES || error == EPERM || error == EROFS;
      return error;
    }
    tempName_ = temp;
    // The old file's owner and group from the start, as far as this process may give them:
    // another user's file stays theirs, and the group that may read it stays the one.
    if (targetFd_ >= 0 && fchown(fd, owner_, group_) != 0) {
      if (fchown(fd, static_cast<uid_t>(-1), group_) != 0) {
        // Not a group of this process: nobody but the owner reads the new file.
        fchmod(fd, createMode & 0700);
      }
    }
    file_ = fdopen(fd, "r+");
    if (!file_) {
      const int error = errno;
      close(fd);
      Abandon();
      return error;
    }
    return 0;
  }
  Release();
  return EEXIST;
}

int CKLFileReplace::Commit() {
  if (!file_) return EBADF;
  int error = KLSyncFile(file_);
  // The old file's readers keep their rights, and nobody gains any; a new file gets the bits
  // any new file gets.
  const uint32_t mode = targetFd_ >= 0 ? mode_ : NewFileMode();
  if (!error && fchmod(fileno(file_), mode) != 0) error = errno;
  FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0 && !error) error = errno;
  // A folder moved meanwhile is no longer where the target was asked for: the new file takes
  // no place there, nor in whatever stands at the folder's name now.
  if (!error) error = StillNamed(folderFd_, folder_);
  if (!error && renameat(folderFd_, tempName_.c_str(), folderFd_, targetName_.c_str()) != 0) error = errno;
  if (error) {
    Abandon();
    return error;
  }
  tempName_.clear();
  // The new name is made durable too; the file is in place whatever this answers.
  const int folder = openat(folderFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    SyncDescriptor(folder);
    close(folder);
  }
  Release();
  return 0;
}

void CKLFileReplace::Abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!tempName_.empty()) unlinkat(folderFd_, tempName_.c_str(), 0);
  tempName_.clear();
  Release();
}

void CKLFileReplace::Release() {
  // Closing the old file's descriptor lets go of its lock.
  if (targetFd_ >= 0) close(targetFd_);
  targetFd_ = -1;
  if (folderFd_ >= 0) close(folderFd_);
  folderFd_ = -1;
  mode_ = 0;
  folderRefused_ = false;
}
