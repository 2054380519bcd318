// Cross-reference streams written by qpdf --object-streams=generate (Flate with /Predictor 12)
// decode to the rows that qpdf --show-xref lists.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/filter_chain.h"
#include "tests/filters/filter_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace kltest {
namespace {

// Checks the filter chain against qpdf by reducing both sides to the same shape, a map from object
// number to an XRefRow. DecodeXRefStream finds the stream by text search, runs its data through
// KLOpenChain and cuts the result into rows, while QpdfXRef parses the printed listing. The test
// walks qpdf's map and looks up each number in ours. Field meanings follow the type: offset and
// generation for 1, stream number and index for 2.
struct XRefRow {
  int64_t type, field2, field3;
  bool operator==(const XRefRow&) const = default;
};

// The integer after `key` in the dictionary text, or -1.
int64_t IntAfter(const std::string& dict, const std::string& key) {
  const std::optional<kltest::RegexGroups> m = kltest::RegexSearch(dict, key + "\\s+(\\d+)");
  return m ? std::stoll((*m)[1]) : -1;
}

// Empty both when the key is missing and when the brackets hold anything but digits and
// whitespace; "/W [1 2 1]" gives {1, 2, 1}.
std::vector<int64_t> IntsIn(const std::string& dict, const std::string& key) {
  std::vector<int64_t> out;
  const std::optional<kltest::RegexGroups> m = kltest::RegexSearch(dict, key + "\\s*\\[([\\d\\s]*)\\]");
  if (!m) return out;
  for (const kltest::RegexGroups& number : kltest::RegexFindAll((*m)[1], "\\d+")) out.push_back(std::stoll(number[0]));
  return out;
}

// Decodes the cross-reference stream at startxref through our chain into rows by object number.
std::map<int64_t, XRefRow> DecodeXRefStream(const Bytes& file, std::string& why) {
  std::string text(file.begin(), file.end());
  // An updated file can hold several startxref keywords; the last one is in force.
  size_t sx = text.rfind("startxref");
  // The comma expression stores the reason in why, then yields the empty map to return.
  if (sx == std::string::npos) return why = "no startxref", std::map<int64_t, XRefRow>{};
  // stoull skips the line break after the nine-letter keyword and stops at the first non-digit, so
  // the trailing text does no harm.
  size_t at = std::stoull(text.substr(sx + 9));
  size_t dictEnd = text.find("stream", at);
  std::string dict = text.substr(at, dictEnd - at);
  size_t data = dictEnd + 6;
  // The keyword ends with CR LF or LF; one byte too few or too many here would shift the
  // compressed data.
  if (text[data] == '\r') ++data;
  if (text[data] == '\n') ++data;
  std::vector<int64_t> w = IntsIn(dict, "/W");
  std::vector<int64_t> index = IntsIn(dict, "/Index");
  // Without /Index the table is one section from object 0 with /Size entries.
  if (index.empty()) index = {0, IntAfter(dict, "/Size")};
  int64_t length = IntAfter(dict, "/Length");
  if (w.size() != 3 || length <= 0 || dict.find("/FlateDecode") == std::string::npos) {
    return why = "unexpected dictionary " + dict, std::map<int64_t, XRefRow>{};
  }
  KLFilterStep step;
  step.name = "FlateDecode";
  step.nameLength = 11;
  step.params.predictor = static_cast<int32_t>(IntAfter(dict, "/Predictor"));
  step.params.columns = static_cast<int32_t>(IntAfter(dict, "/Columns"));
  auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
  std::memcpy(raw, file.data() + data, static_cast<size_t>(length));
  Bytes rows = Drain(KLOpenChain(raw, length, &step, 1, 0));
  const size_t rowSize = static_cast<size_t>(w[0] + w[1] + w[2]);
  std::map<int64_t, XRefRow> out;
  size_t r = 0;
  // Index holds pairs of first object number and count, while r runs on across sections: with [0 3
  // 10 2], rows 0 to 2 are objects 0 to 2 and rows 3 and 4 are objects 10 and 11.
  for (size_t s = 0; s + 1 < index.size(); s += 2) {
    for (int64_t k = 0; k < index[s + 1]; ++k, ++r) {
      // Tested before the row is read, so p stays inside rows; the caller gets the rows decoded so
      // far.
      if ((r + 1) * rowSize > rows.size()) return why = "short data", out;
      const uint8_t* p = rows.data() + r * rowSize;
      // A field of width 0 takes no bytes and keeps its default: type 1, other fields 0.
      int64_t f[3] = {w[0] == 0 ? 1 : 0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        int64_t v = 0;
        // Big-endian: bytes 01 02 give 258.
        for (int64_t b = 0; b < w[i]; ++b) v = v << 8 | *p++;
        if (w[i] > 0) f[i] = v;
      }
      out[index[s] + k] = XRefRow{f[0], f[1], f[2]};
    }
  }
  if (r * rowSize != rows.size()) why = "extra data";
  return out;
}

// qpdf's cross-reference listing: "N/G: uncompressed; offset = X" and
// "N/G: compressed; stream = S, index = I".
std::map<int64_t, XRefRow> QpdfXRef(const std::string& listing) {
  std::map<int64_t, XRefRow> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (auto m = kltest::RegexSearch(line, R"((\d+)/(\d+): uncompressed; offset = (\d+))")) {
      // The generation is printed before the offset but is field 3: "7/0: uncompressed; offset =
      // 1234" becomes {1, 1234, 0}.
      out[std::stoll((*m)[1])] = XRefRow{1, std::stoll((*m)[3]), std::stoll((*m)[2])};
    } else if ((m = kltest::RegexSearch(line, R"((\d+)/(\d+): compressed; stream = (\d+), index = (\d+))"))) {
      out[std::stoll((*m)[1])] = XRefRow{2, std::stoll((*m)[3]), std::stoll((*m)[4])};
    }
  }
  return out;
}

TEST(XRefStreams, PngRowsOfGeneratedObjectStreams) {
  std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int checked = 0;
  size_t rows = 0;
  // Every 20th corpus file that qpdf rewrites cleanly: small and large tables alike.
  for (size_t i = 0; i < files.size(); i += 20) {
    std::string out = TempDir() + "/xref-" + std::to_string(i) + ".pdf";
    ToolResult gen = RunPeer({"qpdf", "--object-streams=generate", files[i], out}, 60, {3});
    if (gen.exitCode != 0) continue;  // no oracle
    ToolResult listing = RunPeer({"qpdf", "--show-xref", out}, 60);
    auto file = ReadFile(out);
    if (listing.exitCode != 0 || !file) continue;
    std::string why;
    std::map<int64_t, XRefRow> ours = DecodeXRefStream(*file, why);
    EXPECT_TRUE(why.empty()) << files[i] << ": " << why;
    // qpdf lists every entry in use; the free ones are not listed.
    std::map<int64_t, XRefRow> listed = QpdfXRef(listing.out);
    for (const auto& [number, row] : listed) {
      auto it = ours.find(number);
      // Must be fatal, because the next line dereferences the iterator.
      ASSERT_TRUE(it != ours.end()) << files[i] << " object " << number;
      EXPECT_EQ(it->second, row) << files[i] << " object " << number;
    }
    ++checked;
    rows += listed.size();
  }
  std::printf("checked %d cross-reference streams, %zu rows\n", checked, rows);
  // Files that qpdf fails on are skipped silently, so this floor keeps a run that compared too few
  // from passing.
  EXPECT_GT(checked, CorpusMinimum(10));
}

}  // namespace
}  // namespace kltest
