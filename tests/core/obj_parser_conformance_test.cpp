// Every object of the corpus, rewritten by qpdf without object streams, is read at the offset
// qpdf reports and compared with qpdf's JSON description of it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "tests/support/json_lite.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

using kltest::AppendUtf8;
using kltest::JsonValue;

// ---- Comparison of a parsed value with qpdf's description ----

struct Tally {
  // Counts the indirect objects parsed, one for each listed offset that has an entry in qpdf's
  // JSON.
  int64_t objects = 0;
  int64_t values = 0;
  // Values passed over because the two readings cannot be compared exactly. They also count in
  // `values`, so a rise here means less was proved.
  int64_t unchecked = 0;
  // Its size is the true number of mismatches, though only the first 20 carry text; later ones are
  // empty strings.
  std::vector<std::string> mismatches;
};

// Takes the digits in pairs, so "4a4B" gives "JK"; a single digit left at the end is dropped.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

// Gives the name without its slash, as the parser stores it: "/Type" becomes "Type", and "n:/A#e9"
// becomes 'A' and the byte 0xE9.
std::string NameBytes(const std::string& json) {
  // "/Name", or "n:/Name" with #XX escapes where the name is not text.
  if (json.compare(0, 2, "n:") != 0) return json.substr(1);
  std::string out;
  const std::string s = json.substr(3);
  for (size_t i = 0; i < s.size(); ++i) {
    // Without two characters after it, a '#' is copied as it stands.
    if (s[i] == '#' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Reads big-endian units from index 2, past the FE FF mark the caller has checked. A surrogate
// pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string Utf16ToUtf8(const std::string& b) {
  std::string out;
  for (size_t i = 2; i + 1 < b.size(); i += 2) {
    uint32_t u = (static_cast<uint8_t>(b[i]) << 8) | static_cast<uint8_t>(b[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      const uint32_t low = (static_cast<uint8_t>(b[i + 2]) << 8) | static_cast<uint8_t>(b[i + 3]);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// Tells whether the whole text is a reference such as "12 0 R"; num and gen are written only then.
bool IsRefText(const std::string& s, int64_t* num, int64_t* gen) {
  char r = 0;
  long long a, b;
  int used = 0;
  // %n stores the characters consumed but does not count in the result, hence 3. Comparing it with
  // the size rejects text that goes on after the R.
  if (std::sscanf(s.c_str(), "%lld %lld %c%n", &a, &b, &r, &used) != 3 || r != 'R' || used != static_cast<int>(s.size())) return false;
  *num = a;
  *gen = b;
  return true;
}

// Walks both trees together, with qpdf's kind choosing the check. `where` grows by an index or key
// at each level, so a mismatch names its full path.
void Compare(const CPDFObj& v, const JsonValue& j, const std::string& where, Tally* t) {
  ++t->values;
  auto bad = [&](const std::string& why) {
    if (t->mismatches.size() < 20) t->mismatches.push_back(where + ": " + why);
    else t->mismatches.push_back("");
  };
  switch (j.kind) {
    case JsonValue::kNull:
      // A null tag with a nonzero word is the parser's mark for an unrecognised token, which must
      // not pass as a real null.
      if (v.tag != PDFOBJ_NULL || v.w[0] != 0) bad("expected null, tag " + std::to_string(v.tag));
      return;
    case JsonValue::kBool:
      if (v.tag != PDFOBJ_BOOL || (v.w[0] != 0) != j.boolean) bad("boolean");
      return;
    case JsonValue::kNumber: {
      const double expect = std::strtod(j.text.c_str(), nullptr);
      // This comes before the tag is looked at, so for such large numbers not even the type is
      // checked, integers included.
      if (std::fabs(expect) >= 2147483648.0) {
        ++t->unchecked;  // our reals keep 32 bits of integer part
        return;
      }
      // Reals are counted in steps of 1/kOne and may fall slightly short: 0.5 is held as 33554430
      // steps, about 0.49999997. Hence the tolerance below rather than equality.
      double got;
      if (v.tag == PDFOBJ_INT)
        got = static_cast<double>(v.w[0]);
      else if (v.tag == PDFOBJ_REAL)
        got = static_cast<double>(v.real) / CKLFixed::kOne;
      else
        return bad("expected number " + j.text + ", tag " + std::to_string(v.tag));
      // Fraction digits weigh truncated 2^-26 steps; digits after the seventh count nothing.
      if (std::fabs(got - expect) > 1e-6)
        bad("number " + j.text + " read as " + std::to_string(got));
      return;
    }
    case JsonValue::kString: {
      const std::string& s = j.text;
      int64_t num, gen;
      // References and names go first because they carry no string prefix. A document string that
      // reads "1 0 R" arrives as "u:1 0 R" and so is not taken for a reference.
      if (IsRefText(s, &num, &gen)) {
        if (v.tag != PDFOBJ_REF || v.ref.num != num || v.ref.gen != gen) bad("reference " + s);
        return;
      }
      if (!s.empty() && (s[0] == '/' || s.compare(0, 2, "n:") == 0)) {
        if (v.tag != PDFOBJ_NAME || NameBytes(s) != v.name) bad("name " + s);
        return;
      }
      // An empty string has null data, so it is turned into empty bytes here instead of being read
      // through the pointer.
      const std::string bytes = v.tag == PDFOBJ_STRING && v.str.data
                                    ? std::string(reinterpret_cast<const char*>(v.str.data), static_cast<size_t>(v.str.length))
                                    : "";
      if (s.compare(0, 2, "b:") == 0) {
        if (v.tag != PDFOBJ_STRING || bytes != Unhex(s.substr(2))) bad("string " + s.substr(0, 40));
        return;
      }
      if (s.compare(0, 2, "u:") == 0) {
        if (v.tag != PDFOBJ_STRING) return bad("expected a string");
        const std::string text = s.substr(2);
        // qpdf gives text as UTF-8 whatever the file holds, so the mark at the start of our raw
        // bytes decides how they are converted before comparing.
        if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
          if (Utf16ToUtf8(bytes) != text) bad("UTF-16 string " + text.substr(0, 40));
        } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
          if (bytes.substr(3) != text) bad("UTF-8 string " + text.substr(0, 40));
        } else {
          bool ascii = true;
          // One byte outside 0x20 to 0x7F, even a line feed, leaves the whole string unchecked.
          for (char c : bytes) ascii = ascii && static_cast<uint8_t>(c) < 0x80 && static_cast<uint8_t>(c) >= 0x20;
          if (!ascii) {
            ++t->unchecked;  // PDFDocEncoding text
          } else if (bytes != text) {
            bad("string " + text.substr(0, 40));
          }
        }
        return;
      }
      ++t->unchecked;
      return;
    }
    case JsonValue::kArray:
      if (v.tag != PDFOBJ_ARRAY) return bad("expected an array, tag " + std::to_string(v.tag));
      // The return matters: the loop below indexes qpdf's items by our count.
      if (v.array->count != static_cast<int32_t>(j.items.size()))
        return bad("array of " + std::to_string(j.items.size()) + " read with " + std::to_string(v.array->count));
      for (int32_t i = 0; i < v.array->count; ++i)
        Compare(v.array->items[i], j.items[static_cast<size_t>(i)], where + "[" + std::to_string(i) + "]", t);
      return;
    case JsonValue::kObject: {
      // A stream is compared through its dictionary; the test relies on this when it passes a
      // whole stream value.
      const CPDFDict* d = v.tag == PDFOBJ_DICT ? v.dict : (v.tag == PDFOBJ_STREAM ? &v.stream->dict : nullptr);
      if (!d) return bad("expected a dictionary, tag " + std::to_string(v.tag));
      // Entries whose value is null count as absent.
      std::map<std::string, const CPDFObj*> ours;
      // Only a true null is left out. An unrecognised token stays in the map and so shows up as a
      // difference.
      for (int32_t i = 0; i < d->count; ++i)
        if (!(d->ValueAt(i)->tag == PDFOBJ_NULL && d->ValueAt(i)->w[0] == 0)) ours[d->KeyAt(i)] = d->ValueAt(i);
      size_t theirs = 0;
      for (size_t i = 0; i < j.keys.size(); ++i) {
        if (j.values[i].kind == JsonValue::kNull) continue;
        ++theirs;
        auto it = ours.find(NameBytes(j.keys[i]));
        if (it == ours.end()) {
          bad("missing key " + j.keys[i]);
          continue;
        }
        Compare(*it->second, j.values[i], where + j.keys[i], t);
      }
      // Missing keys were reported above; the count catches keys that only we have.
      if (theirs != ours.size()) bad("dictionary of " + std::to_string(theirs) + " keys read with " + std::to_string(ours.size()));
      return;
    }
  }
}

// Gives -1 when the file cannot be examined, which callers treat as unusable.
int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

TEST(ObjParserConformance, ObjectsMatchQpdfJson) {
  if (kltest::CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const std::string tmp = kltest::TempDir();
  Tally total;
  int files = 0, noOracle = 0;
  for (const std::string& path : kltest::CorpusFiles()) {
    const int64_t size = FileSize(path);
    if (size < 0 || size > (16 << 20)) continue;
    const std::string qdf = tmp + "/q.pdf";
    // Removes the previous file's output, so that a failed rewrite is not mistaken for a fresh one
    // by the size check.
    std::remove(qdf.c_str());
    const kltest::ToolResult made =
        kltest::RunPeer({"qpdf", "--qdf", "--object-streams=disable", "--password=", path, qdf}, 30, {5});
    // qpdf exits with 3 when it succeeded with warnings, so that output is still used.
    if ((made.exitCode != 0 && made.exitCode != 3) || FileSize(qdf) <= 0) {
      ++noOracle;
      continue;
    }
    // Both listings are taken from the rewritten file, the same one parsed below, so offsets and
    // values describe the same bytes.
    const kltest::ToolResult xref = kltest::RunPeer({"qpdf", "--show-xref", qdf}, 30);
    const kltest::ToolResult json = kltest::RunPeer({"qpdf", "--json", "--json-key=qpdf", qdf}, 60);
    JsonValue root;
    if (xref.exitCode != 0 || json.exitCode != 0 || !kltest::JsonReader(json.out).Parse(root)) {
      ++noOracle;
      continue;
    }
    const JsonValue* objects = kltest::QpdfJsonObjects(root);
    if (!objects) {
      ++noOracle;
      continue;
    }
    CKLStreamFile file;
    ASSERT_EQ(file.Open(qdf.c_str()), CKLFile::kOpened);
    ++files;
    const auto start = std::chrono::steady_clock::now();
    std::istringstream lines(xref.out);
    std::string line;
    while (std::getline(lines, line)) {
      long long num, gen, offset;
      // Takes lines like "5/0: uncompressed; offset = 1234", whose JSON key is then "obj:5 0 R";
      // other lines are skipped.
      if (std::sscanf(line.c_str(), "%lld/%lld: uncompressed; offset = %lld", &num, &gen, &offset) != 3) continue;
      const std::string key = "obj:" + std::to_string(num) + " " + std::to_string(gen) + " R";
      const JsonValue* entry = objects->Find(key);
      if (!entry) continue;
      file.Seek(&file, CKLStream::kSeekSet, offset);
      // A new reader for each object, so nothing buffered at the previous offset is carried over.
      CKLBufReader r;
      r.InitStream(&file);
      CPDFObj v;
      v.Parse(&r, nullptr);
      ++total.objects;
      const std::string where = path.substr(path.rfind('/') + 1) + " " + key + " ";
      if (const JsonValue* value = entry->Find("value")) {
        Compare(v, *value, where, &total);
      } else if (const JsonValue* s = entry->Find("stream")) {
        // Checked here because Compare accepts a plain dictionary as well, and would not notice
        // that the stream was lost.
        if (v.tag != PDFOBJ_STREAM) {
          total.mismatches.push_back(where + "expected a stream, tag " + std::to_string(v.tag));
        } else if (const JsonValue* dict = s->Find("dict")) {
          Compare(v, *dict, where, &total);
        }
      }
      // A file is given a bounded time; the rest of it is left unchecked.
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
    }
  }
  std::string report;
  for (const std::string& m : total.mismatches)
    if (!m.empty()) report += m + "\n";
  EXPECT_TRUE(total.mismatches.empty()) << total.mismatches.size() << " mismatches:\n" << report;
  // A corpus from which no file could be compared fails, rather than passing with nothing checked.
  EXPECT_GT(files, 0);
  std::printf("%d files, %d without oracle, %lld objects, %lld values, %lld unchecked\n", files, noOracle,
              static_cast<long long>(total.objects), static_cast<long long>(total.values),
              static_cast<long long>(total.unchecked));
}

}  // namespace
