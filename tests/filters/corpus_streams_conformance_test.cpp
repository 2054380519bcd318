// Every Flate, LZW, ASCIIHex, ASCII85 and RunLength stream of the corpus (predictors included)
// decodes byte for byte as qpdf decodes it. qpdf's JSON gives each stream's dictionary with its
// raw bytes and, where qpdf can decode it, the decoded bytes; our chain runs over the raw bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filters/filter_chain.h"
#include "tests/filters/filter_test_util.h"
#include "tests/support/json_lite.h"
#include "tests/support/test_support.h"
#include "tests/support/peer_cache.h"

namespace kltest {
namespace {

using ObjectMap = std::map<std::string, const JsonValue*>;

// The value of "N G R" in the file's objects, or the value itself.
const JsonValue* Resolve(const ObjectMap& objects, const JsonValue* v) {
  for (int hops = 0; v && v->kind == JsonValue::kString && hops < 32; ++hops) {
    const std::string& t = v->text;
    if (t.size() < 5 || t.compare(t.size() - 2, 2, " R") != 0) return v;
    auto it = objects.find("obj:" + t);
    if (it == objects.end()) return nullptr;
    v = it->second->Find("value");
  }
  return v;
}

// An integer parameter: integers as their low 32 bits, reals rounded halves up.
int32_t IntParam(const ObjectMap& objects, const JsonValue* dict, const char* key, int32_t def) {
  const JsonValue* v = dict ? Resolve(objects, dict->Find(key)) : nullptr;
  if (!v || v->kind != JsonValue::kNumber) return def;
  if (v->text.find_first_of(".eE") == std::string::npos) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoll(v->text)));
  }
  return static_cast<int32_t>(std::floor(std::stod(v->text) + 0.5));
}

// A filter name from a JSON name ("/Fl") or string ("u:..."); empty when neither.
std::string FilterName(const JsonValue* v) {
  if (!v || v->kind != JsonValue::kString) return {};
  if (!v->text.empty() && v->text[0] == '/') return v->text.substr(1);
  if (v->text.compare(0, 2, "u:") == 0) return v->text.substr(2);
  return {};
}

struct Chain {
  std::vector<std::string> names;
  std::vector<KLFilterParams> params;
  bool parmsIgnored = false;  // DecodeParms given in the form that this filter form ignores
};

// The steps of a stream dictionary under our rules: an array of parameters goes only with an
// array of filters, a dictionary only with a single filter.
bool ChainOf(const ObjectMap& objects, const JsonValue& dict, Chain& chain) {
  const JsonValue* filter = Resolve(objects, dict.Find("/Filter"));
  const JsonValue* parms = Resolve(objects, dict.Find("/DecodeParms"));
  std::vector<const JsonValue*> names, parmList;
  if (filter && filter->kind == JsonValue::kArray) {
    for (const JsonValue& item : filter->items) names.push_back(&item);
    if (parms && parms->kind == JsonValue::kArray) {
      for (const JsonValue& item : parms->items) parmList.push_back(Resolve(objects, &item));
    } else if (parms && parms->kind == JsonValue::kObject && !parms->keys.empty()) {
      chain.parmsIgnored = true;
    }
  } else if (filter) {
    names.push_back(filter);
    if (parms && parms->kind == JsonValue::kObject) parmList.push_back(parms);
    if (parms && parms->kind == JsonValue::kArray && !parms->items.empty())
      chain.parmsIgnored = true;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = FilterName(names[i]);
    if (name.empty()) return false;
    const JsonValue* p =
        i < parmList.size() && parmList[i] && parmList[i]->kind == JsonValue::kObject ? parmList[i]
                                                                                      : nullptr;
    KLFilterParams fp;
    fp.predictor = IntParam(objects, p, "/Predictor", 1);
    fp.columns = IntParam(objects, p, "/Columns", 1);
    fp.colors = IntParam(objects, p, "/Colors", 1);
    fp.bitsPerComponent = IntParam(objects, p, "/BitsPerComponent", 8);
    fp.earlyChange = IntParam(objects, p, "/EarlyChange", 1);
    chain.names.push_back(name);
    chain.params.push_back(fp);
  }
  return true;
}

bool OursToCompare(const std::string& name) {
  int type = KLFilterTypeFromName(name.data(), name.size(), KLFilterNames::kStream);
  return type == STREAM_FLATE || type == STREAM_LZW || type == STREAM_ASCIIHEX ||
         type == STREAM_ASCII85 || type == STREAM_RUNLEN;
}

Bytes DecodeChain(Bytes raw, const Chain& chain, int64_t dl) {
  std::vector<KLFilterStep> steps(chain.names.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].name = chain.names[i].data();
    steps[i].nameLength = chain.names[i].size();
    steps[i].params = chain.params[i];
  }
  auto* data = static_cast<uint8_t*>(std::malloc(raw.size() + 1));
  if (!raw.empty()) std::memcpy(data, raw.data(), raw.size());
  CPDFStream* stage = KLOpenChain(data, static_cast<int64_t>(raw.size()), steps.data(),
                                  static_cast<int32_t>(steps.size()), dl);
  return Drain(stage);
}

struct Objects {
  std::string text;
  JsonValue root;
  ObjectMap map;
};

// qpdf's JSON of a file with stream data written into `folder`; false when qpdf gives none.
bool QpdfJson(const std::string& file, const std::string& folder, const char* level, Objects& out) {
  std::filesystem::create_directories(folder);
  ToolResult r = RunPeerWritingInto(
      {"qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=file",
       "--json-stream-prefix=" + folder + "/s", std::string("--decode-level=") + level, file},
      folder);
  if (r.exitCode != 0 && r.exitCode != 3) return false;
  out.text = std::move(r.out);
  if (!JsonReader(out.text).Parse(out.root)) return false;
  const JsonValue* objects = QpdfJsonObjects(out.root);
  if (!objects) return false;
  for (size_t i = 0; i < objects->keys.size(); ++i) out.map[objects->keys[i]] = &objects->values[i];
  return true;
}

TEST(CorpusStreams, DecodeAsQpdfDoes) {
  std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  int compared = 0, filesUsed = 0, ignoredParms = 0, predicted = 0;
  std::map<std::string, int> byFilter;
  std::vector<std::string> mismatches;
  int n = 0;
  for (const std::string& file : files) {
    std::string dir = TempDir() + "/corpus-" + std::to_string(n++);
    std::filesystem::create_directories(dir);
    // Encrypted files are for the security handler's tests; a tool failure gives no oracle.
    ToolResult enc = RunPeer({"qpdf", "--is-encrypted", file}, 30);
    Objects raw, dec;
    if (enc.exitCode != 2 || !QpdfJson(file, dir + "/raw", "none", raw) ||
        !QpdfJson(file, dir + "/decoded", "specialized", dec)) {
      std::filesystem::remove_all(dir);
      continue;
    }
    ++filesUsed;
    for (const auto& [key, value] : raw.map) {
      const JsonValue* rs = value->Find("stream");
      auto other = dec.map.find(key);
      if (!rs || other == dec.map.end()) continue;
      const JsonValue* ds = other->second->Find("stream");
      const JsonValue* rdict = rs->Find("dict");
      const JsonValue* ddict = ds ? ds->Find("dict") : nullptr;
      if (!rdict || !ddict || !rdict->Find("/Filter") || ddict->Find("/Filter")) continue;
      Chain chain;
      if (!ChainOf(raw.map, *rdict, chain) || chain.names.empty()) continue;
      bool ours = true;
      for (const std::string& name : chain.names) ours = ours && OursToCompare(name);
      if (!ours) continue;
      if (chain.parmsIgnored) {
        // We ignore parameters in the form that goes with the other filter form; qpdf does not.
        ++ignoredParms;
        continue;
      }
      auto rawData = ReadFile(rs->Find("datafile")->text);
      auto want = ReadFile(ds->Find("datafile")->text);
      if (!rawData || !want) continue;
      int64_t dl = IntParam(raw.map, rdict, "/DL", 0);
      Bytes got = DecodeChain(*rawData, chain, dl);
      ++compared;
      for (const KLFilterParams& p : chain.params) predicted += p.predictor != 1;
      std::string names;
      for (const std::string& name : chain.names) names += "/" + name;
      ++byFilter[names];
      if (got != *want) {
        ::testing::AssertionResult same = SameBytes(got, *want);
        mismatches.push_back(file + " " + key + " " + names + ": " + same.message());
      }
    }
    std::filesystem::remove_all(dir);
  }
  std::string summary;
  for (const auto& [names, count] : byFilter) summary += " " + names + "=" + std::to_string(count);
  RecordProperty("compared", compared);
  std::printf("files %d, streams compared %d (%d with a predictor), parameters ignored %d:%s\n",
              filesUsed, compared, predicted, ignoredParms, summary.c_str());
  for (const std::string& m : mismatches) ADD_FAILURE() << m;
  EXPECT_GT(compared, CorpusMinimum(1000));
}

}  // namespace
}  // namespace kltest
