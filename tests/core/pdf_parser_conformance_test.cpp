// Objects fetched by the store from files that qpdf wrote, compared with qpdf's own JSON view of
// them; the cross-reference entries are filled from `qpdf --show-xref`.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "tests/support/json_lite.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace {

using kltest::AppendUtf8;
using kltest::JsonValue;

// --- Our values in qpdf's terms ---

// PDFDocEncoding bytes that differ from Latin-1.
uint32_t PdfDocToUnicode(uint8_t b) {
  static const uint16_t k18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  // Covers 0x80 to 0xA0 inclusive, hence 33 slots: the last, index 32, belongs to 0xA0. Bytes
  // outside both tables keep their own value as code point.
  static const uint16_t k80[33] = {
      0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
      0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
      0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};
  if (b >= 0x18 && b < 0x20) return k18[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) return k80[b - 0x80];
  return b;
}

// A PDF text string as qpdf shows it in UTF-8: UTF-16 (either byte order) or UTF-8 after a
// byte-order mark, else PDFDocEncoding.
std::string TextOf(const uint8_t* p, int32_t n) {
  std::string out;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    return std::string(reinterpret_cast<const char*>(p) + 3, n - 3);
  }
  const bool big = n >= 2 && p[0] == 0xFE && p[1] == 0xFF;
  const bool little = n >= 2 && p[0] == 0xFF && p[1] == 0xFE;
  if (big || little) {
    // Reads the two bytes at i and i + 1, so callers must have checked that i + 1 is below n.
    auto unit = [&](int32_t i) -> uint32_t {
      return big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i];
    };
    // Starts behind the byte-order mark. An odd last byte forms no unit and is dropped.
    for (int32_t i = 2; i + 1 < n; i += 2) {
      uint32_t u = unit(i);
      // A high surrogate is joined with the unit after it: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600. The extra step of 2 keeps the second unit from being emitted again.
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
        const uint32_t low = unit(i + 2);
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
      AppendUtf8(out, u);
    }
    return out;
  }
  for (int32_t i = 0; i < n; ++i) AppendUtf8(out, PdfDocToUnicode(p[i]));
  return out;
}

// qpdf writes names with #xx escapes; ours are decoded.
std::string DecodeName(const std::string& n) {
  std::string out;
  for (size_t i = 0; i < n.size(); ++i) {
    // Both hex digits must lie within the string, so "A#20B" becomes "A B" while "A#2" stays as it
    // is.
    if (n[i] == '#' && i + 2 < n.size() + 0 &&
        std::isxdigit(static_cast<unsigned char>(n[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(n[i + 2]))) {
      out += static_cast<char>(std::strtoul(n.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += n[i];
    }
  }
  return out;
}

// Declared early because Same and SameDict call each other for nested values. On a mismatch, why
// receives the path to the first differing value and the reason.
bool Same(const CPDFObj& v, const JsonValue& j, std::string& why, const std::string& path);

// Looks up each of our non-null entries among qpdf's keys and compares the values, then compares
// the entry counts. The second step finds keys that only qpdf has, which the loop over our own
// entries cannot see.
bool SameDict(const CPDFDict& d, const JsonValue& j, std::string& why, const std::string& path) {
  if (j.kind != JsonValue::kObject) {
    why = path + ": not a dictionary in qpdf";
    return false;
  }
  // Keys with a stray '#' read differently in each lexer: no oracle for such a dictionary.
  for (const std::string& k : j.keys) {
    if (DecodeName(k).find('\0') != std::string::npos) return true;
    for (size_t i = 0; i < k.size(); ++i) {
      if (k[i] == '#' &&
          (i + 2 >= k.size() || !std::isxdigit(static_cast<unsigned char>(k[i + 1])) ||
           !std::isxdigit(static_cast<unsigned char>(k[i + 2])))) {
        return true;
      }
    }
  }
  // qpdf leaves out entries whose value is null.
  size_t ours = 0;
  for (int32_t i = 0; i < d.count; ++i) {
    if (d.ValueAt(i)->IsNull()) continue;
    ++ours;
    const std::string key = d.KeyAt(i);
    const JsonValue* theirs = nullptr;
    for (size_t k = 0; k < j.keys.size(); ++k) {
      // Two prefixes come off before decoding: the optional "n:" marker and then the slash, so
      // "n:/A#20B" is looked up as "A B".
      std::string name = j.keys[k].rfind("n:", 0) == 0 ? j.keys[k].substr(2) : j.keys[k];
      if (DecodeName(name.substr(1)) == key) theirs = &j.values[k];
    }
    if (!theirs) {
      // qpdf reads a reference to an object it does not have as null, and leaves the key out.
      if (d.ValueAt(i)->tag == PDFOBJ_REF) {
        // The entry was counted above and is taken back, otherwise the final count would exceed
        // qpdf's by one for each such reference.
        --ours;
        continue;
      }
      why = path + "/" + key + ": missing in qpdf";
      return false;
    }
    if (!Same(*d.ValueAt(i), *theirs, why, path + "/" + key)) return false;
  }
  size_t theirs = 0;
  for (const JsonValue& v : j.values) theirs += v.kind != JsonValue::kNull;
  if (ours != theirs) {
    why = path + ": " + std::to_string(ours) + " entries, qpdf " + std::to_string(theirs);
    return false;
  }
  return true;
}

// Chooses the comparison by our tag and checks that qpdf's value has the matching kind before
// reading its content. Arrays and dictionaries recurse with a longer path, so a failure deep
// inside names its place.
bool Same(const CPDFObj& v, const JsonValue& j, std::string& why, const std::string& path) {
  // Returns false after recording the reason, which lets each case be written as "condition ||
  // fail(...)".
  auto fail = [&](const std::string& what) {
    why = path + ": " + what;
    return false;
  };
  switch (v.tag) {
    case PDFOBJ_NULL:
      return j.kind == JsonValue::kNull || fail("null, qpdf not");
    case PDFOBJ_BOOL:
      return (j.kind == JsonValue::kBool && j.boolean == (v.w[0] != 0)) || fail("boolean differs");
    case PDFOBJ_INT:
      if (j.kind != JsonValue::kNumber) return fail("integer, qpdf not a number");
      return std::strtoll(j.text.c_str(), nullptr, 10) == v.w[0] ||
             fail("integer " + std::to_string(v.w[0]) + " vs " + j.text);
    case PDFOBJ_REAL: {
      if (j.kind != JsonValue::kNumber) return fail("real, qpdf not a number");
      const double theirs = std::strtod(j.text.c_str(), nullptr);
      // The real is a fixed-point number with 26 fraction bits, and 67108864 is 2^26: a stored
      // 33554432 reads as 0.5. The cast to a signed type comes first so that negative values keep
      // their sign.
      const double ours = static_cast<double>(static_cast<int64_t>(v.real)) / 67108864.0;
      // Fraction digits past the seventh add nothing; magnitudes past 2^37 do not fit.
      if (std::fabs(theirs) >= 1e11) return true;
      // The margin has a fixed part for rounding of small values and a part that grows with the
      // number: near 1000000 it is 0.00001 + 0.001 = 0.00101.
      return std::fabs(theirs - ours) <= 1e-5 + 1e-9 * std::fabs(theirs) ||
             fail("real " + std::to_string(ours) + " vs " + j.text);
    }
    case PDFOBJ_STRING: {
      if (j.kind != JsonValue::kString) return fail("string, qpdf not");
      const uint8_t* p = v.str.data;
      const int32_t n = v.str.length;
      // qpdf writes a string either as "b:" with hex digits or as "u:" with UTF-8 text. The first
      // is checked byte for byte, the second only after TextOf has decoded our bytes.
      if (j.text.rfind("b:", 0) == 0) return kltest::Hex(p, static_cast<size_t>(n)) == j.text.substr(2) || fail("bytes differ");
      if (j.text.rfind("u:", 0) == 0) {
        return TextOf(p, n) == j.text.substr(2) || fail("text differs: " + j.text);
      }
      return fail("unknown string form " + j.text);
    }
    case PDFOBJ_NAME: {
      if (j.kind != JsonValue::kString) return fail("name, qpdf not");
      std::string name = j.text.rfind("n:", 0) == 0 ? j.text.substr(2) : j.text;
      const std::string theirs = name.empty() ? name : DecodeName(name.substr(1));
      // A stray '#' reads differently in each lexer (qpdf shows it as a 0 byte): no oracle.
      if (theirs.find('\0') != std::string::npos) return true;
      return (!name.empty() && theirs == v.name) ||
             fail(std::string("name /") + v.name + " vs " + j.text);
    }
    case PDFOBJ_ARRAY: {
      if (j.kind != JsonValue::kArray) return fail("array, qpdf not");
      // Must come before the loop, which indexes qpdf's items with our count.
      if (static_cast<size_t>(v.array->count) != j.items.size()) return fail("array length");
      for (int32_t i = 0; i < v.array->count; ++i) {
        if (!Same(v.array->items[i], j.items[i], why, path + "[" + std::to_string(i) + "]")) {
          return false;
        }
      }
      return true;
    }
    case PDFOBJ_DICT:
      return SameDict(*v.dict, j, why, path);
    // The reference is compared as text, such as "12 0 R", and not followed, so objects that refer
    // to each other cause no endless recursion.
    case PDFOBJ_REF: {
      const std::string want = std::to_string(v.ref.num) + " " + std::to_string(v.ref.gen) + " R";
      return (j.kind == JsonValue::kString && j.text == want) || fail("reference " + want);
    }
    case PDFOBJ_STREAM: {
      // Only the dictionary of the stream is compared here. The data is checked in
      // StreamsWithIndirectLengths.
      const JsonValue* stream = j.Find("stream");
      const JsonValue* dict = stream ? stream->Find("dict") : nullptr;
      if (!dict) return fail("stream, qpdf not");
      return SameDict(v.stream->dict, *dict, why, path);
    }
    default:
      return fail("keyword value");
  }
}

// --- Files ---

struct XRefRow {
  // A compressed row has no file position of its own: its offset stays 0 and must not be used as
  // one.
  bool compressed = false;
  int64_t offset = 0;
  int32_t generation = 0;
};

// Reads the positions from qpdf's printed table. Exit code 3 means that qpdf succeeded with
// warnings, so its output still counts. On any other failure the map is empty, which callers take
// as having no oracle.
std::map<int32_t, XRefRow> ShowXRef(const std::string& path) {
  std::map<int32_t, XRefRow> rows;
  kltest::ToolResult r = kltest::RunPeer({"qpdf", "--show-xref", path}, 30);
  if (r.exitCode != 0 && r.exitCode != 3) return rows;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    int num = 0, gen = 0;
    long long off = 0;
    // This form has to be tried first: the shorter pattern below already yields 2 once both
    // numbers are read, so it would also accept an uncompressed line. As an example, "7/0:
    // uncompressed; offset = 1234" fills row 7 with offset 1234 and generation 0.
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &off) == 3) {
      rows[num] = XRefRow{false, off, gen};
    } else if (std::sscanf(line.c_str(), "%d/%d: compressed;", &num, &gen) == 2) {
      rows[num] = XRefRow{true, 0, gen};
    }
  }
  return rows;
}

// The objects of qpdf's JSON view, by "obj:N G R" key.
bool QpdfObjects(const std::string& path, JsonValue& doc, const JsonValue*& objects) {
  kltest::ToolResult r = kltest::RunPeer({"qpdf", "--json=2", "--json-key=qpdf", path}, 60);
  if ((r.exitCode != 0 && r.exitCode != 3) || r.out.empty()) return false;
  if (!kltest::JsonReader(r.out).Parse(doc)) return false;
  objects = kltest::QpdfJsonObjects(doc);
  return objects != nullptr;
}

// Holds a file's bytes, a memory stream over them and a store that reads from that stream. The
// store keeps a pointer to the stream member, so an instance has to stay where it was built.
class StoreOver {
 public:
  explicit StoreOver(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), stream_(bytes_.data(), static_cast<int32_t>(bytes_.size())) {
    store.source = &stream_;
    store.fileSize = static_cast<int64_t>(bytes_.size());
  }

  // Enters the uncompressed objects at the positions of qpdf's rows, each `shift` bytes before
  // the object; false when the table cannot grow to hold them.
  bool Place(const std::map<int32_t, XRefRow>& rows, int64_t shift = 0) {
    // The table is indexed by object number, so a highest number of 12 needs 13 entries. The rows
    // must not be empty, since rbegin() is dereferenced; callers check that first.
    if (!store.ResizeXRef(rows.rbegin()->first + 1)) return false;
    for (const auto& [num, row] : rows) {
      if (row.compressed) continue;
      // Positions are held at 0 when the shift reaches past the start of the file: with a shift of
      // 20, offset 100 becomes 80 and offset 15 becomes 0.
      const int64_t at = row.offset > shift ? row.offset - shift : 0;
      store.entries[num] = CPDFXRefEntry{kXRefOffset, row.generation, at};
    }
    return true;
  }

  CPDFParser store;

 private:
  // Declared before stream_ because members are initialised in this order and the stream is built
  // on the storage of this vector.
  std::vector<uint8_t> bytes_;
  CKLStreamMemFix stream_;
};

// Corpus files small enough for a quick round, in a fixed order.
std::vector<std::string> SampleFiles(size_t limit) {
  std::vector<std::string> out;
  for (const std::string& f : kltest::CorpusFiles()) {
    auto bytes = kltest::ReadFile(f);
    // Unreadable files and those above 2 MiB are passed over without using up the limit.
    if (!bytes || bytes->size() > (2u << 20)) continue;
    out.push_back(f);
    if (out.size() == limit) break;
  }
  return out;
}

// Writes `in` again with qpdf (decrypted) using the extra arguments; empty when qpdf cannot.
std::string Rewrite(const std::string& in, const std::string& name,
                    const std::vector<std::string>& args) {
  // The name has to be unique within a run, or one copy would overwrite another; the tests number
  // their copies for this.
  const std::string out = kltest::TempDir() + "/" + name;
  std::vector<std::string> argv = {"qpdf", "--decrypt"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(in);
  // The output path must stay the last argument, because its index is handed to RunPeer below as
  // argv.size() - 1.
  argv.push_back(out);
  // Kept in the peer cache, the copy is the same file in every later run: the questions asked
  // about it are answered from the cache too.
  kltest::ToolResult r = kltest::RunPeer(argv, kltest::kPeerAnswerSeconds, {argv.size() - 1});
  return r.exitCode == 0 || r.exitCode == 3 ? out : std::string();
}

// Counts what was really compared. Files without an oracle are skipped quietly, so the tests check
// these totals to notice a run that compared almost nothing.
struct ParseTally {
  int files = 0;
  int objects = 0;
};

// Every uncompressed object of the file equals qpdf's view of it, also when each recorded
// position lies `shift` bytes before the object's header. Returns the number of positions the
// store corrected.
int32_t CompareFile(const std::string& path, int32_t flags, ParseTally& tally, int64_t shift = 0) {
  auto bytes = kltest::ReadFile(path);
  EXPECT_TRUE(bytes) << path;
  std::map<int32_t, XRefRow> rows = ShowXRef(path);
  JsonValue doc;
  const JsonValue* objects = nullptr;
  // Leaves before the tally is touched, so a skipped file is not counted. The check for empty rows
  // also meets the precondition of Place.
  if (!bytes || rows.empty() || !QpdfObjects(path, doc, objects)) return 0;  // no oracle
  StoreOver s(std::move(*bytes));
  s.store.flags = flags;
  EXPECT_TRUE(s.Place(rows, shift)) << path;
  ++tally.files;
  for (size_t k = 0; k < objects->keys.size(); ++k) {
    const std::string& key = objects->keys[k];
    const JsonValue& entry = objects->values[k];
    int num = 0, gen = 0;
    // Members whose key does not have the form "obj:12 0 R" are skipped.
    if (std::sscanf(key.c_str(), "obj:%d %d R", &num, &gen) != 2) continue;
    auto row = rows.find(num);
    // Only objects that Place has entered can be fetched, and the generation must agree so that
    // both sides speak of the same object.
    if (row == rows.end() || row->second.compressed || row->second.generation != gen) continue;
    const JsonValue* value = entry.Find("value");
    // A stream entry is compared whole: Same() looks for its "stream" member.
    if (entry.Find("stream")) value = &entry;
    EXPECT_TRUE(value) << key;
    if (!value) continue;
    CPDFObj ours;
    s.store.FetchObject(ours, CPDFRef{num, gen});
    std::string why;
    EXPECT_TRUE(Same(ours, *value, why, key)) << path << ": " << why;
    ++tally.objects;
  }
  return s.store.repairedCount;
}

// True when every filter of the dictionary is one of the general-purpose ones.
bool GeneralFilters(CPDFParser& store, const CPDFDict& dict) {
  // Filter may itself be a reference, so it is resolved through the store before its tag is
  // examined.
  CPDFObj filter;
  CPDFParser::CopyResolved(&store, filter, dict.Find("Filter"));
  auto general = [](const CPDFObj& v) {
    if (v.tag != PDFOBJ_NAME) return false;
    for (const char* n : {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCIIHexDecode", "AHx",
                          "ASCII85Decode", "A85", "RunLengthDecode", "RL"}) {
      if (std::strcmp(v.name, n) == 0) return true;
    }
    return false;
  };
  // A missing Filter counts as general: the data is stored as it is and can be compared directly.
  if (filter.IsNull() || general(filter)) return true;
  if (filter.tag != PDFOBJ_ARRAY) return false;
  for (int32_t i = 0; i < filter.array->count; ++i) {
    // One other filter in the chain is enough to refuse it: [FlateDecode DCTDecode] gives false.
    if (!general(filter.array->items[i])) return false;
  }
  return true;
}

bool HaveOracle() { return !kltest::CorpusDir().empty() && kltest::HaveTool("qpdf"); }

TEST(StoreConformance, ClassicFilesEqualQpdfJson) {
  if (!HaveOracle()) GTEST_SKIP() << "no corpus or no qpdf";
  ParseTally tally;
  int n = 0;
  for (const std::string& f : SampleFiles(500)) {
    const auto start = std::chrono::steady_clock::now();
    // Without object streams no object is packed into another one, so the comparison reaches every
    // object that qpdf lists.
    const std::string classic =
        Rewrite(f, "classic" + std::to_string(n++) + ".pdf", {"--object-streams=disable"});
    if (classic.empty()) continue;
    // The positions come from qpdf's own table for this very copy, so the store must not have
    // corrected any of them.
    EXPECT_EQ(CompareFile(classic, CPDFParser::kFlagTableRead | CPDFParser::kFlagFirstTable, tally),
              0)
        << f;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << f;
  }
  std::printf("classic: %d files, %d objects\n", tally.files, tally.objects);
  // Fails when too few files or objects got through, which the skips above would otherwise hide.
  EXPECT_GT(tally.files, kltest::CorpusMinimum(400));
  EXPECT_GT(tally.objects, kltest::CorpusMinimum(10000));
}

TEST(StoreConformance, OriginalCorpusFiles) {
  if (!HaveOracle()) GTEST_SKIP() << "no corpus or no qpdf";
  // Files as they are, many damaged on purpose: every object qpdf places is fetched and every
  // stream opened without a fault; where qpdf reads the file cleanly the values agree.
  ParseTally tally;
  int clean = 0;
  for (const std::string& f : SampleFiles(700)) {
    const auto start = std::chrono::steady_clock::now();
    kltest::ToolResult check = kltest::RunPeer({"qpdf", "--check", f}, 30);
    // Encrypted files are kept out of the value comparison: qpdf shows their strings decrypted,
    // while StoreOver gives the store nothing but bytes and positions.
    const bool cleanFile =
        check.exitCode == 0 && check.out.find("File is not encrypted") != std::string::npos;
    std::map<int32_t, XRefRow> rows = ShowXRef(f);
    auto bytes = kltest::ReadFile(f);
    if (rows.empty() || !bytes) continue;
    if (cleanFile) {
      ++clean;
      // The count of corrected positions is ignored here, unlike in the tests on rewritten copies.
      CompareFile(f, CPDFParser::kFlagTableRead | CPDFParser::kFlagStreamRead, tally);
    }
    StoreOver s(std::move(*bytes));
    s.store.flags = CPDFParser::kFlagTableRead;
    // A damaged file can name a huge object number, so a table that cannot grow is a reason to
    // skip here and not a failure as in CompareFile.
    if (!s.Place(rows)) continue;
    for (const auto& [num, row] : rows) {
      CPDFObj v;
      s.store.FetchObject(v, CPDFRef{num, row.generation});
      if (v.tag != PDFOBJ_STREAM) continue;
      CPDFStream* stage = s.store.OpenStream(v.stream);
      if (!stage) continue;
      int64_t n = 0;
      // The decoded data is released unread, because this pass only asks that decoding runs to its
      // end. The stage is a separate allocation and is deleted afterwards.
      KLFree(CPDFStream::ReadAll(stage, int64_t{1} << 24, &n));
      delete stage;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << f;
  }
  std::printf("original: %d clean files compared, %d objects\n", clean, tally.objects);
  EXPECT_GT(clean, kltest::CorpusMinimum(100));
}

TEST(StoreConformance, PositionsBeforeTheHeaderAreRepaired) {
  if (!HaveOracle()) GTEST_SKIP() << "no corpus or no qpdf";
  // With these shifts an object at offset 100 is entered at 95 or 80, so the store has to find the
  // header further on. The values must still equal qpdf's.
  for (int64_t shift : {5, 20}) {
    ParseTally tally;
    int n = 0;
    for (const std::string& f : SampleFiles(80)) {
      const auto start = std::chrono::steady_clock::now();
      const std::string classic =
          Rewrite(f, "shifted" + std::to_string(n++) + ".pdf", {"--object-streams=disable"});
      if (classic.empty()) continue;
      CompareFile(classic, CPDFParser::kFlagTableRead | CPDFParser::kFlagFirstTable, tally, shift);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << f;
    }
    EXPECT_GT(tally.files, kltest::CorpusMinimum(50));
    EXPECT_GT(tally.objects, kltest::CorpusMinimum(500));
  }
}

// Objects packed into object streams appear as compressed rows and are left out by CompareFile.
// What remains includes the stream objects, which PDF does not allow inside an object stream, so
// fewer objects are required than in the classic test.
TEST(StoreConformance, UncompressedObjectsOfObjectStreamFiles) {
  if (!HaveOracle()) GTEST_SKIP() << "no corpus or no qpdf";
  ParseTally tally;
  int n = 0;
  for (const std::string& f : SampleFiles(400)) {
    const auto start = std::chrono::steady_clock::now();
    const std::string packed =
        Rewrite(f, "packed" + std::to_string(n++) + ".pdf", {"--object-streams=generate"});
    if (packed.empty()) continue;
    EXPECT_EQ(
        CompareFile(packed, CPDFParser::kFlagStreamRead | CPDFParser::kFlagFirstStream, tally), 0)
        << f;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << f;
  }
  std::printf("packed: %d files, %d objects\n", tally.files, tally.objects);
  EXPECT_GT(tally.files, kltest::CorpusMinimum(300));
  EXPECT_GT(tally.objects, kltest::CorpusMinimum(3000));
}

TEST(StoreConformance, StreamsWithIndirectLengths) {
  if (!HaveOracle()) GTEST_SKIP() << "no corpus or no qpdf";
  int streams = 0;
  int decodedStreams = 0;
  int n = 0;
  for (const std::string& f : SampleFiles(150)) {
    // QDF output gives every stream an indirect Length.
    const std::string qdf = Rewrite(f, "qdf" + std::to_string(n++) + ".pdf", {"--qdf"});
    if (qdf.empty()) continue;
    std::map<int32_t, XRefRow> rows = ShowXRef(qdf);
    auto bytes = kltest::ReadFile(qdf);
    if (rows.empty() || !bytes) continue;
    StoreOver s(std::move(*bytes));
    s.store.flags = CPDFParser::kFlagTableRead;
    ASSERT_TRUE(s.Place(rows));
    int checked = 0;
    for (const auto& [num, row] : rows) {
      // At most four streams per file, since each one costs one or two further qpdf calls.
      if (checked == 4) break;
      CPDFObj v;
      s.store.FetchObject(v, CPDFRef{num, row.generation});
      if (v.tag != PDFOBJ_STREAM) continue;
      const CPDFObj* length = v.stream->dict.FindLength();
      // Direct lengths are passed over: the point is that the store must resolve the reference
      // before it knows how many bytes to read.
      if (!length || length->tag != PDFOBJ_REF) continue;
      kltest::ToolResult r = kltest::RunPeer(
          {"qpdf", "--show-object=" + std::to_string(num), "--raw-stream-data", qdf});
      if (r.exitCode != 0 && r.exitCode != 3) continue;
      int32_t len = -1;
      uint8_t* data = s.store.ReadRawStream(v.stream, &len);
      ASSERT_NE(data, nullptr);
      // Built with an explicit length, because raw stream data may contain zero bytes.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), r.out) << qdf << " " << num;
      std::free(data);
      ++checked;
      ++streams;

      // The decoded data of the general-purpose filters, as qpdf decodes them.
      if (!GeneralFilters(s.store, v.stream->dict)) continue;
      kltest::ToolResult d = kltest::RunPeer(
          {"qpdf", "--show-object=" + std::to_string(num), "--filtered-stream-data", qdf});
      // Stricter than above: exit code 3 is not accepted, since data decoded with warnings is no
      // firm standard to compare with.
      if (d.exitCode != 0) continue;
      CPDFStream* stage = s.store.OpenStream(v.stream);
      // Failing to open the stream is tolerated only where qpdf decodes it to nothing as well.
      if (!stage) {
        EXPECT_TRUE(d.out.empty()) << qdf << " " << num << ": no stream opened";
        continue;
      }
      // This n hides the file counter of the outer scope, which goes on numbering the copies
      // undisturbed.
      int64_t n = 0;
      uint8_t* decoded = CPDFStream::ReadAll(stage, int64_t{1} << 30, &n);
      // Deleted before the assertion, which leaves the test at once when it fails. The decoded
      // buffer remains usable without the stage.
      delete stage;
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), n), d.out) << qdf << " " << num;
      KLFree(decoded);
      ++decodedStreams;
    }
  }
  std::printf("raw: %d streams, %d decoded\n", streams, decodedStreams);
  EXPECT_GT(streams, kltest::CorpusMinimum(200));
  EXPECT_GT(decodedStreams, kltest::CorpusMinimum(100));
}

}  // namespace
