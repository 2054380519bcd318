/*
 * Opens, measures, resizes and reads files named in UTF-16. The open functions turn the path into
 * bytes, check the mode letters where a mode is given, and report failure as null with errno set.
 * KLFileSystemName and KLNameToUtf16 are inverses: bytes that are no UTF-8 travel as the lone
 * units 0xDC80 to 0xDCFF, so a name converted to UTF-16 can still open the same file. The other
 * functions work on an open FILE or query a path.
 */
#include "platform/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

namespace {

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Writes 1 to 4 bytes by the size of `cp`: U+20AC becomes E2 82 AC. The caller keeps surrogates
// out.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Appends to `name`, which should come in empty and may hold part of the path after a false
// return.
bool KLFileSystemName(const WCHAR* path, std::string& name) {
  if (!path) return false;
  for (const WCHAR* p = path; *p != 0; ++p) {
    const uint32_t u = *p;
    if (IsHigh(u) && IsLow(p[1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      PutUtf8(name, 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00));
      ++p;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      // A lone low surrogate in this range stands for one raw byte: 0xDCE9 is written as E9. The
      // pair test must come first, since the second half of a pair can have the same values.
      name += static_cast<char>(u - 0xDC00);
    } else if (IsHigh(u) || IsLow(u)) {
      return false;
    } else {
      PutUtf8(name, u);
    }
  }
  return true;
}

namespace {

struct OpenMode {
  char stdio[16];  // the mode for fdopen/fopen, with 'e'
  int flags;       // for open(2)
  bool truncate;
};

// The mode letters, or false for an unknown letter or none.
bool ParseMode(const WCHAR* mode, OpenMode& out) {
  size_t m = 0;
  bool read = false, write = false, append = false, plus = false, exclusive = false;
  for (const WCHAR* p = mode; *p != 0; ++p) {
    const bool known = *p == u'r' || *p == u'w' || *p == u'a' || *p == u'+' || *p == u'b' ||
                       *p == u'x' || *p == u't';
    // Keeps room for the 'e' and the terminator: at most 14 letters fit in the 16 bytes.
    if (!known || m + 2 >= sizeof(out.stdio)) return false;
    read = read || *p == u'r';
    write = write || *p == u'w';
    append = append || *p == u'a';
    plus = plus || *p == u'+';
    exclusive = exclusive || *p == u'x';
    // Text and binary mode are the same here.
    if (*p != u't') out.stdio[m++] = static_cast<char>(*p);
  }
  if (m == 0) return false;
  // 'e' keeps the descriptor out of child processes.
  out.stdio[m++] = 'e';
  out.stdio[m] = '\0';
  const int access = plus ? O_RDWR : (read ? O_RDONLY : O_WRONLY);
  out.flags = access | O_CLOEXEC | O_NOCTTY;
  if (write || append) out.flags |= O_CREAT;
  if (append) out.flags |= O_APPEND;
  if (exclusive) out.flags |= O_EXCL;
  // O_TRUNC is left out of `flags`; the opener truncates once it knows what it has opened.
  out.truncate = write;
  return true;
}

}  // namespace

// Leaves the open to fopen, so unlike KLOpenRegularFile it does not insist on a regular file, and
// 'w' truncates during the open.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  OpenMode parsed;
  std::string name;
  if (path == nullptr || mode == nullptr || path[0] == 0 || !ParseMode(mode, parsed) ||
      !KLFileSystemName(path, name)) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen(name.c_str(), parsed.stdio);
}

FILE* KLOpenRegularFile(const WCHAR* path, const WCHAR* mode, KLLinkRule links) {
  OpenMode parsed;
  std::string name;
  if (path == nullptr || mode == nullptr || path[0] == 0 || !ParseMode(mode, parsed) ||
      !KLFileSystemName(path, name)) {
    errno = EINVAL;
    return nullptr;
  }
  // Non-blocking, so that a FIFO without a writer cannot hold the open; nothing is truncated
  // before the file is known to be regular.
  const int noFollow = links == KLLinkRule::kEntryItself ? O_NOFOLLOW : 0;
  const int fd = open(name.c_str(), parsed.flags | O_NONBLOCK | noFollow, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    close(fd);
    errno = error;
    return nullptr;
  }
  // The non-blocking flag was wanted just for the open and is taken off before the stream is used.
  if ((parsed.truncate && ftruncate(fd, 0) != 0) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // close may change errno, so the cause is saved around it.
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  FILE* file = fdopen(fd, parsed.stdio);
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

FILE* KLOpenToWriteOver(const WCHAR* path) {
  std::string name;
  if (path == nullptr || path[0] == 0 || !KLFileSystemName(path, name)) {
    errno = EINVAL;
    return nullptr;
  }
  // Without O_TRUNC an existing file keeps its content and length. Where the new data is shorter,
  // the old tail stays until the file is cut, as KLCutFile does.
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "r+b");
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool KLReserveFile(FILE* file, int64_t length) {
  // Mode 0 allocates from the start and grows a shorter file to `length`, so the size then counts
  // bytes not yet written.
  return file != nullptr && length > 0 && fallocate(fileno(file), 0, 0, static_cast<off_t>(length)) == 0;
}

bool KLCutFile(FILE* file, int64_t length) {
  // Buffered bytes must reach the file first, or they would be missing from the size compared
  // below and could be written after the cut.
  if (file == nullptr || length < 0 || std::fflush(file) != 0) return false;
  // A file of that length already is left alone: cutting it to its own length still has the
  // system go through its cached pages and its blocks.
  return KLFileSystemSize(file) == length || ftruncate(fileno(file), length) == 0;
}

int KLNameToUtf16(const char* name, WCHAR* out, int units) {
  if (!name || !out || units <= 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  int n = 0;
  auto put = [&](uint32_t u) {
    // One unit is held back for the terminator: `units` of 4 takes 3. A name that does not fit
    // gives 0, not a shortened name.
    if (n + 1 >= units) return false;
    out[n++] = static_cast<WCHAR>(u);
    return true;
  };
  while (*p) {
    const uint32_t lead = *p;
    int follow = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                                : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
    uint32_t cp = follow == 0 ? lead : follow == 1 ? lead & 0x1F : follow == 2 ? lead & 0x0F : lead & 0x07;
    bool valid = follow >= 0;
    for (int k = 1; valid && k <= follow; ++k) {
      // The terminator fails this test too, so a sequence cut off by the end of the name is not
      // read past it.
      valid = (p[k] & 0xC0) == 0x80;
      if (valid) cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
    if (valid && follow == 2) valid = cp >= 0x800 && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid && follow == 3) valid = cp >= 0x10000 && cp <= 0x10FFFF;
    if (!valid) {
      // Only the lead byte is escaped, and decoding resumes at the next one: a stray E9 becomes
      // 0xDCE9.
      if (!put(0xDC00 + lead)) return 0;
      ++p;
      continue;
    }
    if (cp >= 0x10000) {
      if (!put(0xD800 + ((cp - 0x10000) >> 10)) || !put(0xDC00 + ((cp - 0x10000) & 0x3FF))) return 0;
    } else if (!put(cp)) {
      return 0;
    }
    p += follow + 1;
  }
  out[n] = 0;
  return n;
}

// Fills the parts in order from one stretch of the file, without moving the file position or using
// the FILE's buffer. The total returned is short at the end of the file or after an error.
int64_t KLReadFileAt(FILE* file, int64_t position, void* const* parts, const int64_t* sizes, int count) {
  constexpr int kMaxParts = 64;
  if (!file || position < 0 || count <= 0) return 0;
  const int fd = fileno(file);
  int64_t done = 0;
  int first = 0;
  int64_t skip = 0;  // bytes of parts[first] already read
  while (first < count) {
    struct iovec io[kMaxParts];
    int n = 0;
    for (int i = first; i < count && n < kMaxParts; ++i, ++n) {
      const int64_t from = i == first ? skip : 0;
      io[n].iov_base = static_cast<uint8_t*>(parts[i]) + from;
      io[n].iov_len = static_cast<size_t>(sizes[i] - from);
    }
    const ssize_t got = preadv(fd, io, n, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
    // Move past the parts filled; a short read goes on where it stopped.
    int64_t left = got;
    // With sizes 10 and 20 and 15 bytes read, this ends at part 1 with `skip` 5. Empty parts are
    // stepped over as well.
    while (first < count && left >= sizes[first] - skip) {
      left -= sizes[first] - skip;
      skip = 0;
      ++first;
    }
    skip += left;
  }
  return done;
}

int64_t KLFileSystemSize(FILE* file) {
  struct stat st;
  if (!file || fstat(fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool KLIsRegularFile(FILE* file) {
  struct stat st;
  return file && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

bool KLIsReadableRegularFile(const WCHAR* path) {
  std::string name;
  if (!path || path[0] == 0 || !KLFileSystemName(path, name)) return false;
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), R_OK) == 0;
}

bool KLIsSameFile(FILE* file, const WCHAR* path) {
  std::string name;
  if (!file || !path || !KLFileSystemName(path, name)) return false;
  struct stat open, named;
  // Device and inode are compared, so links and differently spelled paths to one file match.
  return fstat(fileno(file), &open) == 0 && stat(name.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int _wremove(const WCHAR* path) {
  std::string name;
  if (!path || !KLFileSystemName(path, name)) {
    errno = EINVAL;
    return -1;
  }
  return std::remove(name.c_str());
}
