#include "platform/registry_hive.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/registry.h"
#include "platform/registry_limits.h"

namespace {

// Key and value names compare like Windows does: case-insensitively on upper-cased UTF-16 units.
char16_t FoldChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

}  // namespace

bool KLRegSameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

std::u16string KLRegFold(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = FoldChar(c);
  return out;
}

namespace {

// A name folded for a look-up: on the stack for any name a key can have, so that finding a key
// makes no string.
class FoldedName {
 public:
  explicit FoldedName(std::u16string_view n) {
    if (n.size() > kKLRegMaxKeyName) {
      spill_ = KLRegFold(n);
      view_ = spill_;
      return;
    }
    for (size_t i = 0; i < n.size(); ++i) buf_[i] = FoldChar(n[i]);
    view_ = std::u16string_view(buf_, n.size());
  }
  std::u16string_view view() const { return view_; }

 private:
  char16_t buf_[kKLRegMaxKeyName];
  std::u16string spill_;
  std::u16string_view view_;
};

}  // namespace

KLRegKey* KLRegKey::Child(std::u16string_view n) const {
  const FoldedName folded(n);
  auto it = subkeys.find(folded.view());
  return it == subkeys.end() ? nullptr : it->second.get();
}

KLRegKey* KLRegKey::AddChild(std::u16string_view n) {
  const FoldedName folded(n);
  auto it = subkeys.lower_bound(folded.view());
  if (it != subkeys.end() && it->first == folded.view()) return it->second.get();
  auto child = std::make_unique<KLRegKey>();
  child->name = n;
  return subkeys.emplace_hint(it, std::u16string(folded.view()), std::move(child))->second.get();
}

const KLRegValue* KLRegKey::FindValue(std::u16string_view n) const {
  for (const KLRegValue& v : values) {
    if (KLRegSameName(v.name, n)) return &v;
  }
  return nullptr;
}

void KLRegKey::SetValue(std::u16string_view n, DWORD type, const BYTE* data, DWORD size) {
  SetValue(n, type, std::vector<BYTE>(data, data + size));
}

void KLRegKey::SetValue(std::u16string_view n, DWORD type, std::vector<BYTE>&& data) {
  KLRegValue* slot = const_cast<KLRegValue*>(FindValue(n));
  if (!slot) {
    values.emplace_back();
    slot = &values.back();
    slot->name = n;
  }
  slot->type = type;
  slot->data = std::move(data);
}

bool KLRegKey::EraseValue(std::u16string_view n) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (KLRegSameName(it->name, n)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

KLRegKey* KLRegFind(KLRegKey& root, const KLRegPath& path) {
  KLRegKey* k = &root;
  for (const std::u16string& part : path) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

KLRegKey* KLRegEnsure(KLRegKey& root, const KLRegPath& path) {
  KLRegKey* k = &root;
  for (const std::u16string& part : path) k = k->AddChild(part);
  return k;
}

// The text form. Line 1 is the header; then one line per key, ["path\\of\\key"] (the root is
// [""]), followed by its values: "name"=sz:"text", expand:"text", dword:0000002a or
// hex(type):0a0b..; the default value is written @=. Strings are UTF-8 with \\, \" and \uXXXX
// escapes.

namespace {

constexpr char kHeader[] = "kelvo-registry 1";

void AppendUtf8(std::string& out, uint32_t cp) {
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

void AppendQuoted(std::string& out, std::u16string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((uint32_t{c} - 0xD800) << 10) + (uint32_t{s[i + 1]} - 0xDC00));
      ++i;
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The high bit of each byte of `word` that needs more than a copy in a quoted string (the quote,
// the backslash, a byte of a multi-byte sequence), and maybe of bytes after the first such one:
// the lowest bit set is exact.
uint64_t DecodedBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const uint64_t quote = word ^ (kOnes * '"'), slash = word ^ (kOnes * '\\');
  return (word | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHigh;
}

// The end of the run of plain ASCII (all but the quote and the backslash) from `pos`, most of
// any hive, found eight bytes at a time.
size_t PlainRunEnd(std::string_view line, size_t pos) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the low one");
  while (pos + 8 <= line.size()) {
    uint64_t word;
    std::memcpy(&word, line.data() + pos, 8);
    if (const uint64_t found = DecodedBytes(word)) return pos + static_cast<size_t>(std::countr_zero(found) / 8);
    pos += 8;
  }
  while (pos < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c >= 0x80 || c == '"' || c == '\\') break;
    ++pos;
  }
  return pos;
}

// Where a quoted string's UTF-16 units go: a string, or nowhere when the text is only checked.
struct U16Sink {
  std::u16string& out;
  void Clear() { out.clear(); }
  void AppendAscii(std::string_view run) {
    const size_t at = out.size();
    out.resize(at + run.size());
    for (size_t i = 0; i < run.size(); ++i) out[at + i] = static_cast<char16_t>(run[i]);
  }
  void Append(char16_t unit) { out += unit; }
};

struct CheckSink {
  void Clear() {}
  void AppendAscii(std::string_view) {}
  void Append(char16_t) {}
};

// Reads the rest of a quoted string from `pos` of `line` (after its opening quote) into `sink`,
// leaving `pos` after the closing quote.
template <class Sink>
bool ReadQuotedRest(std::string_view line, size_t& pos, Sink sink) {
  sink.Clear();
  while (pos < line.size()) {
    const size_t run = PlainRunEnd(line, pos);
    sink.AppendAscii(line.substr(pos, run - pos));
    pos = run;
    if (pos >= line.size()) break;
    unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (pos + 1 >= line.size()) return false;
      char e = line[pos + 1];
      if (e == '\\' || e == '"') {
        sink.Append(static_cast<char16_t>(e));
        pos += 2;
      } else if (e == 'u') {
        if (pos + 6 > line.size()) return false;
        uint32_t unit = 0;
        for (size_t i = pos + 2; i < pos + 6; ++i) {
          int d = HexDigit(line[i]);
          if (d < 0) return false;
          unit = unit * 16 + static_cast<uint32_t>(d);
        }
        sink.Append(static_cast<char16_t>(unit));
        pos += 6;
      } else {
        return false;
      }
      continue;
    }
    // UTF-8 sequence.
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || pos + static_cast<size_t>(extra) >= line.size()) return false;
    uint32_t cp = extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i <= extra; ++i) {
      unsigned char t = static_cast<unsigned char>(line[pos + static_cast<size_t>(i)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      sink.Append(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      sink.Append(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      sink.Append(static_cast<char16_t>(cp));
    }
    pos += static_cast<size_t>(extra) + 1;
  }
  return false;
}

bool ParseQuotedRest(std::string_view line, size_t& pos, std::u16string& out) {
  return ReadQuotedRest(line, pos, U16Sink{out});
}

// Reads a quoted string at `pos` of `line`, leaving `pos` after the closing quote.
bool ParseQuoted(std::string_view line, size_t& pos, std::u16string& out) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  return ParseQuotedRest(line, pos, out);
}

// Checks a quoted string at `pos` of `line` as ParseQuoted reads it, making nothing of it.
bool CheckQuoted(std::string_view line, size_t& pos) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  return ReadQuotedRest(line, pos, CheckSink{});
}

// A REG_SZ-like value is written as text when it is exactly one NUL-terminated string.
bool IsPlainString(const KLRegValue& v) {
  if (v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  size_t units = v.data.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    bool nul = v.data[2 * i] == 0 && v.data[2 * i + 1] == 0;
    if (nul != (i + 1 == units)) return false;
  }
  return true;
}

std::u16string DataAsString(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2 - 1, u'\0');
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return s;
}

void SerializeKey(const KLRegKey& key, std::u16string& path, int depth, std::string& out) {
  out += '[';
  AppendQuoted(out, path);
  out += "]\n";
  for (const KLRegValue& v : key.values) {
    if (v.name.empty()) {
      out += '@';
    } else {
      AppendQuoted(out, v.name);
    }
    out += '=';
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsPlainString(v)) {
      out += v.type == REG_SZ ? "sz:" : "expand:";
      AppendQuoted(out, DataAsString(v.data));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      char buf[16];
      uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t{v.data[3]} << 24);
      std::snprintf(buf, sizeof buf, "dword:%08x", d);
      out += buf;
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "hex(" + std::to_string(v.type) + "):";
      for (BYTE b : v.data) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
    }
    out += '\n';
  }
  if (depth >= kKLRegMaxDepth) return;
  for (const auto& [folded, child] : key.subkeys) {
    size_t keep = path.size();
    if (!path.empty()) path += u'\\';
    path += child->name;
    SerializeKey(*child, path, depth + 1, out);
    path.resize(keep);
  }
}

bool ParseUnsigned(std::string_view s, int base, uint64_t limit, uint64_t& out) {
  if (s.empty() || s.size() > 16) return false;
  out = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    out = out * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return out <= limit;
}

// Strings a parse reuses from line to line, so that reading a line makes no string of its own.
struct LineBuffers {
  std::u16string name, text;
};

// Reads one value line into `key`, or with no key only checks it.
bool ParseValueLine(std::string_view line, KLRegKey* key, LineBuffers& buffers) {
  size_t pos = 0;
  std::u16string& name = buffers.name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
    name.clear();
  } else if (!ParseQuoted(line, pos, name) || name.size() > kKLRegMaxValueName ||
             name.find(u'\0') != std::u16string::npos) {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string_view rest = line.substr(pos + 1);
  DWORD type;
  std::vector<BYTE> data;
  auto takeText = [&](std::string_view tail) {
    size_t p = 0;
    if (!key) return CheckQuoted(tail, p) && p == tail.size();  // only checked
    std::u16string& text = buffers.text;
    if (!ParseQuoted(tail, p, text) || p != tail.size()) return false;
    data.resize(2 * (text.size() + 1));  // the NUL ends it
    for (size_t i = 0; i < text.size(); ++i) {
      data[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
      data[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
    return true;
  };
  if (rest.substr(0, 3) == "sz:") {
    type = REG_SZ;
    if (!takeText(rest.substr(3))) return false;
  } else if (rest.substr(0, 7) == "expand:") {
    type = REG_EXPAND_SZ;
    if (!takeText(rest.substr(7))) return false;
  } else if (rest.substr(0, 6) == "dword:") {
    uint64_t d;
    if (rest.size() != 14 || !ParseUnsigned(rest.substr(6), 16, 0xFFFFFFFFu, d)) return false;
    type = REG_DWORD;
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(d >> (8 * i)));
  } else if (rest.substr(0, 4) == "hex(") {
    size_t close = rest.find("):");
    uint64_t t;
    if (close == std::string_view::npos || !ParseUnsigned(rest.substr(4, close - 4), 10, 0xFFFFFFFFu, t)) {
      return false;
    }
    type = static_cast<DWORD>(t);
    std::string_view hex = rest.substr(close + 2);
    if (hex.size() % 2 != 0) return false;
    data.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) return false;
      data.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
  } else {
    return false;
  }
  if (key) key->SetValue(name, type, std::move(data));
  return true;
}

// Splits a stored key path; false for a name that no caller could have made (empty, over-long, with
// a NUL) or too deep a path. Names already in `out` are written over, keeping their room.
bool SplitStoredPath(std::u16string_view path, KLRegPath& out) {
  size_t n = 0;
  bool whole = true;
  for (size_t start = 0; whole && !path.empty();) {
    const size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    whole = !part.empty() && part.size() <= kKLRegMaxKeyName && part.find(u'\0') == std::u16string_view::npos &&
            n < static_cast<size_t>(kKLRegMaxDepth);
    if (!whole) break;
    if (n < out.size()) {
      out[n].assign(part);
    } else {
      out.emplace_back(part);
    }
    ++n;
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  out.resize(n);
  return whole;
}

// Whether the escape at `at` of a stored path (\\ or \uXXXX, known sound) stands for the separator.
bool IsSeparatorEscape(std::string_view text, size_t at) {
  if (text[at + 1] == '\\') return true;
  uint32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) unit = unit * 16 + static_cast<uint32_t>(HexDigit(text[i]));
  return unit == u'\\';
}

// How many leading names of the last key path (`lastText`, as written between its quotes, of
// `lastNames` names) the text of the next path starts with, each with the separator after it;
// `*after` is where the next path's text goes on. A separator is found by stepping over whole escapes.
size_t SharedNames(std::string_view lastText, size_t lastNames, std::string_view next, size_t* after) {
  const size_t common = std::min(lastText.size(), next.size());
  size_t same = 0;
  // Eight bytes at a time over the long start that paths share.
  while (same + 8 <= common && std::memcmp(lastText.data() + same, next.data() + same, 8) == 0) same += 8;
  while (same < common && lastText[same] == next[same]) ++same;
  if (!lastText.empty() && same == lastText.size() && next.substr(same, 2) == "\\\\") {
    *after = same + 2;
    return lastNames;
  }
  size_t names = 0;
  for (size_t i = 0; i < same;) {
    if (lastText[i] != '\\') {
      // Straight to the next escape.
      const void* slash = std::memchr(lastText.data() + i, '\\', same - i);
      i = slash ? static_cast<size_t>(static_cast<const char*>(slash) - lastText.data()) : same;
      continue;
    }
    const size_t length = lastText[i + 1] == 'u' ? 6 : 2;
    if (i + length > same) break;
    if (IsSeparatorEscape(lastText, i)) {
      ++names;
      *after = i + length;
    }
    i += length;
  }
  return names;
}

}  // namespace

std::string KLRegSerializeHive(const KLRegKey& root) {
  std::string out = std::string(kHeader) + "\n";
  std::u16string path;
  SerializeKey(root, path, 0, out);
  return out;
}

namespace {

// A whole parse's key lines: every key of the text is made.
class WholeKeys {
 public:
  explicit WholeKeys(KLRegKey& root) : root_(root) {}

  // Reads the key line `line`; `*key` becomes the key its values go to.
  bool Read(std::string_view line, KLRegKey** key) {
    // Names written as the key before wrote them are that key's names: only the rest is read.
    size_t after = 0;
    const size_t shared =
        line.size() > 1 && line[1] == '"' ? SharedNames(lastText_, last_.size(), line.substr(2), &after) : 0;
    size_t p = shared ? 2 + after : 1;
    const bool read = shared ? ParseQuotedRest(line, p, keyPath_) : ParseQuoted(line, p, keyPath_);
    if (!read || p + 1 != line.size() || line[p] != ']') return false;
    lastText_ = line.substr(2, p - 3);
    size_t same = shared;
    if (shared) {
      if (keyPath_.empty() || !SplitStoredPath(keyPath_, path_) ||
          shared + path_.size() > static_cast<size_t>(kKLRegMaxDepth)) {
        return false;
      }
      last_.resize(shared + path_.size());
      for (size_t i = 0; i < path_.size(); ++i) last_[shared + i].swap(path_[i]);  // keeping their room
    } else {
      if (!SplitStoredPath(keyPath_, path_)) return false;
      same = 0;
      while (same < path_.size() && same < last_.size() && path_[same] == last_[same]) ++same;
      path_.swap(last_);
    }
    chain_.resize(same);
    for (size_t i = same; i < last_.size(); ++i) {
      chain_.push_back((i == 0 ? &root_ : chain_[i - 1])->AddChild(last_[i]));
    }
    *key = last_.empty() ? &root_ : chain_.back();
    return true;
  }

 private:
  KLRegKey& root_;
  // The names of the last path read: a hive lists a key's subkeys right after it, so most paths
  // extend or share the start of the one before.
  KLRegPath path_, last_;
  std::u16string keyPath_;
  std::string_view lastText_;     // the last path as written, between its quotes
  std::vector<KLRegKey*> chain_;  // the keys of the last path's names
};

// The key lines of a parse that makes only the keys on one path (and the values of its last key).
// A path is checked name by name as it is decoded, with no string made of it: only a name that
// lies on the path asked for is spelt out, to make its key as the first path through it spells it.
class PathKeys {
 public:
  PathKeys(KLRegKey& root, const KLRegPath& only) : root_(root), only_(only) {}

  bool Read(std::string_view line, KLRegKey** key) {
    if (line.size() < 2 || line[1] != '"') return false;
    const std::string_view next = line.substr(2);
    size_t after = 0;
    const size_t shared = SharedNames(lastText_, lastNames_, next, &after);
    count_ = shared;
    matched_ = std::min(shared, matched_);
    any_ = shared > 0;
    bad_ = false;
    StartName();
    size_t p = 2 + after;
    if (!ReadQuotedRest(line, p, Sink{*this}) || p + 1 != line.size() || line[p] != ']') return false;
    if (any_) EndName();  // else the root: a path of no names
    if (bad_) return false;
    lastText_ = line.substr(2, p - 3);
    lastNames_ = count_;
    *key = matched_ == only_.size() && count_ == only_.size() ? (only_.empty() ? &root_ : chain_.back()) : nullptr;
    return true;
  }

 private:
  // Passes the decoded units of a path to the reader.
  struct Sink {
    PathKeys& keys;
    void Clear() {}
    void AppendAscii(std::string_view run) { keys.Run(run); }
    void Append(char16_t unit) { keys.Unit(unit); }
  };

  void StartName() {
    units_ = 0;
    nul_ = false;
    onPath_ = matched_ == count_ && count_ < only_.size();
    spelling_.clear();
  }

  void EndName() {
    bad_ |= units_ == 0 || units_ > kKLRegMaxKeyName || nul_ || count_ >= static_cast<size_t>(kKLRegMaxDepth);
    if (onPath_ && units_ == only_[count_].size()) {
      if (chain_.size() == count_) chain_.push_back((count_ == 0 ? &root_ : chain_.back())->AddChild(spelling_));
      matched_ = count_ + 1;
    }
    ++count_;
  }

  void Run(std::string_view run) {
    if (run.empty()) return;
    any_ = true;
    nul_ |= std::memchr(run.data(), 0, run.size()) != nullptr;
    if (onPath_) {
      const std::u16string_view want = only_[count_];
      for (size_t i = 0; i < run.size() && onPath_; ++i) Compare(static_cast<char16_t>(run[i]), want, units_ + i);
    }
    units_ += run.size();
  }

  void Unit(char16_t unit) {
    any_ = true;
    if (unit == u'\\') {
      EndName();
      StartName();
      return;
    }
    nul_ |= unit == 0;
    if (onPath_) Compare(unit, only_[count_], units_);
    ++units_;
  }

  // Keeps the unit at `at` of the name being read while the name is still the asked one.
  void Compare(char16_t unit, std::u16string_view want, size_t at) {
    onPath_ = at < want.size() && FoldChar(unit) == FoldChar(want[at]);
    if (onPath_) spelling_ += unit;
  }

  KLRegKey& root_;
  const KLRegPath& only_;
  std::vector<KLRegKey*> chain_;  // the keys made for the leading names of the path asked for
  std::string_view lastText_;     // the last path as written, between its quotes
  size_t lastNames_ = 0;          // and how many names it has
  size_t count_ = 0;              // names of this path read so far
  size_t matched_ = 0;            // how many leading names of this path are those asked for
  size_t units_ = 0;              // of the name being read
  bool nul_ = false;              // the name being read holds a NUL
  bool onPath_ = false;           // the name being read is so far the one asked for at its place
  bool any_ = false;              // the path has a unit or a name
  bool bad_ = false;              // an empty, over-long or NUL-holding name, or too many
  std::u16string spelling_;       // the name being read, while it is on the path
};

// Reads the lines of a hive's text, handing key lines to `keys` and checking every value line
// (with `sound`, only those of the key asked for: the text was found sound before).
template <class Keys>
bool ParseLines(std::string_view text, Keys& keys, bool sound = false) {
  size_t pos = text.find('\n');
  if (pos == std::string_view::npos || text.substr(0, pos) != kHeader) return false;
  ++pos;
  KLRegKey* current = nullptr;
  bool inKey = false;
  LineBuffers buffers;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // a hive always ends with a newline
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      if (!keys.Read(line, &current)) return false;
      inKey = true;
    } else if ((current || !sound) && (!inKey || !ParseValueLine(line, current, buffers))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool KLRegParseHive(std::string_view text, KLRegKey& root, const KLRegPath* only, bool sound) {
  if (only) {
    PathKeys keys(root, *only);
    return ParseLines(text, keys, sound);
  }
  WholeKeys keys(root);
  return ParseLines(text, keys);
}
