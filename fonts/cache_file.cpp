/*
 * Builds cache file paths and reads and writes the checksummed files behind them. The reader loads
 * and verifies the complete file in its constructor, then its getters walk the body in the order
 * the writer appended it. Errors are sticky on both sides, so a caller can make a series of calls
 * and check once at the end.
 */
#include "fonts/cache_file.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "core/big_endian.h"
#include "platform/file_open.h"
#include "platform/file_update.h"
#include "platform/system_info.h"

namespace {

constexpr int64_t kMagicBytes = 8;
// Far beyond what thousands of installed fonts need.
constexpr int64_t kMaxCacheBytes = int64_t{64} << 20;

uint32_t Checksum(const uint8_t* data, int64_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

}  // namespace

std::u16string KLCacheFilePath(const char* name) {
  const std::string dir = KLUserCacheDirectory();
  if (dir.empty()) return u"";
  const std::string file = dir + "/" + name;
  std::u16string wide(file.size() + 1, u'\0');
  const int n = KLNameToUtf16(file.c_str(), wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(n));
  return wide;
}

std::u16string KLKeyedCacheFilePath(const char* name, const std::string& key, int32_t choice) {
  // Example: sum 0x2F gives digit f first; the second choice adds 1 + 2 % 15 = 3, and 18 & 15 is
  // 2. The added 1 to 15 never leads back to the first digit.
  const uint32_t sum = Checksum(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int64_t>(key.size()));
  // The second choice is one of the fifteen other digits.
  const uint32_t digit = choice == 0 ? sum & 15 : (sum + 1 + (sum >> 4) % 15) & 15;
  return KLCacheFilePath((std::string(name) + "-" + "0123456789abcdef"[digit]).c_str());
}

CKLCacheReader::CKLCacheReader(const std::u16string& path, const uint8_t (&magic)[8]) {
  if (path.empty()) return;
  FILE* f = KLOpenRegularFile(path.c_str(), u"rb", KLLinkRule::kEntryItself);
  if (!f) return;
  const int64_t size = KLFileSystemSize(f);
  // The size is checked before Resize, so a huge file allocates nothing. The minimum of 16 bytes
  // is magic, one 32-bit number and checksum.
  const bool whole = size >= kMagicBytes + 8 && size <= kMaxCacheBytes && bytes_.Resize(size) &&
                     std::fread(bytes_.Data(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  std::fclose(f);
  if (!whole || std::memcmp(bytes_.Data(), magic, kMagicBytes) != 0 ||
      Checksum(bytes_.Data(), size - 4) != KLReadBE32(bytes_.Data() + size - 4)) {
    return;
  }
  // Of a 100-byte file, 88 bytes are body; the checksum is left out of left_ so that done() can
  // become true.
  p_ = bytes_.Data() + kMagicBytes;
  left_ = size - kMagicBytes - 4;
  ok_ = true;
}

// Zeroing left_ makes every later U32 fail too, and with it the texts.
void CKLCacheReader::Fail() {
  ok_ = false;
  left_ = 0;
}

uint32_t CKLCacheReader::U32() {
  if (left_ < 4) return Fail(), 0;
  const uint32_t v = KLReadBE32(p_);
  p_ += 4;
  left_ -= 4;
  return v;
}

uint64_t CKLCacheReader::U64() {
  // Read in its own statement so that the high half comes first. If only the low half fails, the
  // result is not 0: check ok().
  const uint64_t high = U32();
  return high << 32 | U32();
}

bool CKLCacheReader::Text(std::string* out) {
  const uint32_t n = TextLength();
  if (!ok_) return false;
  out->assign(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  left_ -= n;
  return true;
}

bool CKLCacheReader::Text(char* out, uint32_t room) {
  const uint32_t n = TextLength();
  // One byte of `room` is for the NUL, so room 4 takes three characters at most.
  if (!ok_ || n >= room) return Fail(), false;
  std::memcpy(out, p_, n);
  out[n] = 0;
  p_ += n;
  left_ -= n;
  return true;
}

uint32_t CKLCacheReader::TextLength() {
  const uint32_t n = U32();
  if (!ok_ || n == 0 || n > left_ || std::memchr(p_, 0, n)) return Fail(), 0;
  return n;
}

CKLCacheWriter::CKLCacheWriter(const uint8_t (&magic)[8]) { ok_ = bytes_.AppendRange(magic, kMagicBytes); }

void CKLCacheWriter::U32(uint32_t v) {
  uint8_t b[4];
  KLPutBigEndian(b, v, 4);
  ok_ = ok_ && bytes_.AppendRange(b, 4);
}

void CKLCacheWriter::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v >> 32));
  U32(static_cast<uint32_t>(v));
}

// TextLength refuses an empty text or one with a NUL, so writing one makes the file unreadable
// from there on.
void CKLCacheWriter::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  ok_ = ok_ && bytes_.AppendRange(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
}

void CKLCacheWriter::Save(const std::u16string& path) {
  // The sum is taken before its own four bytes are appended. Call Save once: a second call would
  // add another checksum after the first.
  U32(Checksum(bytes_.Data(), bytes_.Count()));
  if (path.empty() || !ok_ || bytes_.Count() > kMaxCacheBytes) return;
  // Another process writing it at the same time: one of the two whole files stays.
  CKLFileReplace replace;
  if (replace.Begin(path.c_str(), 0, KLLinkRule::kEntryItself) != 0) return;
  if (std::fwrite(bytes_.Data(), 1, static_cast<size_t>(bytes_.Count()), replace.File()) !=
      static_cast<size_t>(bytes_.Count()))
    return;
  // Reached only when fwrite accepted every byte, so a short write is not committed.
  replace.Commit();
}
