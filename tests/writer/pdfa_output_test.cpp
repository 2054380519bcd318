// PDF/A output: the pre-check's answers, the output intent a document gets (and keeps) before a
// save, the embedded profile, and an incremental save of a PDF/A-2B document that qpdf accepts and
// that still declares 2B.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/test_support.h"

// Byte count of the built-in profile in its compressed form; the embedded stream's Length must
// equal it.
extern const int32_t g_KLOutputIntentProfileSize;

namespace kltest {
namespace {

// Flags of a store that declares PDF/A-1 (0x100, where part 2 is 0x200) and read its
// cross-references from a classic table, the form that part 1 demands.
constexpr int32_t kPart1Table = 0x100 | CPDFParser::kFlagTableRead;

// The pre-check of a store over these first bytes, with Root and the trailer's ID and Encrypt
// taken from `trailer` and Root given directly.
int32_t Check(std::string head, const std::string& trailer, int32_t flags, int32_t colors) {
  CKLStreamMemFix source(head.data(), static_cast<int32_t>(head.size()));
  CPDFParser store;
  store.source = &source;
  store.flags = flags;
  // Set by hand because no document is loaded here, so no intent's profile has been looked at.
  // With 0 the check answers kPDFANoOutputIntent even if the catalog has an OutputIntents array.
  store.outputIntentColors = colors;
  CPDFObj dict;
  ParseValue(dict, trailer);
  // Takes the dictionary without a look at the tag, so the trailer text of a new case must be a
  // dictionary too.
  store.TakeTrailer(dict.dict);
  return store.CheckPDFA();
}

// Cases with two problems pin the order of the checks. A PDF/A-1 read through a stream with a junk
// header answers kPDFAPart1NotClassic, an encrypted file with NeedsRendering answers kPDFATrailer,
// and NeedsRendering together with AA answers kPDFANeedsRendering. Moving a check in CheckPDFA
// therefore changes answers here.
TEST(CheckPDFA, AnswersTheFirstProblem) {
  // The header line takes bytes 0 to 8 and the percent sign byte 9, so the four comment bytes are
  // 10 to 13. One text byte among 11 and 12 passes, as in C8 41 D8 E2, while text in both fails,
  // as in C8 41 42 E2.
  const std::string good = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // An empty array and a reference to an object the store does not have are enough for the answer
  // 0: the check wants the keys to be there, and learns about the profile from outputIntentColors.
  const std::string pdfa = "/OutputIntents [] /Metadata 4 0 R";
  // A second argument replaces the default ID instead of adding to it. The empty string thus gives
  // a trailer without ID, and the encrypted case has to repeat the ID to be refused for Encrypt
  // alone.
  const auto trailer = [](const std::string& catalog, const std::string& more = "/ID [<01> <01>]") {
    return "<< /Root << /Type /Catalog " + catalog + " >> " + more + " >>";
  };
  struct Case {
    const char* name;
    std::string head, trailer;
    int32_t flags, colors, answer;
  };
  const Case cases[] = {
      {"clean", good, trailer(pdfa), kPart1Table, 2, 0},
      {"rewritten header", "%PDF-1.7\r%\xC8\x41\xD8\xE2", trailer(pdfa), kPart1Table, 2, 0},
      {"bytes 11 and 12 both text", "%PDF-1.7\r%\xC8\x41\x42\xE2", trailer(pdfa), kPart1Table, 2,
       CPDFParser::kPDFABadHeader},
      {"text comment", "%PDF-1.4\n%abcd\n", trailer(pdfa), kPart1Table, 2, CPDFParser::kPDFABadHeader},
      {"short file", "%PDF-1.4\n%\xE2", trailer(pdfa), kPart1Table, 2, CPDFParser::kPDFABadHeader},
      {"PDF/A-1 through a stream", "junk", trailer(pdfa), 0x100 | CPDFParser::kFlagStreamRead, 2,
       CPDFParser::kPDFAPart1NotClassic},
      {"PDF/A-1 through both", good, trailer(pdfa),
       0x100 | CPDFParser::kFlagStreamRead | CPDFParser::kFlagTableRead, 2,
       CPDFParser::kPDFAPart1NotClassic},
      {"PDF/A-2 through a stream", good, trailer(pdfa), 0x200 | CPDFParser::kFlagStreamRead, 2, 0},
      {"no ID", good, trailer(pdfa, ""), kPart1Table, 2, CPDFParser::kPDFATrailer},
      {"encrypted, before the catalog", good,
       trailer("/NeedsRendering true", "/ID [<01> <01>] /Encrypt << /Filter /Standard >>"),
       kPart1Table, 2, CPDFParser::kPDFATrailer},
      {"needs rendering", good, trailer(pdfa + " /NeedsRendering true /AA << >>"), kPart1Table, 2,
       CPDFParser::kPDFANeedsRendering},
      {"actions", good, trailer(pdfa + " /AA << >>"), kPart1Table, 2, CPDFParser::kPDFAActions},
      {"intents without metadata", good, trailer("/OutputIntents []"), kPart1Table, 2,
       CPDFParser::kPDFANoMetadata},
      {"metadata without intents", good, trailer("/Metadata 4 0 R"), kPart1Table, 2,
       CPDFParser::kPDFANoOutputIntent},
      {"no intent with a profile", good, trailer(pdfa), kPart1Table, 0,
       CPDFParser::kPDFANoOutputIntent},
      {"catalog not a dictionary", good, "<< /Root 7 /ID [<01> <01>] >>", kPart1Table, 2,
       CPDFParser::kPDFANoOutputIntent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.head, c.trailer, c.flags, c.colors), c.answer);
  }
  // A store that was never given a source has an answer of its own, apart from that of a bad
  // header.
  CPDFParser empty;
  EXPECT_EQ(empty.CheckPDFA(), CPDFParser::kPDFANoSource);
}

// The first 128 bytes of an ICC profile header of that colour space.
std::string ProfileHeader(const char* space) {
  std::string header(128, '\0');
  // Colour space signatures have four characters, so RGB is passed with a trailing blank; three
  // characters would leave a header of 127 bytes. All fields but this one and the acsp signature
  // stay zero.
  header.replace(16, 4, space);
  header.replace(36, 4, "acsp");
  return header;
}

// An empty part or conformance leaves its element out, so with both empty the document has
// metadata that declares no PDF/A.
std::string Packet(const std::string& part, const std::string& conformance) {
  std::string s =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>\n";
  if (!part.empty()) s += "<pdfaid:part>" + part + "</pdfaid:part>\n";
  if (!conformance.empty()) s += "<pdfaid:conformance>" + conformance + "</pdfaid:conformance>\n";
  return s + "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
}

// A one-page document whose metadata (object 4) declares that part and conformance; object 5 is
// an RGB profile, 6 a CMYK one, 7 an array holding a GTS_PDFX intent with the CMYK profile.
std::string Document(const std::string& catalog, const std::string& part,
                     const std::string& conformance) {
  // The bodies become objects 1 to 7 in this order, and the tests depend on the numbers: the save
  // tests look for 1 0 obj as the catalog and 4 0 obj as the metadata. A new object belongs at the
  // end.
  return MakePdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R " + catalog + " >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                  StreamObject("/Type /Metadata /Subtype /XML", Packet(part, conformance)),
                  StreamObject("/N 3", ProfileHeader("RGB ")), StreamObject("/N 4", ProfileHeader("CMYK")),
                  "[<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) "
                  "/DestOutputProfile 6 0 R >>]"},
                 "/ID [<0102> <0102>]");
}

// Goes in as the catalog argument of Document, whose object 5 is the RGB profile named here.
const char kPDFAIntent[] =
    "/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
    "/DestOutputProfile 5 0 R >>]";

// A document opened from bytes in a stream that grows, with its catalog loaded.
class Loaded {
 public:
  // LoadCatalog runs only when Open succeeded, and ok tells whether both did. A test must assert
  // ok before it uses the store, since a failed load leaves nothing to examine.
  explicit Loaded(const std::string& bytes) {
    source.Write(&source, bytes.data(), static_cast<uint32_t>(bytes.size()));
    ok = doc.Open(&source, nullptr, CPDFDoc::kOpenLinearized) == CPDFDoc::KLERR_OK &&
         doc.LoadCatalog(nullptr) == CPDFDoc::KLERR_OK;
  }
  CPDFParser& store() { return doc.store; }
  // A save appends to the source, so afterwards this returns the old bytes followed by the update;
  // cutting at the size noted before the save leaves the update alone.
  std::string Bytes() const {
    return std::string(reinterpret_cast<const char*>(source.data), static_cast<size_t>(source.size));
  }

  // Declared before doc so that it is destroyed after it, as doc reads from this stream and saves
  // into it.
  CKLStreamMem source;
  CPDFDoc doc;
  bool ok = false;
};

// Fetched anew on each call, so the result shows what AddPDFAOutputIntent has changed in the
// catalog by then. Root must be a reference, as it is in the files built here.
void Catalog(CPDFParser& store, CPDFObj& out) { store.FetchObject(out, store.root.ref); }

// The catalog's output intents, resolved.
std::vector<std::string> IntentSubtypes(CPDFParser& store, CPDFObj& intents) {
  CPDFObj catalog;
  Catalog(store, catalog);
  std::vector<std::string> subtypes;
  if (catalog.tag != PDFOBJ_DICT) return subtypes;
  CPDFParser::CopyResolved(&store, intents, catalog.dict->Find("OutputIntents"));
  for (int32_t i = 0; intents.tag == PDFOBJ_ARRAY && i < intents.array->count; ++i) {
    CPDFObj intent;
    CPDFParser::CopyResolved(&store, intent, &intents.array->items[i]);
    const CPDFObj* s = intent.tag == PDFOBJ_DICT ? intent.dict->Find("S") : nullptr;
    subtypes.push_back(s && s->tag == PDFOBJ_NAME ? s->name : "?");
  }
  return subtypes;
}

// The part and conformance bits that the catalog's metadata declares now.
int32_t DeclaredPDFA(CPDFParser& store) {
  const int32_t kept = store.flags;
  // Cleared first so that the bits read below come from the metadata as it is now, not from the
  // load of the document.
  store.flags &= ~(CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance);
  CPDFObj catalog;
  Catalog(store, catalog);
  store.LoadPDFAId(catalog.tag == PDFOBJ_DICT ? catalog.dict : nullptr);
  const int32_t declared = store.flags & (CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance);
  // The flags are put back because later calls on the same store depend on them.
  store.flags = kept;
  return declared;
}

// Counts the streams with an N entry, the number of colour components, among the store's new
// objects. Objects 5 and 6 of the file are not counted while they are merely read, so 0 means that
// no further profile was embedded.
int32_t ProfileStreams(CPDFParser& store) {
  int32_t n = 0;
  for (const CPDFNewObj* slot : store.newObjs) {
    n += slot->value.tag == PDFOBJ_STREAM && slot->value.stream->dict.Find("N") ? 1 : 0;
  }
  return n;
}

TEST(PDFAOutputIntent, LoadSetsTheOutputFlagForACleanPDFA1) {
  Loaded clean(Document(kPDFAIntent, "1", "B"));
  ASSERT_TRUE(clean.ok);
  EXPECT_EQ(clean.store().CheckPDFA(), 0);
  EXPECT_NE(clean.store().flags & CPDFParser::kFlagPDFAIntent, 0);

  // Without an ID, or declaring part 2, the flag stays off.
  std::string noId = Document(kPDFAIntent, "1", "B");
  // The 19 characters of the ID give way to 19 blanks, so nothing in the file moves and the
  // missing ID is the sole difference from the document above.
  noId.replace(noId.find("/ID [<0102> <0102>]"), 19, std::string(19, ' '));
  Loaded failing(noId);
  ASSERT_TRUE(failing.ok);
  EXPECT_EQ(failing.store().CheckPDFA(), CPDFParser::kPDFATrailer);
  EXPECT_EQ(failing.store().flags & CPDFParser::kFlagPDFAIntent, 0);
  Loaded part2(Document(kPDFAIntent, "2", "B"));
  ASSERT_TRUE(part2.ok);
  EXPECT_EQ(part2.store().flags & CPDFParser::kFlagPDFAIntent, 0);
}

TEST(PDFAOutputIntent, PDFA1ThroughACrossReferenceStreamIsRefused) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  const std::string dir = TempDir();
  ASSERT_TRUE(WriteFile(dir + "/pdfa1_in.pdf", Document(kPDFAIntent, "1", "B")));
  // Object streams can be found only through a cross-reference stream, so qpdf replaces the
  // classic table that the input had.
  const ToolResult r = RunTool({"qpdf", "--object-streams=generate", dir + "/pdfa1_in.pdf",
                                dir + "/pdfa1_stream.pdf"}, 30);
  // qpdf exits with 3 when it wrote the file but had warnings.
  ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3);
  const auto bytes = ReadFile(dir + "/pdfa1_stream.pdf");
  ASSERT_TRUE(bytes);
  Loaded doc(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(doc.ok);
  EXPECT_EQ(doc.store().CheckPDFA(), CPDFParser::kPDFAPart1NotClassic);
  EXPECT_EQ(doc.store().flags & CPDFParser::kFlagPDFAIntent, 0);
}

TEST(PDFAOutputIntent, UnforcedOnADocumentWithoutPDFAChangesNothing) {
  Loaded doc(Document("/OutputIntents 7 0 R", "", ""));
  ASSERT_TRUE(doc.ok);
  CPDFObj before, after;
  Catalog(doc.store(), before);
  const int32_t objects = doc.store().newObjs.Count();
  // The argument 0 does not force an intent, and the metadata declares no part. The call must then
  // leave the count of new objects, the stream data and the whole catalog as they were, even
  // though the catalog has an intent of another kind to build on.
  doc.store().AddPDFAOutputIntent(0);
  Catalog(doc.store(), after);
  EXPECT_EQ(doc.store().newObjs.Count(), objects);
  EXPECT_EQ(doc.store().streamData.Count(), 0);
  ASSERT_EQ(after.tag, PDFOBJ_DICT);
  EXPECT_EQ(after.dict->Compare(before.dict), 0);
}

// The profile reference of intent i.
int32_t ProfileNumber(const CPDFObj& intents, int32_t i) {
  // The item has to be a direct dictionary, since no reference is resolved here. The result 0,
  // which is no valid object number, means that the intent names no profile.
  const CPDFObj* profile = intents.array->items[i].dict->Find("DestOutputProfile");
  return profile && profile->tag == PDFOBJ_REF ? profile->ref.num : 0;
}

TEST(PDFAOutputIntent, OursSharesTheProfileOfAnotherIntentOnce) {
  Loaded doc(Document("/OutputIntents 7 0 R", "", ""));
  ASSERT_TRUE(doc.ok);
  // A nonzero argument forces the intent although the metadata declares no PDF/A.
  doc.store().AddPDFAOutputIntent(1);
  CPDFObj intents;
  EXPECT_EQ(IntentSubtypes(doc.store(), intents), (std::vector<std::string>{"GTS_PDFX", "GTS_PDFA1"}));
  ASSERT_EQ(intents.tag, PDFOBJ_ARRAY);
  // One destination profile in the file: the user's intent keeps its profile, and ours takes it
  // with the condition that describes it.
  EXPECT_EQ(ProfileNumber(intents, 0), 6);
  EXPECT_EQ(ProfileNumber(intents, 1), 6);
  const CPDFObj* condition = intents.array->items[1].dict->Find("OutputConditionIdentifier");
  ASSERT_TRUE(condition && condition->tag == PDFOBJ_STRING);
  EXPECT_EQ(std::string(condition->str.AsText(), condition->str.length), "FOGRA39");
  EXPECT_EQ(ProfileStreams(doc.store()), 0);
  EXPECT_EQ(doc.store().outputIntentColors, CPDFParser::kIntentCMYK);
  // 0x2100 is part 1 (0x100) with conformance B (0x2000), read back from metadata that declared
  // neither before the call.
  EXPECT_EQ(DeclaredPDFA(doc.store()), 0x2100) << "no declaration: 1B";

  // A second call adds neither an intent nor a profile.
  doc.store().AddPDFAOutputIntent(1);
  EXPECT_EQ(IntentSubtypes(doc.store(), intents), (std::vector<std::string>{"GTS_PDFX", "GTS_PDFA1"}));
  EXPECT_EQ(ProfileStreams(doc.store()), 0);
}

TEST(PDFAOutputIntent, IntentsWithAnotherProfileLeaveItOut) {
  Loaded doc(Document("/OutputIntents [<< /Type /OutputIntent /S /ISO_PDFE1 /DestOutputProfile 5 0 R >> "
                      "<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 6 0 R >> << /S /Other >>]",
                      "", ""));
  ASSERT_TRUE(doc.ok);
  // Of two different profiles the first in the array is kept: object 5 stays with ISO_PDFE1 and is
  // shared by the new intent at index 3. GTS_PDFX loses its reference to object 6 but keeps its
  // place, and Other, at index 2, never had a profile.
  doc.store().AddPDFAOutputIntent(1);
  CPDFObj intents;
  EXPECT_EQ(IntentSubtypes(doc.store(), intents),
            (std::vector<std::string>{"ISO_PDFE1", "GTS_PDFX", "Other", "GTS_PDFA1"}));
  ASSERT_EQ(intents.tag, PDFOBJ_ARRAY);
  EXPECT_EQ(ProfileNumber(intents, 0), 5);
  EXPECT_EQ(ProfileNumber(intents, 1), 0) << "another profile is left out";
  EXPECT_EQ(ProfileNumber(intents, 3), 5);
  EXPECT_EQ(ProfileStreams(doc.store()), 0);
}

TEST(PDFAOutputIntent, TheDocumentsOwnPDFAIntentIsKept) {
  Loaded doc(Document(kPDFAIntent, "1", "A"));
  ASSERT_TRUE(doc.ok);
  // The argument is the flag as the load left it, not a fixed 1 as in the tests above.
  doc.store().AddPDFAOutputIntent(doc.store().flags & CPDFParser::kFlagPDFAIntent);
  CPDFObj intents;
  EXPECT_EQ(IntentSubtypes(doc.store(), intents), std::vector<std::string>{"GTS_PDFA1"});
  const CPDFObj* profile = intents.array->items[0].dict->Find("DestOutputProfile");
  ASSERT_TRUE(profile && profile->tag == PDFOBJ_REF);
  EXPECT_EQ(profile->ref.num, 5);
  EXPECT_EQ(ProfileStreams(doc.store()), 0);
  // Conformance A is not lowered to B.
  EXPECT_EQ(DeclaredPDFA(doc.store()), 0x1100);
}

TEST(PDFAOutputIntent, EmbeddedProfileIsAZlibRGBProfile) {
  Loaded doc(Document("", "", ""));
  ASSERT_TRUE(doc.ok);
  // The catalog has no intent whose profile could be shared, so the store has to embed its own.
  doc.store().AddPDFAOutputIntent(1);
  CPDFObj intents;
  ASSERT_EQ(IntentSubtypes(doc.store(), intents), std::vector<std::string>{"GTS_PDFA1"});
  CPDFObj profile;
  CPDFParser::CopyResolved(&doc.store(), profile, intents.array->items[0].dict->Find("DestOutputProfile"));
  ASSERT_EQ(profile.tag, PDFOBJ_STREAM);
  const CPDFDict& dict = profile.stream->dict;
  EXPECT_EQ(CPDFParser::GetInt(nullptr, dict.Find("N"), 0), 3);
  EXPECT_EQ(CPDFParser::GetInt(nullptr, dict.Find("Length"), 0), g_KLOutputIntentProfileSize);
  ASSERT_TRUE(dict.Find("Filter") && dict.Find("Filter")->IsName("FlateDecode"));

  CPDFStream* stage = doc.store().OpenStream(profile.stream);
  ASSERT_NE(stage, nullptr);
  int64_t length = 0;
  // The caller owns both results: the stage is deleted once it has been read, and the buffer goes
  // back through KLFree after its bytes are copied into icc.
  uint8_t* data = CPDFStream::ReadAll(stage, 1 << 20, &length);
  delete stage;
  ASSERT_NE(data, nullptr);
  const std::string icc(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  KLFree(data);
  ASSERT_GE(icc.size(), 128u);
  // The header's size field, signature, class and colour space; its description names the
  // condition the intent claims.
  const uint32_t declared = (uint32_t{uint8_t(icc[0])} << 24) | (uint32_t{uint8_t(icc[1])} << 16) |
                            (uint32_t{uint8_t(icc[2])} << 8) | uint8_t(icc[3]);
  // Holds only if the data was inflated whole, as a profile states its length in its first four
  // bytes, high byte first: 00 00 02 30 would mean 560. The casts to uint8_t keep a byte above 127
  // from being widened as a negative char.
  EXPECT_EQ(declared, icc.size());
  EXPECT_EQ(icc.substr(36, 4), "acsp");
  EXPECT_EQ(icc.substr(16, 4), "RGB ");
  EXPECT_EQ(icc.substr(12, 4), "mntr");
  EXPECT_NE(icc.find("Adobe RGB (1998)"), std::string::npos);

  // littleCMS, through Pillow, opens it as an RGB profile of that condition.
  const char python[] = "/usr/bin/python3";  // Debian's, which python3-pil serves
  // Without Python or Pillow the test ends here, and the checks above are its result.
  if (RunTool({python, "-c", "import PIL.ImageCms"}, 30).exitCode != 0) return;
  const std::string path = TempDir() + "/output_intent.icc";
  ASSERT_TRUE(WriteFile(path, icc));
  const ToolResult r = RunTool(
      {python, "-c",
       "import sys\nfrom PIL import ImageCms\np = ImageCms.getOpenProfile(sys.argv[1]).profile\n"
       "print(p.xcolor_space.strip(), p.profile_description)",
       path},
      30);
  // The script strips the colour space because its signature is padded to four characters.
  EXPECT_EQ(r.out, "RGB Compatible with Adobe RGB (1998)\n");
}

// qpdf --check of the bytes: 0 means no errors and no warnings.
int QpdfCheck(const std::string& bytes) {
  const std::string path = TempDir() + "/pdfa_output_check.pdf";
  WriteFile(path, bytes);
  return RunTool({"qpdf", "--check", path}, 30).exitCode;
}

// A PDF/A document whose catalog the save leaves as it is (its own intent, the metadata under its
// number) gets no copy of its catalog in the update: only the metadata and Info change. Whatever
// else the catalog holds, written in whatever form, compares as the same.
TEST(PDFAOutputIntent, UnchangedCatalogIsNotWrittenAgain) {
  const struct {
    const char* label;
    std::string entries;
  } cases[] = {
      {"intent alone", ""},
      {"a destination with nulls", "/OpenAction [3 0 R /XYZ null null 0]"},
      {"a null entry", "/PageLabels null"},
      {"a literal string, keys out of order", "/PageMode /UseOutlines /Lang (cs-CZ) /MarkInfo << /Marked true >>"},
      {"reals and hexadecimal strings", "/Scale [0.50 1.0 -.25] /Mark <63732D435A>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Loaded doc(Document(std::string(kPDFAIntent) + " " + c.entries, "1", "B"));
    ASSERT_TRUE(doc.ok);
    // The extra entries must not cost the document its standing as PDF/A-1, or the save below
    // would start from another state than the one meant.
    ASSERT_NE(doc.store().flags & CPDFParser::kFlagPDFAIntent, 0);
    const size_t before = doc.Bytes().size();
    ASSERT_EQ(doc.doc.Save(nullptr), 1);
    const std::string update = doc.Bytes().substr(before);
    // The newline in front keeps the search from matching the end of a longer number, such as 11 0
    // obj.
    EXPECT_EQ(update.find("\n1 0 obj"), std::string::npos) << update.substr(0, 400);
    // The metadata must be in the update, which also shows that the save wrote something and the
    // search above did not pass on an empty string.
    EXPECT_NE(update.find("\n4 0 obj"), std::string::npos);
  }
}

TEST(PDFAOutputIntent, IncrementalSavesOfAPDFA2BDocument) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  // Declares 2B but has no output intent, so the first save has one to add.
  Loaded doc(Document("", "2", "B"));
  ASSERT_TRUE(doc.ok);
  ASSERT_EQ(doc.doc.Save(nullptr), 1);
  // Marks the end of the first update; what follows it in the saved bytes comes from the second
  // save.
  const size_t first = doc.Bytes().size();
  ASSERT_EQ(doc.doc.Save(nullptr), 1);
  const std::string saved = doc.Bytes();
  // The first save gave the catalog its intent; the second has nothing to change in it.
  EXPECT_EQ(saved.find("\n1 0 obj", first), std::string::npos);
  EXPECT_EQ(QpdfCheck(saved), 0);

  // Opened from the bytes in a new store, so flags and intents come from the file and not from
  // what the first document holds in memory.
  Loaded again(saved);
  ASSERT_TRUE(again.ok);
  // 0x2200 is part 2 (0x200) with conformance B (0x2000): adding the intent did not turn the
  // declaration into 1B.
  EXPECT_EQ(again.store().flags & (CPDFParser::kFlagPDFAPart | CPDFParser::kFlagPDFAConformance), 0x2200);
  CPDFObj intents;
  // One intent after two saves: the second save found the one that the first had added.
  EXPECT_EQ(IntentSubtypes(again.store(), intents), std::vector<std::string>{"GTS_PDFA1"});
  // The profile written decodes to an RGB profile as the reader sees it.
  EXPECT_EQ(again.store().outputIntentColors, CPDFParser::kIntentRGB);
}

}  // namespace
}  // namespace kltest
