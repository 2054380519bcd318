#include "core/uri_reference.h"

#include <cstring>

namespace {

// One component of a URI: its units (without the delimiters) and whether it is there at all
// ("?" gives an empty query that is there).
struct Part {
  const char16_t* text = nullptr;
  int64_t length = 0;
  bool present = false;
};

struct Parts {
  Part scheme, authority, path, query, fragment;
};

bool IsAlpha(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeUnit(char16_t c) {
  return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The units from `at` up to the first of `stops` (or the end).
int64_t RunUntil(const char16_t* text, int64_t at, int64_t n, const char* stops) {
  int64_t end = at;
  while (end < n && !(text[end] < 128 && std::strchr(stops, static_cast<char>(text[end])))) ++end;
  return end;
}

// The components of a URI reference (RFC 3986, appendix B).
Parts Split(const char16_t* text, int64_t n) {
  Parts parts;
  int64_t at = 0;
  if (n > 0 && IsAlpha(text[0])) {
    int64_t end = 1;
    while (end < n && IsSchemeUnit(text[end])) ++end;
    if (end < n && text[end] == ':') {
      parts.scheme = {text, end, true};
      at = end + 1;
    }
  }
  if (n - at >= 2 && text[at] == '/' && text[at + 1] == '/') {
    const int64_t end = RunUntil(text, at + 2, n, "/?#");
    parts.authority = {text + at + 2, end - at - 2, true};
    at = end;
  }
  const int64_t pathEnd = RunUntil(text, at, n, "?#");
  parts.path = {text + at, pathEnd - at, true};
  at = pathEnd;
  if (at < n && text[at] == '?') {
    const int64_t end = RunUntil(text, at + 1, n, "#");
    parts.query = {text + at + 1, end - at - 1, true};
    at = end;
  }
  if (at < n && text[at] == '#') parts.fragment = {text + at + 1, n - at - 1, true};
  return parts;
}

bool StartsWith(const char16_t* text, int64_t n, const char* prefix) {
  const auto length = static_cast<int64_t>(std::strlen(prefix));
  if (n < length) return false;
  for (int64_t i = 0; i < length; ++i)
    if (text[i] != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

bool Is(const char16_t* text, int64_t n, const char* whole) {
  return n == static_cast<int64_t>(std::strlen(whole)) && StartsWith(text, n, whole);
}

// Removes the "." and ".." segments of the n units of path (RFC 3986, 5.2.4) in place: what is
// written never passes what was read. Returns the new length.
int64_t RemoveDotSegments(char16_t* path, int64_t n) {
  int64_t in = 0, out = 0;
  // Drops the last segment written, with the "/" before it.
  const auto dropLast = [&] {
    while (out > 0 && path[out - 1] != '/') --out;
    if (out > 0) --out;
  };
  while (in < n) {
    const char16_t* rest = path + in;
    const int64_t left = n - in;
    if (StartsWith(rest, left, "../")) {
      in += 3;
    } else if (StartsWith(rest, left, "./") || StartsWith(rest, left, "/./")) {
      in += 2;
    } else if (Is(rest, left, "/.")) {
      path[out++] = '/';
      in = n;
    } else if (StartsWith(rest, left, "/../")) {
      in += 3;
      dropLast();
    } else if (Is(rest, left, "/..")) {
      dropLast();
      path[out++] = '/';
      in = n;
    } else if (Is(rest, left, ".") || Is(rest, left, "..")) {
      in = n;
    } else {
      // The first segment, with the "/" before it, moves to the output.
      do {
        path[out++] = path[in++];
      } while (in < n && path[in] != '/');
    }
  }
  return out;
}

class Writer {
 public:
  explicit Writer(char16_t* out) : out_(out) {}
  void Put(const char16_t* text, int64_t n) {
    std::memmove(out_ + length_, text, static_cast<size_t>(n) * sizeof(char16_t));
    length_ += n;
  }
  void Put(char16_t c) { out_[length_++] = c; }
  // A component after its delimiter, when it is there.
  void Put(char16_t delimiter, const Part& part) {
    if (!part.present) return;
    Put(delimiter);
    Put(part.text, part.length);
  }
  // The path written from `start` on, its dot segments removed.
  void RemoveDotSegmentsFrom(int64_t start) { length_ = start + RemoveDotSegments(out_ + start, length_ - start); }
  int64_t Length() const { return length_; }

 private:
  char16_t* out_;
  int64_t length_ = 0;
};

}  // namespace

int64_t KLResolveURIReference(const char16_t* base, int64_t baseLength, const char16_t* reference, int64_t n,
                              char16_t* out) {
  const Parts b = Split(base, baseLength);
  const Parts r = Split(reference, n);
  if (r.scheme.present || !b.scheme.present) return -1;
  Writer w(out);
  w.Put(b.scheme.text, b.scheme.length);
  w.Put(':');
  const Part& authority = r.authority.present ? r.authority : b.authority;
  if (authority.present) {
    w.Put(u"//", 2);
    w.Put(authority.text, authority.length);
  }
  const int64_t pathStart = w.Length();
  const Part* query = &r.query;
  if (r.authority.present || (r.path.length > 0 && r.path.text[0] == '/')) {
    w.Put(r.path.text, r.path.length);
    w.RemoveDotSegmentsFrom(pathStart);
  } else if (r.path.length == 0) {
    w.Put(b.path.text, b.path.length);
    if (!r.query.present) query = &b.query;
  } else {
    // The reference's path replaces the last segment of the base's.
    if (b.authority.present && b.path.length == 0) {
      w.Put('/');
    } else {
      int64_t directory = b.path.length;
      while (directory > 0 && b.path.text[directory - 1] != '/') --directory;
      w.Put(b.path.text, directory);
    }
    w.Put(r.path.text, r.path.length);
    w.RemoveDotSegmentsFrom(pathStart);
  }
  w.Put('?', *query);
  w.Put('#', r.fragment);
  return w.Length();
}
