// Actions: the class chosen from S (or a bare destination), the keys each class keeps, and the
// Next chain, which reads every object once however it is reached and stops at its bounds.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/action.h"
#include "core/limits.h"
#include "core/pdf_parser.h"
#include "platform/kernel.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/test_support.h"

namespace {

// A null data pointer gives an empty string, so these tests treat a missing value and an empty one
// alike. The length is passed explicitly, so a zero byte inside the value does not cut it short.
std::string Str(const CKLBytes& bytes) {
  return bytes.data ? std::string(bytes.AsText(), static_cast<size_t>(bytes.length)) : "";
}

// Owns a created chain.
struct Chain {
  // Takes ownership of the first action, and deleting that one releases the actions linked through
  // next. A null head is fine, since delete ignores it. Copying is disabled because two owners
  // would delete the same chain. Being a local object, it also frees the chain when a failed
  // ASSERT returns early from a test.
  explicit Chain(CPDFAction* first) : head(first) {}
  ~Chain() { delete head; }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  CPDFAction* head;
};

// The parsed value is a local that is gone when the result is examined, so the returned action
// must stand on its own. A null store is enough for text without references. The caller owns the
// result and normally wraps it in a Chain.
CPDFAction* CreateFrom(CPDFParser* store, const std::string& text) {
  CPDFObj value;
  kltest::ParseValue(value, text);
  return CPDFAction::Create(store, &value);
}

// Object 4 exists so that one row can give S through a reference. In the table a null S counts as
// an absent one and gives a GoTo, while a string, another letter case, a trailing space (#20) or
// an unknown name gives no action. Object 99 is never added, so a reference to it gives none
// either.
TEST(ActionTest, ClassFromTypeName) {
  kltest::MemStore mem;
  mem.Add(4, "/URI");
  CPDFParser& store = mem.Open();
  struct Case {
    const char* value;
    const std::type_info* type;  // null: no action
    // The code alone does not identify the class: the JavaScript and SetOCGState rows both expect
    // 14. That is why each row also names the class.
    int32_t code;
  } cases[] = {
      {"<< /D [0 /Fit] >>", &typeid(CPDFActionGoto), CPDFAction::kGoto},
      {"<< /S null >>", &typeid(CPDFActionGoto), CPDFAction::kGoto},
      {"<< /S /GoTo >>", &typeid(CPDFActionGoto), CPDFAction::kGoto},
      {"<< /S /GoToR >>", &typeid(CPDFActionGotoR), CPDFAction::kGotoR},
      {"<< /S /GoToE >>", &typeid(CPDFActionGotoE), CPDFAction::kGotoE},
      {"<< /S /Launch >>", &typeid(CPDFActionLaunch), CPDFAction::kLaunch},
      {"<< /S /Thread >>", &typeid(CPDFActionThread), CPDFAction::kThread},
      {"<< /S 4 0 R >>", &typeid(CPDFActionURI), CPDFAction::kURI},
      {"<< /S /Sound >>", &typeid(CPDFActionSound), CPDFAction::kSound},
      {"<< /S /Movie >>", &typeid(CPDFActionMovie), CPDFAction::kMovie},
      {"<< /S /Hide >>", &typeid(CPDFActionHide), CPDFAction::kHide},
      {"<< /S /Named >>", &typeid(CPDFActionNamed), CPDFAction::kNamed},
      {"<< /S /SubmitForm >>", &typeid(CPDFActionSubmitForm), CPDFAction::kSubmitForm},
      {"<< /S /ResetForm >>", &typeid(CPDFActionResetForm), CPDFAction::kResetForm},
      {"<< /S /ImportData >>", &typeid(CPDFActionImportData), CPDFAction::kImportData},
      {"<< /S /JavaScript >>", &typeid(CPDFActionJAVAScript), 14},
      {"<< /S /SetOCGState >>", &typeid(CPDFActionSetOCG), 14},
      {"<< /S /Rendition >>", &typeid(CPDFActionRendition), 15},
      {"<< /S /Trans >>", &typeid(CPDFActionTrans), CPDFAction::kTrans},
      {"<< /S /GoTo3DView >>", &typeid(CPDFAction3DView), CPDFAction::k3DView},
      {"<< /S /goto >>", nullptr, 0},
      {"<< /S /GoTo#20 >>", nullptr, 0},
      {"<< /S (GoTo) >>", nullptr, 0},
      {"<< /S /Unknown >>", nullptr, 0},
      {"null", nullptr, 0},
      {"99 0 R", nullptr, 0},
  };
  for (const Case& c : cases) {
    Chain chain(CreateFrom(&store, c.value));
    if (!c.type) {
      EXPECT_EQ(chain.head, nullptr) << c.value;
      continue;
    }
    // Must stay an ASSERT: it leaves the test before the lines below dereference a null head.
    ASSERT_NE(chain.head, nullptr) << c.value;
    // typeid on the dereferenced pointer yields the exact dynamic class. A dynamic_cast would also
    // accept a class derived from the expected one.
    EXPECT_TRUE(typeid(*chain.head) == *c.type) << c.value;
    EXPECT_EQ(chain.head->type, c.code) << c.value;
  }
  EXPECT_EQ(CPDFAction::Create(&store, nullptr), nullptr);
}

TEST(ActionTest, BareDestinationsBecomeGotoWithoutNext) {
  struct Case {
    const char* value;
    // A destination given by name has no page of its own yet, so those rows expect -1 and kNoFit
    // along with the name. Explicit arrays fill in the page and fit and leave the name empty.
    int32_t pageIndex;
    int32_t fitMode;
    const char* name;
  } cases[] = {
      {"[2 /Fit]", 2, CPDFDest::kFit, ""},
      {"/Chapter1", -1, CPDFDest::kNoFit, "Chapter1"},
      {"(Chapter1)", -1, CPDFDest::kNoFit, "Chapter1"},
      {"<< /D [1 /FitH 5] /Next << /S /Named /N /NextPage >> >>", 1, CPDFDest::kFitH, ""},
  };
  for (const Case& c : cases) {
    Chain chain(CreateFrom(nullptr, c.value));
    // dynamic_cast passes null through, so the check below catches both a missing action and one
    // of another class.
    auto* go = dynamic_cast<CPDFActionGoto*>(chain.head);
    ASSERT_NE(go, nullptr) << c.value;
    EXPECT_EQ(go->dest.pageIndex, c.pageIndex) << c.value;
    EXPECT_EQ(go->dest.fitMode, c.fitMode) << c.value;
    EXPECT_EQ(Str(go->dest.name), c.name) << c.value;
  }
  // An array has no Next, even one that looks like a dictionary's.
  Chain array(CreateFrom(nullptr, "[0 /Fit]"));
  EXPECT_EQ(array.head->next, nullptr);
}

// The chain as a list of labels: a URI action's URI, "goto" for a GoTo, else the type code.
std::string Labels(const CPDFAction* action) {
  // A null action gives an empty string, so a chain that was not created shows up as a mismatch
  // and not as a crash.
  std::string out;
  for (; action; action = action->next) {
    if (!out.empty()) out += " ";
    if (auto* uri = dynamic_cast<const CPDFActionURI*>(action)) {
      out += Str(uri->uri);
    } else {
      // Other classes appear as their decimal code: a Named action prints as 10, so one followed
      // by URI action B reads "10 B".
      out += action->type == CPDFAction::kGoto ? "goto" : std::to_string(action->type);
    }
  }
  return out;
}

// Builds the text of a URI action. The next text is inserted as it is, so it can be a reference,
// an array or another whole dictionary, and an empty one leaves the key out. Uri("A", "2 0 R")
// gives "<< /S /URI /URI (A) /Next 2 0 R >>".
std::string Uri(const std::string& label, const std::string& next) {
  return "<< /S /URI /URI (" + label + ")" + (next.empty() ? "" : " /Next " + next) + " >>";
}

// The order is depth first. In the first row A lists 2 and 3, and 2 leads on to 4 before 3 is
// reached, hence A B D C. With a shared successor, B has already brought in object 3 when A's
// array gets to it, so C appears once, after B.
TEST(ActionTest, NextChains) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> objects;
    const char* want;  // the chain from object 1
  } cases[] = {
      {"array, after each item's own chain",
       {{1, Uri("A", "[2 0 R 3 0 R]")},
        {2, Uri("B", "4 0 R")},
        {3, Uri("C", "")},
        {4, Uri("D", "")}},
       "A B D C"},
      {"null item skipped", {{1, Uri("A", "[null 2 0 R 9 0 R]")}, {2, Uri("B", "")}}, "A B"},
      {"empty array and null", {{1, Uri("A", "[]")}}, "A"},
      {"direct dictionary", {{1, Uri("A", Uri("B", Uri("C", "")))}}, "A B C"},
      {"name becomes a named GoTo", {{1, Uri("A", "/Chap")}}, "A goto"},
      {"self", {{1, Uri("A", "1 0 R")}}, "A"},
      {"goto to itself", {{1, "<< /S /GoTo /D [0 /Fit] /Next 1 0 R >>"}}, "goto"},
      {"goto to itself in an array",
       {{1, "<< /D [0 /Fit] /Next [1 0 R 2 0 R] >>"}, {2, Uri("B", "")}},
       "goto B"},
      {"A to B to A", {{1, Uri("A", "2 0 R")}, {2, Uri("B", "1 0 R")}}, "A B"},
      {"direct dictionary back to the first", {{1, Uri("A", Uri("B", "1 0 R"))}}, "A B"},
      // Each object is read once per chain.
      {"same action twice", {{1, Uri("A", "[2 0 R 2 0 R]")}, {2, Uri("B", "")}}, "A B"},
      {"shared successor",
       {{1, Uri("A", "[2 0 R 3 0 R]")}, {2, Uri("B", "3 0 R")}, {3, Uri("C", "")}},
       "A B C"},
      {"shared Next array",
       {{1, Uri("A", "5 0 R")}, {2, Uri("B", "5 0 R")}, {5, "[2 0 R]"}},
       "A B"},
      {"shared array of direct items",
       {{1, Uri("A", "5 0 R")}, {5, "[" + Uri("B", "5 0 R") + " " + Uri("C", "5 0 R") + "]"}},
       "A B C"},
      // A Named action without a name reads no Next.
      {"named without N", {{1, "<< /S /Named /Next 2 0 R >>"}, {2, Uri("B", "")}}, "10"},
      {"named with a string N",
       {{1, "<< /S /Named /N (NextPage) /Next 2 0 R >>"}, {2, Uri("B", "")}},
       "10"},
      {"named", {{1, "<< /S /Named /N /Other /Next 2 0 R >>"}, {2, Uri("B", "")}}, "10 B"},
  };
  for (const Case& c : cases) {
    // A new store for each row, because the rows reuse the same object numbers. The objects are
    // added before Open.
    kltest::MemStore mem;
    for (const auto& [number, body] : c.objects) mem.Add(number, body);
    CPDFParser& store = mem.Open();
    CPDFObj first;
    // Starting from a reference, not from the parsed dictionary, tells the reader which object the
    // first action came from. The rows that lead back to object 1 depend on that to stop.
    first.SetRef(1, 0);
    Chain chain(CPDFAction::Create(&store, &first));
    EXPECT_EQ(Labels(chain.head), c.want) << c.name;
  }
}

TEST(ActionTest, ChainsThatMultiplyOrNestDeepStayBounded) {
  // Each action names the next one twice: read once each, not 2^40 times.
  kltest::MemStore dag;
  for (int i = 1; i <= 40; ++i) {
    const std::string next = std::to_string(i + 1) + " 0 R";
    dag.Add(i, Uri(std::to_string(i), "[" + next + " " + next + "]"));
  }
  // The last object has no Next, so the 40 doubled links lead through exactly 41 distinct actions.
  dag.Add(41, Uri("41", ""));
  CPDFObj first;
  first.SetRef(1, 0);
  Chain shared(CPDFAction::Create(&dag.Open(), &first));
  int count = 0;
  for (const CPDFAction* a = shared.head; a; a = a->next) ++count;
  EXPECT_EQ(count, 41);

  // A reference chain and direct nesting deeper than the bound keep its depth.
  kltest::MemStore refs;
  // Object 150 names 151, which is never added. The depth bound has to end the chain well before
  // that.
  for (int i = 1; i <= 150; ++i) refs.Add(i, Uri("x", std::to_string(i + 1) + " 0 R"));
  std::string direct = Uri("x", "");
  // Wraps from the inside out, giving 151 dictionaries, each the Next of the one around it.
  for (int i = 0; i < 150; ++i) direct = Uri("x", direct);
  Chain byRef(CPDFAction::Create(&refs.Open(), &first));
  Chain nested(CreateFrom(nullptr, direct));
  for (const CPDFAction* head : {byRef.head, nested.head}) {
    count = 0;
    for (const CPDFAction* a = head; a; a = a->next) ++count;
    // Equality holds only while both inputs are longer than the limit. If kMaxActionNesting is
    // raised to about 150, the two loops above must grow with it.
    EXPECT_EQ(count, kl_limits::kMaxActionNesting);
  }

  // A Next array longer than the bound on a chain's actions.
  std::string many = "<< /S /Trans /Next [";
  // With the head, the text holds 101 actions more than the limit. They are siblings in one array,
  // so it is the count that stops the chain and not the nesting depth. The head counts towards the
  // limit too.
  for (int i = 0; i < kl_limits::kMaxChainActions + 100; ++i) many += "<< /S /Trans >>";
  Chain wide(CreateFrom(nullptr, many + "] >>"));
  count = 0;
  for (const CPDFAction* a = wide.head; a; a = a->next) ++count;
  EXPECT_EQ(count, kl_limits::kMaxChainActions);
}

TEST(ActionTest, ValuesManyActionsShareAreCopiedOnlyUpToTheChainBound) {
  // One string of 1 MiB that every action of a long Next array copies as its URI.
  kltest::MemStore mem;
  // All actions refer to this one object, so the input stays near 1 MiB while copying it for each
  // of the 1001 actions would take about 1001 MiB.
  mem.Add(5, "(" + std::string(1 << 20, 'u') + ")");
  std::string chain = "<< /S /URI /URI 5 0 R /Next [";
  for (int i = 0; i < 1000; ++i) chain += "<< /S /URI /URI 5 0 R >>";
  Chain uris(CreateFrom(&mem.Open(), chain + "] >>"));
  int64_t copied = 0;
  int actions = 0;
  for (const CPDFAction* a = uris.head; a; a = a->next, ++actions) {
    copied += dynamic_cast<const CPDFActionURI*>(a)->uri.length;
  }
  // The first action keeps its value whole, so the bound shortens the chain and does not cut this
  // string.
  EXPECT_EQ(dynamic_cast<const CPDFActionURI*>(uris.head)->uri.length, 1 << 20);
  EXPECT_LT(actions, 1001);
  // The extra 1 MiB allows for one value that crosses the bound when it is copied.
  EXPECT_LE(copied, kl_limits::kMaxActionChainBytes + (1 << 20));

  // Chains that share the bound (one outline's items, say) stop together.
  int64_t held = 0;
  copied = 0;
  CPDFObj single;
  kltest::ParseValue(single, "<< /S /URI /URI 5 0 R >>");
  for (int i = 0; i < 1000; ++i) {
    // The same counter goes into each call, so the bound applies to the sum over separate chains.
    // Each item is destroyed at the end of its pass and nothing here lowers the counter, so it
    // measures what was copied, not what is still alive.
    Chain item(CPDFAction::Create(&mem.store, &single, held));
    // A null result is how Create reports that the shared bound is used up.
    if (!item.head) break;
    copied += dynamic_cast<const CPDFActionURI*>(item.head)->uri.length;
  }
  // Without this check the test would pass even if the first Create had returned nothing.
  EXPECT_GT(copied, 0);
  EXPECT_LE(copied, kl_limits::kMaxActionChainBytes + (1 << 20));
}

// The reservation flag makes 256 KiB the size of the whole stack. Without it the figure would set
// only the initially committed part, and the thread could still get the executable's larger
// default.
TEST(ActionTest, LongChainIsDestroyedWithoutDeepRecursion) {
  CPDFAction* head = new CPDFActionTrans;
  CPDFAction* tail = head;
  // The new action is linked behind the old tail first and then becomes the tail. The result is
  // 100001 actions, which leaves under 3 bytes of a 262144 byte stack for each, so one call per
  // action cannot fit.
  for (int i = 0; i < 100000; ++i) tail = tail->next = new CPDFActionTrans;
  // On a small stack, where destroying the chain one call level per action overflows.
  HANDLE thread = CreateThread(
      nullptr, 256 << 10,
      [](LPVOID chain) -> DWORD {
        // The pointer was passed as a CPDFAction*, so it must be cast back to that same type. The
        // thread owns the chain from here on.
        delete static_cast<CPDFAction*>(chain);
        return 0;
      },
      head, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  // A stack overflow would end the whole process, so reaching this result is itself the main
  // check.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(ActionTest, KeysOfEachClass) {
  // Objects 5 to 8 let the cases below pass a stream, a string, a dictionary and a boolean by
  // reference.
  kltest::MemStore mem;
  mem.AddStream(5, "/Type /EmbeddedFile", "data");
  mem.Add(6, "(linked)");
  mem.Add(7, "<< /T (field) >>");
  mem.Add(8, "false");
  CPDFParser& store = mem.Open();

  Chain gotoR(CreateFrom(&store, "<< /S /GoToR /D [3 /FitV 9] /F (other.pdf) /NewWindow true >>"));
  auto* r = dynamic_cast<CPDFActionGotoR*>(gotoR.head);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dest.pageIndex, 3);
  EXPECT_EQ(r->dest.fitMode, CPDFDest::kFitV);
  EXPECT_EQ(r->file.kind, CPDFFileSpec::kString);
  EXPECT_EQ(Str(r->file.fileName), "other.pdf");
  EXPECT_EQ(r->newWindow, 1);

  // F leads to a stream here, so the file kind is kStream, where the string above gave kString.
  // NewWindow is absent and reads as 0.
  Chain gotoE(CreateFrom(&store, "<< /S /GoToE /D (dest) /F 5 0 R /T << /R /C /N (e.pdf) >> >>"));
  auto* e = dynamic_cast<CPDFActionGotoE*>(gotoE.head);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Str(e->dest.name), "dest");
  EXPECT_EQ(e->file.kind, CPDFFileSpec::kStream);
  EXPECT_EQ(e->newWindow, 0);
  EXPECT_EQ(Str(e->target.embeddedName), "e.pdf");

  // F and NewWindow are both references and must be resolved. Win's D is written as a name and
  // still yields "dir", unlike Win's F in the next case.
  Chain launch(CreateFrom(&store,
                          "<< /S /Launch /F 6 0 R /NewWindow 8 0 R /Win << /F (app.exe) "
                          "/D /dir /O (open) /P (-x) >> >>"));
  auto* l = dynamic_cast<CPDFActionLaunch*>(launch.head);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(Str(l->file.fileName), "linked");
  EXPECT_EQ(l->newWindow, 0);
  EXPECT_EQ(Str(l->win.fileName), "app.exe");
  EXPECT_EQ(Str(l->win.directory), "dir");
  EXPECT_EQ(Str(l->win.operation), "open");
  EXPECT_EQ(Str(l->win.parameters), "-x");
  // Win's F must be a string.
  Chain launchName(CreateFrom(&store, "<< /S /Launch /Win << /F /app.exe >> >>"));
  EXPECT_EQ(dynamic_cast<CPDFActionLaunch*>(launchName.head)->win.fileName.length, 0);

  Chain thread(CreateFrom(&store, "<< /S /Thread /F (t.pdf) /D 1 >>"));
  EXPECT_EQ(Str(dynamic_cast<CPDFActionThread*>(thread.head)->file.fileName), "t.pdf");

  // The URI may be a string or a name. In a name #2F stands for a slash, which would end the name
  // if written directly, so both spellings must give the same text.
  for (const char* text : {"<< /S /URI /URI (http://a.example/?q=1) /IsMap true >>",
                           "<< /S /URI /URI /http:#2F#2Fa.example#2F?q=1 /IsMap true >>"}) {
    Chain uri(CreateFrom(&store, text));
    auto* u = dynamic_cast<CPDFActionURI*>(uri.head);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Str(u->uri), "http://a.example/?q=1") << text;
    EXPECT_EQ(u->isMap, 1) << text;
  }

  // Without H the action hides, so the default is 1. A plain string as T leaves annotName empty,
  // and only the A key of a dictionary fills it. The last row reads H through a reference and has
  // no T.
  struct HideCase {
    const char* value;
    int32_t hide;
    const char* annotName;
  } hides[] = {{"<< /S /Hide /T (name) >>", 1, ""},
               {"<< /S /Hide /T << /A (note) >> /H false >>", 0, "note"},
               {"<< /S /Hide /H 8 0 R >>", 0, ""}};
  for (const HideCase& c : hides) {
    Chain hide(CreateFrom(&store, c.value));
    auto* h = dynamic_cast<CPDFActionHide*>(hide.head);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hide, c.hide) << c.value;
    EXPECT_EQ(Str(h->target.annotName), c.annotName) << c.value;
  }

  // Matching is exact: another letter case or a string gives code 0, but the action is still
  // created.
  struct NamedCase {
    const char* n;
    int32_t code;
  } names[] = {{"/NextPage", 1}, {"/PrevPage", 2}, {"/FirstPage", 3},
               {"/LastPage", 4}, {"/prevpage", 0}, {"(PrevPage)", 0}};
  for (const NamedCase& c : names) {
    Chain named(CreateFrom(&store, std::string("<< /S /Named /N ") + c.n + " >>"));
    EXPECT_EQ(dynamic_cast<CPDFActionNamed*>(named.head)->namedCode, c.code) << c.n;
  }

  Chain submit(CreateFrom(
      &store, "<< /S /SubmitForm /F (http://a.example/s) /Flags 4 /Fields [(a) 7 0 R] >>"));
  auto* s = dynamic_cast<CPDFActionSubmitForm*>(submit.head);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Str(s->file.fileName), "http://a.example/s");
  EXPECT_EQ(s->flags, 4);
  // Must be an ASSERT, since the next two lines index into the items.
  ASSERT_EQ(s->fields.count, 2);
  EXPECT_EQ(s->fields.items[0].tag, PDFOBJ_STRING);
  EXPECT_EQ(s->fields.items[1].tag, PDFOBJ_REF);  // kept as a reference

  // Fields refers to a dictionary here and not to an array, so the list stays empty while Flags is
  // still read.
  Chain reset(CreateFrom(&store, "<< /S /ResetForm /Flags 1 /Fields 7 0 R >>"));
  auto* rf = dynamic_cast<CPDFActionResetForm*>(reset.head);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->flags, 1);
  EXPECT_EQ(rf->fields.count, 0);
}

TEST(ActionTest, JavaScriptFromStringsAndStreams) {
  const std::string script = "app.alert('hello');";
  kltest::MemStore mem;
  mem.AddStream(5, "/Filter /FlateDecode", kltest::DeflateText(script));
  // A stream whose filter is unknown must give an empty script and not its raw bytes.
  mem.AddStream(6, "/Filter /NoSuchFilter", script);
  // The script contains parentheses, which need no escape in a PDF string as long as they balance.
  mem.Add(7, "(" + script + ")");
  // 21 MiB of spaces deflated twice (zlib, level 9): decodes past the 20 MiB a script keeps.
  const std::vector<uint8_t> bomb = kltest::FromHex(
      "78daeddc3dae41611405507f95c843210a125abde235122251a814d462005ad1f1228660106f0006a03303a132"
      "009542835cdc3968beac559d7a973b3b677ebaecfe126fcbfae6d928ff671300000040e096c7553af939ead1a1"
      "371801000000a19be47f327129f018573ae200000080e0ad5bbf857821705d4c33e200000080e0956ee776dc05"
      "eca36d71280f00000008de69d54d7dba804e34beef723e28c0575493fde6acf6021eec5be3");
  // Two filter entries undo the two layers of compression. Building the string from a range keeps
  // any zero bytes in the data.
  mem.AddStream(8, "/Filter [/FlateDecode /FlateDecode]", std::string(bomb.begin(), bomb.end()));
  CPDFParser& store = mem.Open();
  struct Case {
    const char* value;
    std::string want;
  } cases[] = {
      {"5 0 R", script}, {"7 0 R", script}, {"(x = 1;)", "x = 1;"},
      {"/name", "name"}, {"6 0 R", ""},     {"12", ""},
  };
  for (const Case& c : cases) {
    Chain js(CreateFrom(&store, std::string("<< /S /JavaScript /JS ") + c.value + " >>"));
    auto* j = dynamic_cast<CPDFActionJAVAScript*>(js.head);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(Str(j->script), c.want) << c.value;
  }
  Chain big(CreateFrom(&store, "<< /S /JavaScript /JS 8 0 R >>"));
  auto* j = dynamic_cast<CPDFActionJAVAScript*>(big.head);
  ASSERT_NE(j, nullptr);
  // 0x1400000 is 20971520 bytes, or 20 MiB. Together with the lower limit of 16 MiB this shows
  // that an oversized script is cut and kept, not dropped.
  EXPECT_LE(j->script.length, 0x1400000);
  EXPECT_GT(j->script.length, 16 << 20);
}

TEST(ActionTest, RenditionClipAndName) {
  kltest::MemStore mem;
  // Object 5 lists itself, and objects 6 and 7 list each other. Starting at 6, the reader goes on
  // to 7, meets 6 again and stops, and the name stays that of the outermost selector.
  mem.Add(5, "<< /S /SR /N (loop) /R [5 0 R] >>");
  mem.Add(6, "<< /S /SR /N (outer) /R [7 0 R] >>");
  mem.Add(7, "<< /S /SR /N (inner) /R [6 0 R] >>");
  CPDFParser& store = mem.Open();
  const std::string mcd = "<< /S /MR /N (inner) /C << /S /MCD /D (clip.mp4) >> >>";
  // The file comes from the first entry of R, while the name is that of the outermost rendition. A
  // clip that is no dictionary or has no S empties the name as well, whereas a rendition with no C
  // at all keeps it. A selector needs a usable entry in R to keep its name.
  struct Case {
    std::string rendition;
    const char* file;
    const char* name;
  } cases[] = {
      {"<< /S /SR /N (outer) /R [" + mcd + " << /S /MR /N (second) >>] >>", "clip.mp4", "outer"},
      {mcd, "clip.mp4", "inner"},
      {"<< /S /MR /N (n) /C << /S /MCS /D (clip.mp4) >> >>", "", "n"},
      {"<< /S /MR /N (n) /C (clip) >>", "", ""},
      {"<< /S /MR /N (n) /C << /D (clip.mp4) >> >>", "", ""},
      {"<< /S /MR /N (n) >>", "", "n"},
      {"<< /S /SR /N (n) /R [] >>", "", ""},
      {"<< /S /SR /N (n) /R [(x)] >>", "", ""},
      {"<< /S (MR) /N (n) >>", "", ""},
      {"<< /S /Other /N (n) >>", "", "n"},
      // A selector that contains itself is read once.
      {"5 0 R", "", "loop"},
      {"6 0 R", "", "outer"},
  };
  for (const Case& c : cases) {
    Chain action(CreateFrom(&store, "<< /S /Rendition /R " + c.rendition + " >>"));
    auto* r = dynamic_cast<CPDFActionRendition*>(action.head);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Str(r->file.fileName), c.file) << c.rendition;
    EXPECT_EQ(Str(r->renditionName), c.name) << c.rendition;
  }
  std::string deep = mcd;
  // Each pass wraps the previous text, so the outermost selector is the last one made, 149, and
  // the clip sits under 150 selectors.
  for (int i = 0; i < 150; ++i)
    deep = "<< /S /SR /N (" + std::to_string(i) + ") /R [" + deep + "] >>";
  Chain nested(CreateFrom(nullptr, "<< /S /Rendition /R " + deep + " >>"));
  auto* r = dynamic_cast<CPDFActionRendition*>(nested.head);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Str(r->renditionName), "149");
  EXPECT_EQ(r->file.fileName.length, 0);  // the clip lies deeper than the bound
}

}  // namespace
