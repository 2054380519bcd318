// The text parsers of CID CMaps and Unicode maps. The stream is read as PostScript tokens; the
// operands that matter stand in front of their keywords ("/Name usecmap", "n begincidrange") or
// inside the sections. A section is read up to its end keyword, whatever count it announces.
//
// Mappings are gathered in stream order and resolved once at the end, so a large map written in
// any order costs O(n log n): single codes keep their first mapping; among ranges, a CID CMap
// drops a range whose low code an earlier range maps and otherwise keeps the first definition of
// every code, and a Unicode map keeps the last.
#include <algorithm>
#include <cstring>

#include "core/array.h"
#include "core/buf_reader.h"
#include "core/bytes.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/string_util.h"
#include "fonts/cmap.h"

namespace {

constexpr int64_t kMaxEntries = kl_limits::kMaxCMapEntries;

struct Token {
  enum Kind { kEnd, kName, kHex, kString, kNumber, kWord, kArrayOpen, kArrayClose, kOther };
  Kind kind = kEnd;
  char text[CPDFCMap::kNameSize] = {};  // a name (without '/') or a word, cut to 63 characters
  uint32_t value = 0;                   // hexadecimal: the last eight digits; number: its value
  int32_t digits = 0;                   // hexadecimal digits of a hexadecimal string
  uint8_t bytes[16] = {};               // the first bytes of a string
  int32_t byteCount = 0;                // all its bytes

  bool Is(Kind k, const char* word) const { return kind == k && std::strcmp(text, word) == 0; }
};

class Lexer {
 public:
  explicit Lexer(CKLBufReader& reader) : r_(reader) {}

  // The next token; false at the end of the data.
  bool Next(Token& t) {
    if (held_) {
      held_ = false;
      t = heldToken_;
      return t.kind != Token::kEnd;
    }
    Read(t);
    return t.kind != Token::kEnd;
  }
  // The token comes again from the next Next.
  void Unread(const Token& t) {
    heldToken_ = t;
    held_ = true;
  }

 private:
  int32_t Peek() { return r_.Current(); }
  void Advance() { ++r_.cursor; }

  void Read(Token& t) {
    t = Token();
    for (;;) {
      const int32_t c = Peek();
      if (c < 0) return;
      if (KLIsWhitespace(static_cast<uint8_t>(c))) {
        Advance();
      } else if (c == '%') {
        while (Peek() >= 0 && Peek() != '\r' && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
    const int32_t c = Peek();
    if (c == '/') {
      Advance();
      ReadRun(t, Token::kName);
    } else if (c == '<') {
      Advance();
      if (Peek() == '<') {
        Advance();
        t.kind = Token::kOther;
      } else {
        ReadHex(t);
      }
    } else if (c == '(') {
      ReadLiteral(t);
    } else if (c == '[') {
      Advance();
      t.kind = Token::kArrayOpen;
    } else if (c == ']') {
      Advance();
      t.kind = Token::kArrayClose;
    } else if (KLIsDelimiter(static_cast<uint8_t>(c))) {
      Advance();
      t.kind = Token::kOther;
    } else {
      ReadRun(t, Token::kWord);
      if (IsInteger(t.text)) {
        t.kind = Token::kNumber;
        t.value = ParseInteger(t.text);
      }
    }
  }

  // A run of regular characters, kept up to 63 of them.
  void ReadRun(Token& t, Token::Kind kind) {
    t.kind = kind;
    int32_t n = 0;
    for (int32_t c = Peek(); c >= 0 && KLIsRegular(static_cast<uint8_t>(c)); c = Peek()) {
      if (n < CPDFCMap::kNameSize - 1) t.text[n++] = static_cast<char>(c);
      Advance();
    }
    t.text[n] = 0;
  }

  static bool IsInteger(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    if (!*s) return false;
    for (; *s; ++s) {
      if (!KLIsDigit(static_cast<uint8_t>(*s))) return false;
    }
    return true;
  }

  static uint32_t ParseInteger(const char* s) {
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    uint32_t v = 0;
    for (; *s; ++s) v = v * 10 + static_cast<uint32_t>(*s - '0');
    return negative ? 0u - v : v;
  }

  // Digits up to '>' (white space inside is skipped; any other character ends the string).
  void ReadHex(Token& t) {
    t.kind = Token::kHex;
    int32_t pending = -1;
    for (;;) {
      const int32_t c = Peek();
      if (c < 0) break;
      if (KLIsWhitespace(static_cast<uint8_t>(c))) {
        Advance();
        continue;
      }
      const int v = KLHexValue(static_cast<uint8_t>(c));
      if (v < 0) {
        if (c == '>') Advance();
        break;
      }
      Advance();
      t.value = t.value << 4 | static_cast<uint32_t>(v);
      ++t.digits;
      if (pending < 0) {
        pending = v;
      } else {
        PutByte(t, static_cast<uint8_t>(pending << 4 | v));
        pending = -1;
      }
    }
    if (pending >= 0) PutByte(t, static_cast<uint8_t>(pending << 4));
  }

  void ReadLiteral(Token& t) {
    t.kind = Token::kString;
    CKLBytes text;
    r_.ReadString(&text, nullptr);
    for (int32_t i = 0; i < text.length; ++i) PutByte(t, text.data[i]);
  }

  static void PutByte(Token& t, uint8_t b) {
    if (t.byteCount < static_cast<int32_t>(sizeof(t.bytes))) t.bytes[t.byteCount] = b;
    if (t.byteCount < INT32_MAX) ++t.byteCount;
  }

  CKLBufReader& r_;
  Token heldToken_;
  bool held_ = false;
};

bool IsTranscodingHint(uint16_t unit) { return unit >= 0xF860 && unit <= 0xF87F; }
bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Big-endian UTF-16 units of a string: whole pairs, an odd last byte dropped, and a string
// without a whole pair gives the single unit 0. Transcoding hints in front of something else
// are no text; of the rest at most four units are kept, never half a surrogate pair.
int32_t UnitsOf(const Token& t, uint16_t units[CPDFUMap::kMaxUnits]) {
  const int32_t total = t.byteCount / 2;
  const int32_t held = std::min(total, static_cast<int32_t>(sizeof(t.bytes) / 2));
  auto unitAt = [&t](int32_t i) { return static_cast<uint16_t>(t.bytes[2 * i] << 8 | t.bytes[2 * i + 1]); };
  int32_t start = 0;
  while (start + 1 < held && IsTranscodingHint(unitAt(start))) ++start;
  int32_t n = std::min(held - start, CPDFUMap::kMaxUnits);
  for (int32_t i = 0; i < n; ++i) units[i] = unitAt(start + i);
  if (n > 1 && n < total - start && IsHighSurrogate(units[n - 1])) --n;
  if (n <= 0) {
    units[0] = 0;
    n = 1;
  }
  return n;
}

// The byte count of a code written with `t`'s digits; 0 for an empty operand.
uint32_t CodeBytes(const Token& t) { return static_cast<uint32_t>(std::min(t.digits + 1, 8) / 2); }

// ---- Gathered mappings

// Codes are kept as their keys (KLCodeKey: byte count, then value), so that <20> and <0020>
// stay two codes and a range never reaches into codes of another length.
struct PendingRange {
  uint64_t low;
  uint64_t high;
  uint32_t value;  // CID, or the last unit of a Unicode destination
  uint16_t lead[3];
  uint16_t leadCount;
  int64_t order;
};

struct PendingSingle {
  uint64_t code;
  uint16_t units[4];  // a CID CMap keeps its CID in units[0..1]
  int64_t order;
};

uint32_t BytesOfKey(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t ValueOfKey(uint64_t key) { return static_cast<uint32_t>(key); }

class Pending {
 public:
  void AddRange(uint32_t bytes, uint32_t low, uint32_t high, uint32_t value, const uint16_t* lead = nullptr,
                int32_t leadCount = 0) {
    if (low > high || ranges.Count() >= kMaxEntries) return;
    PendingRange r{KLCodeKey(bytes, low), KLCodeKey(bytes, high), value, {0, 0, 0}, 0, order_++};
    for (int32_t i = 0; i < leadCount && i < 3; ++i) r.lead[r.leadCount++] = lead[i];
    ranges.Append(r);
  }
  void AddSingle(uint32_t bytes, uint32_t code, const uint16_t* units, int32_t count) {
    if (singles.Count() >= kMaxEntries) return;
    PendingSingle s{KLCodeKey(bytes, code), {0, 0, 0, 0}, order_++};
    for (int32_t i = 0; i < count && i < 4; ++i) s.units[i] = units[i];
    singles.Append(s);
  }
  void AddCID(uint32_t bytes, uint32_t code, uint32_t cid) {
    const uint16_t halves[2] = {static_cast<uint16_t>(cid), static_cast<uint16_t>(cid >> 16)};
    AddSingle(bytes, code, halves, 2);
  }

  // Sorted by code, the first (latestWins false) or the last mapping of each code kept.
  void ResolveSingles(bool latestWins) {
    std::sort(singles.begin(), singles.end(), [](const PendingSingle& a, const PendingSingle& b) {
      return a.code != b.code ? a.code < b.code : a.order < b.order;
    });
    int64_t kept = 0;
    for (int64_t i = 0; i < singles.Count(); ++i) {
      if (kept > 0 && singles[kept - 1].code == singles[i].code) {
        if (latestWins) singles[kept - 1] = singles[i];
        continue;
      }
      singles[kept++] = singles[i];
    }
    singles.Resize(kept);
  }

  // Cuts the ranges into pieces that do not overlap; where ranges overlap, the earliest one
  // (latestWins false) or the latest one gives the piece. A sweep over the range ends with a heap
  // of the ranges that cover the current code.
  template <class Emit>
  void ResolveRanges(bool latestWins, Emit emit) {
    const int64_t n = ranges.Count();
    if (n == 0) return;
    std::sort(ranges.begin(), ranges.end(), [](const PendingRange& a, const PendingRange& b) {
      return a.low < b.low;
    });
    CKLArray<uint64_t> cuts;
    if (!cuts.Reserve(2 * n)) return;
    for (const PendingRange& r : ranges) {
      cuts.Append(r.low);
      cuts.Append(r.high + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    CKLArray<int64_t> heap;
    if (!heap.Reserve(n)) return;
    // The heap's top is the range that wins.
    auto below = [this, latestWins](int64_t a, int64_t b) {
      return latestWins ? ranges[a].order < ranges[b].order : ranges[a].order > ranges[b].order;
    };
    int64_t next = 0;
    for (int64_t c = 0; c + 1 < cuts.Count(); ++c) {
      const uint64_t at = cuts[c];
      if (at == cuts[c + 1]) continue;
      while (next < n && ranges[next].low == at) {
        heap.Append(next++);
        std::push_heap(heap.begin(), heap.end(), below);
      }
      while (!heap.Empty() && ranges[heap[0]].high < at) {
        std::pop_heap(heap.begin(), heap.end(), below);
        heap.RemoveLast();
      }
      if (heap.Empty()) continue;
      emit(ranges[heap[0]], at, cuts[c + 1] - 1);
    }
  }

  // Drops, in stream order, every range whose low code an earlier range that is kept already
  // maps (the first definition of a code wins, and such a range is dropped whole, the codes past
  // the earlier range with it). The codes between the lows and ends of the ranges cut the code
  // space into pieces; a kept range marks its pieces, each piece once.
  bool DropRangesStartingInEarlierOnes() {
    const int64_t n = ranges.Count();
    CKLArray<uint64_t> cuts;
    if (!cuts.Reserve(2 * n)) return false;
    for (const PendingRange& r : ranges) {
      cuts.Append(r.low);
      cuts.Append(r.high + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.Resize(std::unique(cuts.begin(), cuts.end()) - cuts.begin());
    const int64_t pieces = cuts.Count();
    // next[i]: the first piece at or after i that no kept range marks yet (found with path
    // halving); a marked piece points past itself.
    CKLArray<int64_t> next;
    CKLArray<uint8_t> marked;
    if (!next.Resize(pieces + 1) || !marked.Resize(pieces)) return false;
    for (int64_t i = 0; i <= pieces; ++i) next[i] = i;
    auto find = [&next](int64_t i) {
      while (next[i] != i) i = next[i] = next[next[i]];
      return i;
    };
    auto piece = [&cuts](uint64_t code) { return std::lower_bound(cuts.begin(), cuts.end(), code) - cuts.begin(); };
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
      const PendingRange r = ranges[i];
      const int64_t first = piece(r.low);
      if (marked[first]) continue;
      const int64_t end = piece(r.high + 1);
      for (int64_t k = find(first); k < end; k = find(k)) {
        marked[k] = 1;
        next[k] = k + 1;
      }
      ranges[kept++] = r;
    }
    return ranges.Resize(kept);
  }

  CKLArray<PendingRange> ranges;
  CKLArray<PendingSingle> singles;

 private:
  int64_t order_ = 0;
};

bool ReadCodespaceSection(Lexer& lex, CKLArray<CPDFCodespaceRange>& out) {
  Token t;
  while (lex.Next(t)) {
    if (t.Is(Token::kWord, "endcodespacerange")) return true;
    if (t.kind == Token::kWord) {
      lex.Unread(t);
      return true;
    }
    if (t.kind != Token::kHex) continue;
    Token high;
    if (!lex.Next(high)) return false;
    if (high.kind != Token::kHex) {
      lex.Unread(high);
      continue;
    }
    const uint32_t bytes = static_cast<uint32_t>(t.digits + 1) / 2;
    if (bytes >= 1 && bytes <= 4 && t.value <= high.value &&
        out.Count() < kl_limits::kMaxCodespaceRanges) {
      out.Append(CPDFCodespaceRange{t.value, high.value, bytes});
    }
  }
  return false;
}

// Skips to the end of a bracketed list; false at the end of the data.
bool SkipPastArrayEnd(Lexer& lex) {
  Token t;
  while (lex.Next(t)) {
    if (t.kind == Token::kArrayClose) return true;
    if (t.kind == Token::kWord) {
      lex.Unread(t);
      return true;
    }
  }
  return false;
}

// Reads one section whose entries begin with hexadecimal codes, up to `endWord`. Each entry is
// the code's byte count, the code (or low and high) and a destination token handed to `entry`,
// which may read further.
template <class Entry>
void ReadSection(Lexer& lex, const char* endWord, bool twoCodes, Entry entry) {
  Token t;
  while (lex.Next(t)) {
    if (t.Is(Token::kWord, endWord)) return;
    if (t.kind == Token::kWord) {
      lex.Unread(t);
      return;
    }
    if (t.kind != Token::kHex) continue;
    Token high = t;
    if (twoCodes) {
      if (!lex.Next(high)) return;
      if (high.kind != Token::kHex) {
        lex.Unread(high);
        continue;
      }
    }
    Token dest;
    if (!lex.Next(dest)) return;
    if (dest.kind == Token::kWord) {
      lex.Unread(dest);
      continue;
    }
    entry(CodeBytes(t), t.value, high.value, dest);
  }
}

void StoreName(char* out, const Token& t) { KLStrCopyN(out, t.text, CPDFCMap::kNameSize - 1); }

// The header tokens both kinds share: /CMapName, /WMode and "/Parent usecmap". Returns true when
// the token was one of them.
bool ReadHeaderToken(Lexer& lex, const Token& t, Token& previous, char* name, char* parentName,
                     int32_t* wmode) {
  if (t.Is(Token::kName, "CMapName")) {
    Token value;
    if (lex.Next(value)) {
      if (value.kind == Token::kName && !name[0]) {
        StoreName(name, value);
      } else if (value.kind != Token::kName) {
        lex.Unread(value);
      }
    }
    return true;
  }
  if (wmode && t.Is(Token::kName, "WMode")) {
    Token value;
    if (lex.Next(value)) {
      if (value.kind == Token::kNumber) {
        *wmode = static_cast<int32_t>(value.value);
      } else {
        lex.Unread(value);
      }
    }
    return true;
  }
  if (t.Is(Token::kWord, "usecmap")) {
    if (previous.kind == Token::kName && !parentName[0]) StoreName(parentName, previous);
    return true;
  }
  return false;
}

}  // namespace

void CPDFCMap::Parse(CKLBufReader& reader) {
  Lexer lex(reader);
  Pending pending;
  // Mappings already in the map count as earlier than the stream's.
  for (const CPDFCMapRange& r : ranges) pending.AddRange(r.bytes, r.low, r.high, r.cid);
  for (const CPDFCMapSingle& s : singles) pending.AddCID(s.bytes, s.code, s.cid);
  Token t, previous;
  // The writing mode and the sections of a CID CMap are read after its /CMapName, and the
  // mappings after its codespace ranges or its writing mode (a map that takes its codespace from
  // its parent states its mode): without them it maps nothing. Its parent is named wherever
  // "usecmap" stands.
  bool named = false, mapping = false;
  while (lex.Next(t)) {
    named = named || t.Is(Token::kName, "CMapName");
    mapping = mapping || (named && t.Is(Token::kName, "WMode"));
    if (ReadHeaderToken(lex, t, previous, name, parentName, named ? &wmode : nullptr)) {
    } else if (!named) {
    } else if (t.Is(Token::kWord, "begincodespacerange")) {
      mapping = true;
      if (!ReadCodespaceSection(lex, codespaces)) break;
    } else if (!mapping) {
    } else if (t.Is(Token::kWord, "begincidrange")) {
      ReadSection(lex, "endcidrange", true, [&](uint32_t bytes, uint32_t low, uint32_t high, const Token& dest) {
        if (dest.kind == Token::kHex || dest.kind == Token::kNumber) {
          pending.AddRange(bytes, low, high, dest.value);
        } else if (dest.kind == Token::kArrayOpen) {
          // One CID per code, from low on.
          Token e;
          for (uint64_t code = low; code <= high && lex.Next(e); ++code) {
            if (e.kind == Token::kArrayClose) return;
            if (e.kind == Token::kWord) {
              lex.Unread(e);
              return;
            }
            if (e.kind == Token::kHex || e.kind == Token::kNumber) {
              pending.AddRange(bytes, static_cast<uint32_t>(code), static_cast<uint32_t>(code), e.value);
            }
          }
          SkipPastArrayEnd(lex);
        }
      });
    } else if (t.Is(Token::kWord, "begincidchar")) {
      ReadSection(lex, "endcidchar", false, [&](uint32_t bytes, uint32_t code, uint32_t, const Token& dest) {
        if (dest.kind == Token::kHex || dest.kind == Token::kNumber) pending.AddCID(bytes, code, dest.value);
      });
    }
    previous = t;
  }
  pending.ResolveSingles(false);
  singles.Reset();
  if (singles.Reserve(pending.singles.Count())) {
    for (const PendingSingle& s : pending.singles) {
      singles.Append(CPDFCMapSingle{ValueOfKey(s.code), s.units[0] | static_cast<uint32_t>(s.units[1]) << 16,
                                    BytesOfKey(s.code)});
    }
  }
  ranges.Reset();
  if (!pending.DropRangesStartingInEarlierOnes()) return;
  pending.ResolveRanges(false, [this](const PendingRange& r, uint64_t low, uint64_t high) {
    const uint32_t cid = r.value + static_cast<uint32_t>(low - r.low);
    if (!ranges.Empty()) {
      CPDFCMapRange& last = ranges.Last();
      if (KLCodeKey(last.bytes, last.high) + 1 == low && last.cid + (ValueOfKey(low) - last.low) == cid) {
        last.high = ValueOfKey(high);
        return;
      }
    }
    ranges.Append(CPDFCMapRange{ValueOfKey(low), ValueOfKey(high), cid, BytesOfKey(low)});
  });
}

void CPDFUMap::Parse(CKLBufReader& reader) {
  Lexer lex(reader);
  Pending pending;
  for (const CPDFUMapRange& r : ranges) pending.AddRange(r.bytes, r.low, r.high, r.first, r.lead, r.leadCount);
  for (const CPDFUMapSingle& s : singles) pending.AddSingle(s.bytes, s.code, s.units, kMaxUnits);
  Token t, previous;
  auto addString = [&pending](uint32_t bytes, uint32_t code, const Token& dest) {
    uint16_t units[kMaxUnits];
    pending.AddSingle(bytes, code, units, UnitsOf(dest, units));
  };
  while (lex.Next(t)) {
    if (ReadHeaderToken(lex, t, previous, name, parentName, nullptr)) {
    } else if (t.Is(Token::kWord, "begincodespacerange")) {
      if (!ReadCodespaceSection(lex, codespaces)) break;
    } else if (t.Is(Token::kWord, "beginbfchar")) {
      ReadSection(lex, "endbfchar", false, [&](uint32_t bytes, uint32_t code, uint32_t, const Token& dest) {
        if (dest.kind == Token::kHex || dest.kind == Token::kString) addString(bytes, code, dest);
      });
    } else if (t.Is(Token::kWord, "beginbfrange")) {
      ReadSection(lex, "endbfrange", true, [&](uint32_t bytes, uint32_t low, uint32_t high, const Token& dest) {
        if (dest.kind == Token::kHex || dest.kind == Token::kString) {
          uint16_t units[kMaxUnits] = {};
          const int32_t n = UnitsOf(dest, units);
          if (n > 1 && low == high) {
            // One code with several units (a ligature, a surrogate pair): all of them.
            pending.AddSingle(bytes, low, units, n);
          } else {
            // A real range counts up in the last unit.
            pending.AddRange(bytes, low, high, units[n - 1], units, n - 1);
          }
        } else if (dest.kind == Token::kNumber) {
          pending.AddRange(bytes, low, high, dest.value);
        } else if (dest.kind == Token::kArrayOpen) {
          Token e;
          for (uint64_t code = low; code <= high && lex.Next(e); ++code) {
            if (e.kind == Token::kArrayClose) return;
            if (e.kind == Token::kWord) {
              lex.Unread(e);
              return;
            }
            if (e.kind == Token::kHex || e.kind == Token::kString) {
              addString(bytes, static_cast<uint32_t>(code), e);
            } else if (e.kind == Token::kNumber) {
              pending.AddRange(bytes, static_cast<uint32_t>(code), static_cast<uint32_t>(code), e.value);
            }
          }
          SkipPastArrayEnd(lex);
        }
      });
    } else if (t.Is(Token::kWord, "begincidrange")) {
      // Text maps written as CID maps (an Identity CMap copied into ToUnicode): each number is
      // the character of the first code.
      ReadSection(lex, "endcidrange", true, [&](uint32_t bytes, uint32_t low, uint32_t high, const Token& dest) {
        if (dest.kind == Token::kNumber) pending.AddRange(bytes, low, high, dest.value);
      });
    } else if (t.Is(Token::kWord, "begincidchar")) {
      ReadSection(lex, "endcidchar", false, [&](uint32_t bytes, uint32_t code, uint32_t, const Token& dest) {
        const uint16_t unit = static_cast<uint16_t>(dest.value);
        if (dest.kind == Token::kNumber) pending.AddSingle(bytes, code, &unit, 1);
      });
    }
    previous = t;
  }
  // The last mapping of a code wins, whether a single or a range gave it: a single mapped after
  // the range that covers its code takes the code out of the range, one mapped before it is
  // dropped. Range pieces come in code order, and so do the singles.
  pending.ResolveSingles(true);
  CKLArray<PendingSingle>& mapped = pending.singles;
  ranges.Reset();
  auto appendPiece = [this](const PendingRange& r, uint64_t low, uint64_t high) {
    const uint32_t first = r.value + static_cast<uint32_t>(low - r.low);
    if (!ranges.Empty()) {
      CPDFUMapRange& last = ranges.Last();
      if (KLCodeKey(last.bytes, last.high) + 1 == low && last.first + (ValueOfKey(low) - last.low) == first &&
          last.leadCount == r.leadCount &&
          std::memcmp(last.lead, r.lead, sizeof(uint16_t) * r.leadCount) == 0) {
        last.high = ValueOfKey(high);
        return;
      }
    }
    ranges.Append(CPDFUMapRange{ValueOfKey(low), ValueOfKey(high), first, {r.lead[0], r.lead[1], r.lead[2]},
                                r.leadCount, BytesOfKey(low)});
  };
  constexpr int64_t kOverridden = -1;
  int64_t next = 0;
  pending.ResolveRanges(true, [&](const PendingRange& r, uint64_t low, uint64_t high) {
    while (next < mapped.Count() && mapped[next].code < low) ++next;
    for (; next < mapped.Count() && mapped[next].code <= high; ++next) {
      if (mapped[next].order < r.order) {
        mapped[next].order = kOverridden;
        continue;
      }
      if (mapped[next].code > low) appendPiece(r, low, mapped[next].code - 1);
      low = mapped[next].code + 1;
    }
    if (low <= high) appendPiece(r, low, high);
  });
  singles.Reset();
  if (singles.Reserve(mapped.Count())) {
    for (const PendingSingle& s : mapped) {
      if (s.order == kOverridden) continue;
      singles.Append(CPDFUMapSingle{ValueOfKey(s.code), {s.units[0], s.units[1], s.units[2], s.units[3]},
                                    BytesOfKey(s.code)});
    }
  }
}
