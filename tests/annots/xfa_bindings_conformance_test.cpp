// Corpus files with XFA forms: they load, and the submit and reset bindings on the field records
// are those a separate reading of the template finds: qpdf extracts the template packet and
// Python's expat-based DOM walks it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "core/pdf_parser.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/opened_doc.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

// Prints one line "kind<TAB>path<TAB>text" per binding of the template packets of the PDF named
// by argv[1], in document order; the walk is the one bindings are defined by (named subforms and
// fields make the path, a field's first event and that event's first element decide).
#define KL_XFA_PACKETS \
  "import json, re, subprocess, sys\n" \
  "pdf = sys.argv[1]\n" \
  "objs = json.loads(subprocess.run(['qpdf', '--json', '--json-key=qpdf', pdf], capture_output=True).stdout)['qpdf'][1]\n" \
  "def resolve(v):\n" \
  "    while isinstance(v, str) and v.endswith(' R'):\n" \
  "        o = objs.get('obj:' + v)\n" \
  "        v = o.get('value', o.get('stream', {}).get('dict')) if o else None\n" \
  "    return v\n" \
  "def text(v):\n" \
  "    return v[2:].encode() if v.startswith('u:') else bytes.fromhex(v[2:]) if v.startswith('b:') else v.encode()\n" \
  "xfa = resolve((resolve((resolve(objs['trailer']['value']['/Root']) or {}).get('/AcroForm')) or {}).get('/XFA'))\n" \
  "items = xfa if isinstance(xfa, list) else []\n" \
  "templates = [items[k + 1] for k in range(0, len(items) - 1, 2) if isinstance(items[k], str) and\n" \
  "             text(items[k]) == b'template' and isinstance(items[k + 1], str) and items[k + 1].endswith(' R')]\n" \
  "def packet(ref):\n" \
  "    return subprocess.run(['qpdf', '--show-object=' + ref.split()[0], '--filtered-stream-data', pdf],\n" \
  "                          capture_output=True).stdout\n"

// The XFA array of the PDF named by argv[1] and its template references (`templates`), read
// through qpdf's JSON; packet(ref) is a packet's decoded data.
const char* kOracle = KL_XFA_PACKETS R"PY(
from xml.dom import minidom
def elements(e): return [c for c in e.childNodes if c.nodeType == c.ELEMENT_NODE]
def attr(e, n): return e.getAttribute(n) if e.hasAttribute(n) else ""
def fits(p): return len(p.encode()) + 1 <= 512
def field(e, path):
    name = attr(e, "name")
    if not name or not fits(path + "." + name): return
    path += "." + name
    events = [c for c in elements(e) if c.tagName == "event"]
    acts = elements(events[0]) if events else []
    if not acts: return
    s = acts[0]
    if s.tagName == "submit" and attr(s, "target"):
        print("1\t%s\t%s" % (path, attr(s, "target")))
    elif s.tagName == "script":
        kids = [k for k in s.childNodes if not (k.nodeType == k.TEXT_NODE and not k.data.strip())]
        if kids and kids[0].nodeType in (s.TEXT_NODE, s.CDATA_SECTION_NODE) and "resetData" in kids[0].data:
            print("2\t%s\t" % path)
def subform(e, path, depth):
    if depth >= 256: return
    name = attr(e, "name")
    if name:
        if not fits(path + "." + name): return
        path += "." + name
    for c in elements(e):
        if c.tagName == "subform": subform(c, path, depth + 1)
        elif c.tagName == "field": field(c, path)
for ref in templates:
    try:
        root = minidom.parseString(packet(ref)[:0x1000000]).documentElement
    except Exception:
        continue
    for c in elements(root):
        if c.tagName == "subform": subform(c, "", 0)
)PY";

// Writes to argv[2] a copy of the PDF named by argv[1] whose template gives every field with
// content a first event of its own, submitting to a numbered target or resetting the form in
// turn (qpdf --update-from-json replaces the packet); exits 3 when there is no template.
const char* kEventAdder = KL_XFA_PACKETS R"PY(
import os, tempfile
if not templates: sys.exit(3)
ref = templates[0]
count = [0]
def add(tag):
    if tag.endswith("/>"): return tag
    count[0] += 1
    if count[0] % 2: return tag + '<event activity="click"><submit target="http://x.example/%d"/></event>' % count[0]
    return tag + '<event activity="click"><script>xfa.host.resetData();</script></event>'
edited = re.sub(rb"<field\b[^>]*>", lambda m: add(m.group(0).decode("latin-1")).encode("latin-1"), packet(ref))
d = tempfile.mkdtemp()
open(os.path.join(d, "t.xml"), "wb").write(edited)
entries = {k: v for k, v in objs["obj:" + ref]["stream"]["dict"].items() if k not in ("/Filter", "/DecodeParms", "/Length")}
update = {"version": 2, "qpdf": [{"jsonversion": 2}, {"obj:" + ref: {"stream": {"dict": entries, "datafile": os.path.join(d, "t.xml")}}}]}
open(os.path.join(d, "u.json"), "w").write(json.dumps(update))
sys.exit(subprocess.run(["qpdf", "--update-from-json=" + os.path.join(d, "u.json"), pdf, sys.argv[2]]).returncode)
)PY";

struct Binding {
  uint16_t kind = CPDFField::kXFANone;
  std::string text;
};

bool HasXFA(CPDFDoc& doc) {
  CPDFAcroForm* form = doc.GetAcroForm();
  if (!form) return false;
  form->Fields();  // the form is read when first asked for its fields, XFA bindings included
  if (form->ref.num == 0) return false;
  CPDFObj dict;
  doc.store.FetchObject(dict, form->ref);
  return dict.tag == PDFOBJ_DICT && dict.dict->Find("XFA");
}

void CollectBound(CPDFField* field, std::map<CPDFField*, Binding>& out) {
  if (!field) return;
  if (field->xfaKind != CPDFField::kXFANone) out[field] = {field->xfaKind, field->xfaText ? field->xfaText : ""};
  for (CPDFField* child : field->children) CollectBound(child, out);
}

struct Totals {
  int files = 0, events = 0, bound = 0;
  std::string mismatches;
};

// Opens the file and, when its AcroForm has XFA, compares the bound records with the oracle's
// bindings; false when it has none.
bool CheckBindings(const std::string& path, Totals& totals) {
  OpenedDoc opened(path);
  if (!opened.IsOpen() || opened.doc.LoadCatalog(nullptr) != CPDFDoc::KLERR_OK) return false;
  if (!HasXFA(opened.doc)) return false;
  ++totals.files;
  const ToolResult oracle = RunPeer({"python3", "-c", kOracle, path}, 300);
  EXPECT_EQ(oracle.exitCode, 0) << path << "\n" << oracle.errTail;
  std::vector<std::pair<std::string, Binding>> listed;
  std::istringstream lines(oracle.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    listed.push_back({line.substr(tab1 + 2, tab2 - tab1 - 2),
                      {static_cast<uint16_t>(std::stoi(line.substr(0, tab1))), line.substr(tab2 + 1)}});
  }
  totals.events += static_cast<int>(listed.size());
  // The records the oracle's bindings name, matched as the XFA step matches them: per top-level
  // field, in binding order, the last binding of a record staying.
  std::map<CPDFField*, Binding> expected, actual;
  for (CPDFField* top : opened.doc.acroForm->Fields()) {
    for (const auto& [fieldPath, binding] : listed) {
      if (CPDFField* r = top ? top->FindByPath(fieldPath.c_str()) : nullptr) expected[r] = binding;
    }
    CollectBound(top, actual);
  }
  totals.bound += static_cast<int>(actual.size());
  const std::string where = CorpusName(path) + " object ";
  for (const auto& [field, binding] : expected) {
    auto it = actual.find(field);
    if (it == actual.end() || it->second.kind != binding.kind || it->second.text != binding.text)
      totals.mismatches += where + std::to_string(field->ref.num) + ": expected kind " +
                           std::to_string(binding.kind) + " " + binding.text + "\n";
  }
  for (const auto& [field, binding] : actual) {
    if (!expected.count(field)) totals.mismatches += where + std::to_string(field->ref.num) + ": unexpected\n";
  }
  return true;
}

TEST(XFABindingsConformanceTest, BindingsAgreeWithTheTemplate) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf") || !HaveTool("python3")) GTEST_SKIP() << "no qpdf or python3";
  Totals totals;
  for (const std::string& path : CorpusFilesHolding("/AcroForm")) CheckBindings(path, totals);
  EXPECT_EQ(totals.mismatches, "");
  EXPECT_GE(totals.files, CorpusMinimum(5));
  std::printf("%d files with XFA, %d template bindings, %d bound records\n", totals.files, totals.events,
              totals.bound);
}

// The corpus templates hold few events: copies whose every field gets one bind the real field
// trees (their indexed names and #subform levels) at many paths.
TEST(XFABindingsConformanceTest, EventsAddedToCorpusTemplatesBindTheirFields) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf") || !HaveTool("python3")) GTEST_SKIP() << "no qpdf or python3";
  Totals originals, edited;
  int copy = 0;
  for (const std::string& path : CorpusFilesHolding("/AcroForm")) {
    if (!CheckBindings(path, originals)) continue;
    const std::string out = TempDir() + "/xfa_events_" + std::to_string(copy++) + ".pdf";
    const ToolResult made = RunPeer({"python3", "-c", kEventAdder, path, out}, 300, {4});
    if (made.exitCode != 0) continue;  // no template packet, or qpdf cannot rewrite the file
    EXPECT_TRUE(CheckBindings(out, edited)) << path;
  }
  EXPECT_EQ(edited.mismatches, "");
  EXPECT_GE(edited.events, CorpusMinimum(30));
  EXPECT_GE(edited.bound, CorpusMinimum(30));
  std::printf("%d edited files, %d template bindings, %d bound records\n", edited.files, edited.events,
              edited.bound);
}

}  // namespace
}  // namespace kltest
