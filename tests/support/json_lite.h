// A small JSON reader for the peer tools' JSON output in tests. Strings are decoded to UTF-8;
// bytes that are not escapes pass through as they are (qpdf may put raw bytes into keys).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace kltest {

// Appends the code point in UTF-8.
inline void AppendUtf8(std::string& out, uint32_t c) {
  // Each branch puts the top bits into the lead byte and six bits into each byte after it: U+20AC
  // becomes E2 82 AC.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The kind tells which of the other fields carries the value; the rest keep their defaults.
struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  std::string text;  // the number's text, or the string
  std::vector<JsonValue> items;
  // An object's members: keys[i] names values[i].
  std::vector<std::string> keys;
  std::vector<JsonValue> values;

  // A linear search in which the first of duplicate keys wins. A value that is not an object has
  // no keys and gives null. The pointer refers into this value, so it must not outlive or see
  // changes to it.
  const JsonValue* Find(const std::string& key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
};

// A recursive descent reader: each method starts at i_ and moves it past what it consumes. A
// reader is good for one Parse into a fresh value, since i_ is not rewound and containers are
// appended to. After a failure the output may hold a partly read tree. The text is held by
// reference and must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  // False on malformed input.
  bool Parse(JsonValue& out) {
    if (!Value(out, 0)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  // Bounds the recursion, well past the nesting of the files qpdf describes.
  static constexpr int kMaxDepth = 1000;

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Moves on only after a full match. At the end of the text compare sees a shorter range, so a
  // word that is cut off does not match.
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool Hex4(uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      // Setting bit 0x20 lowers a letter, so A and a both give 10; the digits 00e9 give 0xE9.
      v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    i_ += 4;
    return true;
  }
  bool String(std::string& out) {
    if (s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          uint32_t v;
          if (!Hex4(v)) return false;
          // Code points above 0xFFFF come as two escapes, high surrogate first: d83d and de00 give
          // 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (v >= 0xD800 && v < 0xDC00 && Literal("\\u")) {
            uint32_t low;
            if (!Hex4(low)) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, v);
          break;
        }
        default:
          out += e;
          break;
      }
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Value(JsonValue& v, int depth) {
    // The outermost value has depth 0, so a value nested 1000 levels down is still read and one
    // level more fails.
    if (depth > kMaxDepth) return false;
    Space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      v.kind = JsonValue::kObject;
      ++i_;
      Space();
      // The empty object is settled before the loop because each round there demands a key, which
      // also rejects a comma right before the closing brace.
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Space();
        std::string key;
        if (i_ >= s_.size() || !String(key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_++] != ':') return false;
        v.keys.push_back(std::move(key));
        v.values.emplace_back();
        // The reference to the new slot stays valid during the recursion, because deeper calls
        // append only to vectors inside that slot.
        if (!Value(v.values.back(), depth + 1)) return false;
        Space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = JsonValue::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        v.items.emplace_back();
        if (!Value(v.items.back(), depth + 1)) return false;
        Space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.kind = JsonValue::kString;
      return String(v.text);
    }
    if (Literal("true")) return v.kind = JsonValue::kBool, v.boolean = true, true;
    if (Literal("false")) return v.kind = JsonValue::kBool, true;
    if (Literal("null")) return v.kind = JsonValue::kNull, true;
    // Anything else has to be a number. The run of number characters is kept as text without
    // conversion, so 1.50 stays 1.50 and long integers lose no digits.
    size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
    }
    if (i_ == start) return false;
    v.kind = JsonValue::kNumber;
    v.text = s_.substr(start, i_ - start);
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// The objects member of qpdf's version 2 JSON written with --json-key=qpdf, keyed "obj:N G R";
// null when the document is not of that form.
inline const JsonValue* QpdfJsonObjects(const JsonValue& root) {
  const JsonValue* q = root.Find("qpdf");
  // In qpdf's version 2 form the array holds a header object first and the objects second. The
  // result points into root, which must outlive it.
  if (!q || q->kind != JsonValue::kArray || q->items.size() < 2) return nullptr;
  return &q->items[1];
}

}  // namespace kltest
