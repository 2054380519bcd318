/*
 * Collects the passwords written down beside the test corpus and takes page counts and sizes from
 * pdfinfo as an outside opinion on the same files. CorpusPasswords scans a JSON manifest and a
 * test script, and ListedPasswords joins the entries that name a file to paths that exist on disk.
 * RunPdfinfo works independently of both, turning the tool's text output into numbers. The table
 * of accepted differences is keyed by corpus-relative paths, the form CorpusName produces.
 */
#include "tests/support/corpus_oracles.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/json_lite.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"

namespace kltest {

// The slash in root keeps a sibling directory whose name merely starts the same from matching. A
// path outside the corpus comes back unchanged.
std::string CorpusName(const std::string& path) {
  const std::string root = CorpusDir() + "/";
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

namespace {

std::string TextOf(const std::string& path) {
  auto bytes = ReadFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

CorpusPasswords::CorpusPasswords(const std::string& corpus) {
  const std::string manifestText = TextOf(corpus + "/pdfjs-manifest.json");
  JsonValue entries;
  if (JsonReader(manifestText).Parse(entries)) {
    for (const JsonValue& entry : entries.items) {
      const JsonValue* file = entry.Find("file");
      const JsonValue* password = entry.Find("password");
      if (!file || !password || file->kind != JsonValue::kString || password->kind != JsonValue::kString) {
        continue;
      }
      // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept;
      // "pdfs/a.pdf" becomes "a.pdf".
      manifest.emplace_back(file->text.substr(file->text.rfind('/') + 1), password->text);
    }
  }

  const std::string script = TextOf(corpus + "/qpdf-encryption.test");
  // Rows of the encrypted-files table: ['basename', 'password', ...
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    // The password group may be empty, so rows for files with an empty password are kept too.
    if (auto m = RegexSearch(line, R"(^\s*\(?\['([^']+)', '([^']*)')")) qpdfTable.emplace_back((*m)[1], (*m)[2]);
  }
  std::set<std::string> seen;
  // These passwords come without a file name, so they are kept once each, in order of first match,
  // with all hits of the first pattern ahead of the second's.
  for (const char* pattern : {R"re(--password='?([^'\s"]+))re", R"re(\[\d+, '[^']*', '([^']+)')re"}) {
    for (const RegexGroups& m : RegexFindAll(script, pattern)) {
      if (seen.insert(m[1]).second) qpdfOthers.push_back(m[1]);
    }
  }
}

std::vector<std::pair<std::string, std::string>> ListedPasswords(const std::string& corpus) {
  const CorpusPasswords passwords(corpus);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, password] : passwords.qpdfTable) {
    out.emplace_back(corpus + "/qpdf/enc-" + name + ".pdf", password);
  }
  for (const auto& [name, password] : passwords.manifest) out.emplace_back(corpus + "/pdfjs/" + name, password);
  std::vector<std::pair<std::string, std::string>> present;
  for (auto& entry : out) {
    if (std::filesystem::exists(entry.first)) present.push_back(entry);
  }
  return present;
}

// The password is tried as the user password first, then as the owner password. If no run
// succeeds, the result is returned before opened is set.
PdfinfoPages RunPdfinfo(const std::string& path, const std::string* password, int seconds) {
  PdfinfoPages o;
  std::vector<std::string> argv = {"pdfinfo", "-f", "1", "-l", "1000000", "-box"};
  if (password) argv.insert(argv.end(), {"-upw", *password});
  argv.push_back(path);
  ToolResult t = RunPeer(argv, seconds);
  if (t.exitCode != 0 && password) {
    // Index 6 is the "-upw" inserted after the six fixed arguments; adding or removing one of
    // those moves it.
    argv[6] = "-opw";
    t = RunPeer(argv, seconds);
  }
  if (t.exitCode != 0) return o;
  o.opened = true;
  std::map<int, int> rotation;
  std::map<int, std::pair<double, double>> crop;
  std::istringstream in(t.out);
  std::string line;
  while (std::getline(in, line)) {
    int page, rot;
    double x0, y0, x1, y1;
    char yes[8] = {};
    if (std::sscanf(line.c_str(), "Pages: %d", &o.pages) == 1) continue;
    // The width 3 leaves room for the terminator and cuts off whatever follows the word.
    if (std::sscanf(line.c_str(), "Encrypted: %3s", yes) == 1) {
      o.encrypted = std::string(yes) == "yes";
    } else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &rot) == 2) {
      rotation[page] = rot;
    } else if (std::sscanf(line.c_str(), "Page %d CropBox: %lf %lf %lf %lf", &page, &x0, &y0, &x1, &y1) == 5) {
      crop[page] = {x1 - x0, y1 - y0};
    }
  }
  // Only pages with a CropBox line get a size; a page without a rotation line reads as 0, hence
  // unturned.
  for (const auto& [page, size] : crop) {
    const bool turned = rotation[page] == 90 || rotation[page] == 270;
    const auto [w, h] = size;
    // Sizes are whole hundredths of a unit as displayed: 612 x 792 turned by 90 gives 79200 x
    // 61200.
    o.sizes[page] = {static_cast<int>(std::lround((turned ? h : w) * 100)),
                     static_cast<int>(std::lround((turned ? w : h) * 100))};
  }
  return o;
}

const std::map<std::string, std::string>& PdfinfoPageDifferences() {
  static const std::map<std::string, std::string> differences = {
      {"pdfjs/poppler-742-0-fuzzed.pdf", "Kids lacks its '[': not an array, so the tree has no page"},
      {"pdfjs/poppler-937-0-fuzzed.pdf", "Kids lacks its '[': not an array, so the tree has no page"},
      {"pdfjs/Pages-tree-refs.pdf", "the tree loops back on itself and holds one page; pdfinfo trusts its Count of 2"},
      {"qpdf/indirect-r-arg.pdf", "the catalog entry '/X 1 0 R 0 R' ends the dictionary before Pages"},
      {"qpdf/pages-is-page.pdf", "the catalog's Pages is a page, not a node with Kids"},
      {"qpdf/issue-449.pdf", "no MediaBox anywhere: A4 here, letter there"},
      {"qpdf/page-no-content.pdf", "page 2 has no MediaBox anywhere: A4 here, letter there"},
      {"qpdf/xref-range.pdf", "no number after startxref; the scan does not recover the compressed catalog"},
  };
  return differences;
}

}  // namespace kltest
