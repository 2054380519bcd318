// XFA event bindings: the template walk that collects submit and reset events with their dotted
// paths, the matching of those paths to field records, the nesting guard in front of the XML
// parser, and the whole XFA step of a document's AcroForm.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "annots/xfa_bindings.h"
#include "core/pdf_doc.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

namespace {

using Binding = std::pair<std::string, std::string>;  // path, and the text or "(reset)"

// The bindings ReadSubform collects from each top-level subform of `xml`'s root element.
std::vector<Binding> Collect(const std::string& xml) {
  TiXmlDocument document;
  document.Parse(xml.c_str());
  EXPECT_FALSE(document.Error()) << document.ErrorDesc();
  CPDFXFAEventList list;
  char path[CPDFXFAEventList::kPathCapacity] = {0};
  const TiXmlElement* root = document.RootElement();
  for (const TiXmlElement* s = root ? root->FirstChildElement("subform") : nullptr; s;
       s = s->NextSiblingElement("subform")) {
    list.ReadSubform(s, path, 0);
  }
  std::vector<Binding> out;
  for (const CPDFXFAEvent& e : list.events) {
    EXPECT_TRUE(e.kind == CPDFField::kXFASubmit || e.kind == CPDFField::kXFAReset);
    out.emplace_back(e.path, e.kind == CPDFField::kXFAReset ? "(reset)" : e.text);
    if (e.kind == CPDFField::kXFAReset) {
      EXPECT_STREQ(e.text, "");
    }
  }
  return out;
}

std::string Submit(const std::string& target) {
  return "<event activity=\"click\"><submit format=\"pdf\" target=\"" + target + "\"/></event>";
}
const std::string kReset = "<event activity=\"click\"><script contentType=\"application/x-javascript\">"
                           "xfa.host.resetData();</script></event>";

std::string Template(const std::string& body) {
  return "<template xmlns=\"http://www.xfa.org/schema/xfa-template/2.5/\">" + body + "</template>";
}

TEST(XFAEventListTest, SubmitAndResetFieldsGetDottedPaths) {
  const auto found = Collect(Template(
      "<subform name=\"form1\"><subform name=\"page1\">"
      "<field name=\"Send\">" + Submit("mailto:a@b.example") + "</field>"
      "<field name=\"Clear\">" + kReset + "</field>"
      "<field name=\"Plain\"><ui/></field>"
      "</subform>"
      "<field name=\"Top\">" + Submit("http://x.example/post") + "</field>"
      "</subform>"));
  EXPECT_EQ(found, (std::vector<Binding>{{".form1.page1.Send", "mailto:a@b.example"},
                                         {".form1.page1.Clear", "(reset)"},
                                         {".form1.Top", "http://x.example/post"}}));
}

TEST(XFAEventListTest, OnlyTheFirstEventAndItsFirstElementCount) {
  const auto found = Collect(Template(
      "<subform name=\"f\">"
      "<field name=\"TwoEvents\">" + kReset + Submit("second") + "</field>"
      "<field name=\"SubmitSecond\"><event><script>other()</script></event>" + Submit("x") + "</field>"
      "<field name=\"ScriptFirst\"><event><script>go()</script><submit target=\"t\"/></event></field>"
      "<field name=\"EmptyEvent\"><event/></field>"
      "<field name=\"NoTarget\"><event><submit format=\"pdf\"/></event></field>"
      "<field name=\"EmptyTarget\"><event><submit target=\"\"/></event></field>"
      "<field name=\"CommentFirst\"><event><!-- resetData --><script>resetData()</script></event></field>"
      "<field name=\"\">" + Submit("unnamed") + "</field>"
      "<field>" + Submit("no name") + "</field>"
      "</subform>"));
  // A comment before the script is no element: the script is still the event's first element.
  EXPECT_EQ(found, (std::vector<Binding>{{".f.TwoEvents", "(reset)"}, {".f.CommentFirst", "(reset)"}}));
}

TEST(XFAEventListTest, ResetNeedsTheScriptTextFirst) {
  const auto found = Collect(Template(
      "<subform name=\"f\">"
      "<field name=\"Cdata\"><event><script><![CDATA[xfa.host.resetData()]]></script></event></field>"
      "<field name=\"OtherScript\"><event><script>xfa.host.print()</script></event></field>"
      "<field name=\"ElementFirst\"><event><script><b/>resetData()</script></event></field>"
      "</subform>"));
  EXPECT_EQ(found, (std::vector<Binding>{{".f.Cdata", "(reset)"}}));
}

TEST(XFAEventListTest, UnnamedSubformsAddNothingAndOtherElementsAreNotEntered) {
  const auto found = Collect(Template(
      "<subform name=\"form1\"><subform><subform>"
      "<field name=\"Deep\">" + Submit("d") + "</field>"
      "</subform></subform>"
      "<area><field name=\"InArea\">" + Submit("a") + "</field></area>"
      "<exclGroup name=\"g\"><field name=\"InGroup\">" + Submit("g") + "</field></exclGroup>"
      "<subform name=\"\"><field name=\"EmptyName\">" + Submit("e") + "</field></subform>"
      "</subform>"
      "<pageSet><field name=\"NotASubform\">" + Submit("p") + "</field></pageSet>"
      "<subform name=\"second\"><field name=\"X\">" + Submit("x") + "</field></subform>"));
  EXPECT_EQ(found, (std::vector<Binding>{{".form1.Deep", "d"}, {".form1.EmptyName", "e"}, {".second.X", "x"}}));
}

TEST(XFAEventListTest, SiblingsDoNotExtendEachOthersPaths) {
  const auto found = Collect(Template(
      "<subform name=\"a\"><subform name=\"b\"><field name=\"one\">" + Submit("1") + "</field></subform>"
      "<field name=\"two\">" + Submit("2") + "</field>"
      "<subform name=\"c\"><field name=\"three\">" + Submit("3") + "</field></subform></subform>"));
  EXPECT_EQ(found, (std::vector<Binding>{{".a.b.one", "1"}, {".a.two", "2"}, {".a.c.three", "3"}}));
}

TEST(XFAEventListTest, NamesBeyondThePathBufferAreSkippedNotCut) {
  const std::string longName(CPDFXFAEventList::kPathCapacity, 'n');
  const auto found = Collect(Template(
      "<subform name=\"form\">"
      "<subform name=\"" + longName + "\"><field name=\"Below\">" + Submit("below") + "</field></subform>"
      "<field name=\"" + longName + "\">" + Submit("long") + "</field>"
      "<field name=\"" + std::string(CPDFXFAEventList::kPathCapacity - 7, 'f') + "\">" + Submit("edge") + "</field>"
      "<field name=\"Short\">" + Submit("short") + "</field>"
      "</subform>"));
  // ".form." + 505 bytes + NUL is exactly the buffer.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], Binding(".form." + std::string(CPDFXFAEventList::kPathCapacity - 7, 'f'), "edge"));
  EXPECT_EQ(found[1], Binding(".form.Short", "short"));
}

TEST(XFAEventListTest, SubformNestingIsBounded) {
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += "<subform>";
      close += "</subform>";
    }
    return open + "<field name=\"F\">" + Submit("t") + "</field>" + close;
  };
  // The outermost subform is ReadSubform's own: levels - 1 are nested inside it.
  EXPECT_EQ(Collect(Template(nested(CPDFXFAEventList::kMaxSubformNesting))).size(), 1u);
  EXPECT_TRUE(Collect(Template(nested(CPDFXFAEventList::kMaxSubformNesting + 1))).empty());
}

// --- Matching paths to field records -------------------------------------------------------

// A field record named with the raw text-string bytes `name`, with `kids` (null entries kept).
std::unique_ptr<CPDFField> Field(const std::string& name, std::vector<CPDFField*> kids = {}) {
  auto f = std::make_unique<CPDFField>();
  f->name.Set(name.data(), static_cast<int32_t>(name.size()));
  for (CPDFField* k : kids) {
    if (k) k->parent = f.get();
    f->children.Append(k);
  }
  return f;
}

TEST(XFAFindByPathTest, IndexedNamesAndTransparentSubforms) {
  auto nameKid = Field("Name[0]");
  CPDFField* name = nameKid.get();
  auto sub = Field("#subform[0]", {nameKid.release()});
  auto form = Field("form1[0]", {sub.release()});
  EXPECT_EQ(form->FindByPath("form1.Name"), name);
  EXPECT_EQ(form->FindByPath("form1"), form.get());
  EXPECT_EQ(form->FindByPath("form1.Other"), nullptr);
  EXPECT_EQ(form->FindByPath("Name"), name);  // form1 does not begin the path: transparent
  EXPECT_EQ(form->FindByPath("form2.Name"), nullptr);
  EXPECT_EQ(form->FindByPath("form1.Name.More"), nullptr);
}

TEST(XFAFindByPathTest, NameNormalisation) {
  struct Case {
    std::string name;
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"a b[0]", "ab", true},
      {"a b[0]", "a b", false},
      {" lead trail [3]", "leadtrail", true},
      {"x[1][2]", "x[1]", true},              // only the last index is cut
      {"plain]", "plain", false},             // ']' without '[': the name is empty, transparent
      {"a&b<c", "a&amp;b&lt;c", true},        // compared in its XML form
      {"a&b<c", "a&b<c", false},
      {std::string("\xFE\xFF\x00\xC4\x00r", 6), "\xC3\x84r", true},  // UTF-16 text as UTF-8
      {"caf\xE9", "caf\xC3\xA9", true},       // PDFDocEncoding text as UTF-8
      {"Name", "Names", false},               // begins the path but is not a whole step
      {"Name", "Name", true},
  };
  for (const Case& c : cases) {
    auto kid = Field("zz");
    auto field = Field(c.name, {kid.release()});
    CPDFField* want = c.found ? field.get() : nullptr;
    // The kid "zz" is never named by these paths, so a transparent parent finds nothing either.
    EXPECT_EQ(field->FindByPath(c.path), want) << c.name << " / " << c.path;
  }
}

TEST(XFAFindByPathTest, SearchOrderAndStops) {
  auto first = Field("B");
  auto second = Field("B");
  CPDFField* firstPtr = first.get();
  auto top = Field("A", {nullptr, first.release(), second.release()});
  EXPECT_EQ(top->FindByPath("A.B"), firstPtr);  // the first match in array order; null slots skipped
  EXPECT_EQ(top->FindByPath("B"), firstPtr);    // "A" does not begin "B": transparent

  // A name that begins the path with another character after it ends the search there.
  auto inner = Field("Names");
  auto stop = Field("Name", {inner.release()});
  EXPECT_EQ(stop->FindByPath("Names"), nullptr);
}

TEST(XFAFindByPathTest, NameTooLongToCompareIsTransparent) {
  auto kid = Field("K");
  CPDFField* k = kid.get();
  auto field = Field(std::string(2000, 'L'), {kid.release()});
  EXPECT_EQ(field->FindByPath("K"), k);
  EXPECT_EQ(field->FindByPath((std::string(CPDFXFAEventList::kPathCapacity - 2, 'L')).c_str()), nullptr);
}

// --- The guard in front of TinyXML -----------------------------------------------------

// How deep TinyXML's element tree reached, error or not (the nodes read before an error stay);
// each level, an empty element's too, is one more level of the parser's recursion.
int TinyDepth(const TiXmlNode* node) {
  int deepest = 0;
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    if (c->ToElement()) deepest = std::max(deepest, 1 + TinyDepth(c));
  }
  return deepest;
}

// The smallest limit the guard accepts, up to 64; 65 when none.
int GuardDepth(const std::string& text) {
  for (int d = 0; d <= 64; ++d) {
    if (KLXmlFitsParser(text.c_str(), d)) return d;
  }
  return 65;
}

TEST(XmlParserGuardTest, MarkupThatDoesNotNestIsNotCounted) {
  struct Case {
    const char* text;
    int depth;
  };
  const Case cases[] = {
      {"<a><b><c/></b></a>", 3},
      {"<a x=\"/>\"><b y='</a>'>t</b></a>", 2},
      {"<a><!-- </a></a> --><b></b></a>", 2},
      {"<a><![CDATA[</a><x>]]><b/></a>", 2},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b></b></a>", 2},
      {"<?xml version=\">\" ?><a><b></b></a>", 2},
      {"<!DOCTYPE x><a><?pi </a> ?><b></b></a>", 2},
      {"<a x=\"/\"><b></b></a>", 2},
      {"\xEF\xBB\xBF<a><b></b></a>", 2},
      {"<a>1 < 2 <b></b></a>", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardDepth(c.text), c.depth) << c.text;
    TiXmlDocument doc;
    doc.Parse(c.text);
    EXPECT_LE(TinyDepth(&doc), c.depth) << c.text;
  }
}

TEST(XmlParserGuardTest, TextTheParserCouldReadOtherwiseIsRefused) {
  // A UTF-8 lead byte takes the next bytes with it in TinyXML's UTF-8 reading, '<' included.
  EXPECT_FALSE(KLXmlFitsParser("<a>\xE0</a><a>\xE0</a>", 64));
  EXPECT_FALSE(KLXmlFitsParser("<a>text\xF0", 64));
  EXPECT_FALSE(KLXmlFitsParser("<a>\xEF\xBB\xBF</a>", 64));
  EXPECT_TRUE(KLXmlFitsParser("<a>caf\xC3\xA9 \xE2\x82\xAC</a>", 1));
}

// Random documents made of pieces chosen to confuse a scan (quotes, comments, declarations,
// stray '<', end tags that do not match): TinyXML never nests deeper than the guard says.
TEST(XmlParserGuardTest, GuardNeverUnderestimatesTheParser) {
  const char* pieces[] = {
      "<a>", "<b x='1'>", "</a>", "</b>", "<c/>", "<d y=\"/>\">", "<e z='</b>'>", "<!-- <a> -->",
      "<!-- </a> -->", "<![CDATA[</a>]]>", "<?xml version='>' ?>", "<?xml version=\"1\" x='>'?>",
      "<!X >", "<?pi >", "< a>", "text", "&#x41;", "&amp;", "'", "\"", ">", "/>", "<", "</",
      "<f g=h/>", "<f g=h>", "<_u>", "<\xC3\xA9>", "\xC3\xA9", " ", "<?XML encoding='x\"'>",
  };
  std::srand(12345);
  int checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int n = 1 + std::rand() % 24;
    for (int i = 0; i < n; ++i) text += pieces[std::rand() % (sizeof pieces / sizeof *pieces)];
    const int guard = GuardDepth(text);
    if (guard > 64) continue;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    ASSERT_LE(TinyDepth(&doc), guard) << text;
    ++checked;
  }
  EXPECT_GT(checked, 10000);
}

TEST(XmlParserGuardTest, ElementsWithManyAttributesAreRefused) {
  auto element = [](int attributes, bool quoted) {
    std::string text = "<a";
    for (int i = 0; i < attributes; ++i) text += " b" + std::to_string(i) + (quoted ? "='x=y'" : "=x");
    return text + "/>";
  };
  EXPECT_TRUE(KLXmlFitsParser(element(kMaxXmlAttributes, true).c_str(), 1));
  EXPECT_TRUE(KLXmlFitsParser(element(kMaxXmlAttributes, false).c_str(), 1));
  EXPECT_FALSE(KLXmlFitsParser(element(kMaxXmlAttributes + 1, false).c_str(), 1));
  // Unfinished, TinyXML still reads every attribute before it fails.
  std::string unfinished = element(kMaxXmlAttributes + 1, true);
  unfinished.resize(unfinished.size() - 2);
  EXPECT_FALSE(KLXmlFitsParser(unfinished.c_str(), 1));
}

TEST(XmlParserGuardTest, DeepDocumentIsRefused) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_FALSE(KLXmlFitsParser(deep.c_str(), kl_limits::kMaxTreeDepth));
}

// --- The XFA step of a document's AcroForm --------------------------------------------------

// The document a test's PDF text makes, opened with its catalog read, and its form (null when
// either fails).
struct FormDocument {
  explicit FormDocument(const std::string& pdf) : opened(std::vector<uint8_t>(pdf.begin(), pdf.end()), 0) {
    if (opened.IsOpen() && opened.doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK) form = opened.doc.GetAcroForm();
  }
  kltest::OpenedDoc opened;
  CPDFAcroForm* form = nullptr;
};

// A form1[0] > #subform[0] > {Send[0], Clear[0]} field tree (objects 5 to 8) under an AcroForm
// whose XFA entry is `xfa`; objects 9 to 12 are the preamble, template, datasets and postamble
// packets, 13 a template that does not parse, 14 an XFA array by reference, 15 a template that
// binds Send twice.
std::string XFADocument(const std::string& xfa) {
  const std::string widget = " /Subtype /Widget /Rect [0 0 10 10] /FT /Btn ";
  const std::string templ = Template(
      "<subform name=\"form1\"><field name=\"Send\">" + Submit("mailto:forms@x.example") + "</field>"
      "<field name=\"Clear\">" + kReset + "</field></subform>");
  return kltest::MakePdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      "<< /Fields [5 0 R] /XFA " + xfa + " >>",
      "<< /T (form1[0]) /Kids [6 0 R] >>",
      "<< /T (#subform[0]) /Parent 5 0 R /Kids [7 0 R 8 0 R] >>",
      "<< /T (Send[0]) /Parent 6 0 R /Ff 65536" + widget + ">>",
      "<< /T (Clear[0]) /Parent 6 0 R /Ff 65536" + widget + ">>",
      kltest::StreamObject("", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">"),
      kltest::StreamObject("", templ),
      kltest::StreamObject("", "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"/>"),
      kltest::StreamObject("", "</xdp:xdp>"),
      kltest::StreamObject("", "<template><subform name=\"form1\"><field name=\"Send\">"),
      "[(template) 10 0 R (datasets) 11 0 R]",
      kltest::StreamObject("", Template("<subform name=\"form1\"><field name=\"Send\">" + Submit("first") +
                                        "</field></subform><subform name=\"form1\"><field name=\"Send\">" +
                                        kReset + "</field></subform>")),
  });
}

TEST(XFAStepTest, BindingsAndDatasetsReference) {
  struct Case {
    const char* xfa;
    CPDFRef datasets;
    uint16_t sendKind;
    const char* sendText;  // null for none
    uint16_t clearKind;
  };
  const uint16_t kSubmit = CPDFField::kXFASubmit, kReset = CPDFField::kXFAReset, kNone = CPDFField::kXFANone;
  const char* kTarget = "mailto:forms@x.example";
  const Case cases[] = {
      {"[(preamble) 9 0 R (template) 10 0 R (datasets) 11 0 R (postamble) 12 0 R]", {11, 0}, kSubmit, kTarget, kReset},
      {"14 0 R", {11, 0}, kSubmit, kTarget, kReset},
      {"[<74656d706c617465> 10 0 R]", {0, 0}, kSubmit, kTarget, kReset},  // the name as a hex string
      {"[(template) 10 0 R (datasets)]", {0, 0}, kSubmit, kTarget, kReset},  // odd last item ignored
      {"[(template1) 10 0 R (datasets) 11 0 R]", {11, 0}, kNone, nullptr, kNone},
      {"[(templat) 10 0 R]", {0, 0}, kNone, nullptr, kNone},
      {"[(datasets) (direct)]", {0, 0}, kNone, nullptr, kNone},
      {"10 0 R", {10, 0}, kNone, nullptr, kNone},  // a stream is the datasets packet
      {"[(template)]", {0, 0}, kNone, nullptr, kNone},
      {"[(template) (<template/>)]", {0, 0}, kNone, nullptr, kNone},
      {"[(template) 13 0 R]", {0, 0}, kNone, nullptr, kNone},  // does not parse
      {"[(template) 99 0 R]", {0, 0}, kNone, nullptr, kNone},
      {"[(template) 15 0 R]", {0, 0}, kReset, nullptr, kNone},  // the later binding replaces
      {"(template)", {0, 0}, kNone, nullptr, kNone},
  };
  for (const Case& c : cases) {
    std::string pdf = XFADocument(c.xfa);
    FormDocument opened(pdf);
    CPDFAcroForm* form = opened.form;
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->Fields().Count(), 1);
    CPDFField* send = form->Fields()[0]->Find(7);
    CPDFField* clear = form->Fields()[0]->Find(8);
    ASSERT_TRUE(send && clear && send != clear) << c.xfa;
    EXPECT_EQ(form->datasetsRef.num, c.datasets.num) << c.xfa;
    EXPECT_EQ(form->datasetsRef.gen, c.datasets.gen) << c.xfa;
    EXPECT_EQ(send->xfaKind, c.sendKind) << c.xfa;
    EXPECT_STREQ(send->xfaText, c.sendText) << c.xfa;
    EXPECT_EQ(clear->xfaKind, c.clearKind) << c.xfa;
    EXPECT_EQ(clear->xfaText, nullptr) << c.xfa;
    EXPECT_EQ(form->Fields()[0]->xfaKind, kNone) << c.xfa;
    EXPECT_EQ(form->Fields()[0]->children[0]->xfaKind, kNone) << c.xfa;
  }
}

// A widget looks its field up while its page loads: that must not read a template that may run
// to megabytes. The bindings come with the first request for all fields.
TEST(XFAStepTest, FindingAFieldLeavesTheTemplateUnread) {
  std::string pdf = XFADocument("[(template) 10 0 R (datasets) 11 0 R]");
  FormDocument opened(pdf);
  CPDFAcroForm* form = opened.form;
  ASSERT_NE(form, nullptr);
  CPDFField* send = form->FindField(7);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->xfaKind, CPDFField::kXFANone);
  EXPECT_EQ(form->datasetsRef.num, 0);
  ASSERT_EQ(form->Fields().Count(), 1);
  EXPECT_EQ(form->FindField(7), send);
  EXPECT_EQ(send->xfaKind, CPDFField::kXFASubmit);
  EXPECT_EQ(form->datasetsRef.num, 11);
}

// The layout of the form fuzz target (its seed): the template as object 5, then objects 6 to 12
// with the top fields 6 and 7 and the datasets packet 8. Send sits in an unnamed subform.
TEST(XFAStepTest, FieldInUnnamedSubform) {
  const std::string widget = " /Subtype /Widget /Rect [0 0 10 10] /FT /Btn /Ff 65536 ";
  const std::string templ = Template(
      "<subform name=\"form1\"><subform><field name=\"Send\">" + Submit("mailto:forms@x.example") +
      "</field></subform><field name=\"Clear\">" + kReset + "</field></subform>");
  const std::vector<std::string> objects = {
      "<< /T (form1[0]) /Kids [10 0 R] >>", "<< /T (Send) >>", kltest::StreamObject("", "<a"), "<< >>",
      "<< /T (#subform[0]) /Parent 6 0 R /Kids [11 0 R 12 0 R] >>",
      "<< /T (Send[0]) /Parent 10 0 R" + widget + ">>", "<< /T (Clear[0]) /Parent 10 0 R" + widget + ">>"};
  std::string seed = templ + std::string(1, '\0');
  for (const std::string& object : objects) seed += object + "\nendobj";
  kltest::SaveFuzzSeed("form", "xfa_bindings", seed);

  std::vector<std::string> all = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 80] >>",
      "<< /Fields [6 0 R 7 0 R] /XFA [(preamble) 9 0 R (template) 5 0 R (datasets) 8 0 R] >>",
      kltest::StreamObject("", templ)};
  all.insert(all.end(), objects.begin(), objects.end());
  std::string pdf = kltest::MakePdf(all);
  FormDocument opened(pdf);
  CPDFAcroForm* form = opened.form;
  ASSERT_TRUE(form && form->Fields().Count() == 2 && form->Fields()[0] && form->Fields()[1]);
  EXPECT_EQ(form->datasetsRef.num, 8);
  const CPDFField* send = form->Fields()[0]->Find(11);
  const CPDFField* clear = form->Fields()[0]->Find(12);
  ASSERT_TRUE(send && clear);
  EXPECT_EQ(send->xfaKind, CPDFField::kXFASubmit);
  EXPECT_STREQ(send->xfaText, "mailto:forms@x.example");
  EXPECT_EQ(clear->xfaKind, CPDFField::kXFAReset);
  // The other top field named Send is not on the path .form1.Send.
  EXPECT_EQ(form->Fields()[1]->xfaKind, CPDFField::kXFANone);
}

// A template whose nesting TinyXML's recursion could not take gives no bindings and no fault.
TEST(XFAStepTest, DeeplyNestedTemplateIsNotParsed) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<subform>";
  std::string pdf = XFADocument("[(template) 16 0 R]");
  const std::string object = "16 0 obj\n" + kltest::StreamObject("", "<template>" + deep) + "\nendobj\n";
  pdf.insert(pdf.find("xref\n"), object);  // found by the repair scan, the table being off now
  FormDocument opened(pdf);
  CPDFAcroForm* form = opened.form;
  ASSERT_TRUE(form && form->Fields().Count() == 1 && form->Fields()[0]);
  EXPECT_EQ(form->Fields()[0]->Find(7)->xfaKind, CPDFField::kXFANone);
}

}  // namespace
