// The standard security handler against files that qpdf encrypted: every revision and method
// opens with the user and the owner password, refuses a wrong one, derives qpdf's file key and
// decrypts every string and stream to what qpdf shows; what our encryptor writes, qpdf reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/buf_reader.h"
#include "core/obj_parser.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "platform/codepage.h"
#include "security/encrypt_std.h"
#include "security/sec_hand_std.h"
#include "tests/render/text_records.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A small document with strings of the lengths that matter to AES (0, 1, 15, 16, 17, 31, 32, 33
// bytes), escapes, non-ASCII bytes, a content stream and a metadata stream. qpdf rebuilds its
// cross-reference table.
const char kSource[] =
    "%PDF-1.7\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Extra 8 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R] >> "
    "endobj\n"
    "4 0 obj << /Length 44 >> stream\n"
    "BT /F1 12 Tf 20 100 Td (Hello, secret) Tj ET\n"
    "endstream endobj\n"
    "5 0 obj << /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (A note \\(with parens\\) and "
    "bytes \\351\\350) /T <FEFF00E9> /NM (exactly16bytes!!) >> endobj\n"
    "6 0 obj << /Type /Metadata /Subtype /XML /Length 24 >> stream\n"
    "<x:xmpmeta></x:xmpmeta>\n"
    "endstream endobj\n"
    "7 0 obj << /Title (Title) /Producer (abc) >> endobj\n"
    "8 0 obj [() (a) (fifteen bytes!!) (sixteen bytes!!!) (seventeen bytes!!) (thirty-one bytes of text "
    "here!!) (thirty-two bytes of text here!!!) (thirty-three bytes of text here!!!)] endobj\n"
    "trailer << /Root 1 0 R /Info 7 0 R /Size 9 >>\n";

using kltest::Hex;

// UTF-8 (as given to qpdf) to the ANSI code page, as the document object hands passwords over.
std::string ToANSI(const std::string& utf8) {
  // WideCharToMultiByte treats a source length of 0 as an error, so the empty password has to
  // return before the call.
  if (utf8.empty()) return utf8;
  const std::u16string wide = kltest::Utf16(utf8);
  // The buffer holds one byte for each UTF-16 unit, which fits a single-byte code page.
  // "p\xC3\xA4sswort" is 9 bytes of UTF-8 but 8 units, and gives 8 ANSI bytes. The final resize
  // keeps just the count the call reports.
  const int units = static_cast<int>(wide.size());
  std::string ansi(units, '\0');
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, ansi.data(), units, nullptr, nullptr);
  ansi.resize(bytes);
  return ansi;
}

// Goes through the handler's byte constructor. The tests that must get past the ANSI code page
// build CPDFSecHandStd from UTF-16 themselves.
std::unique_ptr<CPDFSecHandStd> MakeHandler(const std::string& ansi) {
  return std::make_unique<CPDFSecHandStd>(reinterpret_cast<const uint8_t*>(ansi.data()),
                                          static_cast<int32_t>(ansi.size()));
}

// Reads one object from the front of the text with no decryption context, so strings come out as
// written. Callers pass temporaries and text that runs on after the object, so `out` is used after
// both the text and the reader are gone.
void ParseText(const std::string& text, CPDFObj* out) {
  CKLBufReader r;
  r.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  out->Parse(&r, nullptr);
}

// An encrypted file made by qpdf, read with the help of qpdf's cross-reference listing.
struct EncryptedFile {
  std::string path;
  Bytes bytes;
  std::map<int32_t, std::pair<int32_t, int64_t>> xref;  // number -> {generation, offset}
  CPDFObj trailer;
  CPDFObj encrypt;
  int32_t encryptNum = 0;
  // The first element of the trailer's ID array, handed to Open with the Encrypt dictionary. It
  // stays empty when the file has no ID.
  CKLBytes firstId;
  // Where the file's last cross-reference table begins; the incremental update chains to it
  // through Prev.
  int64_t startxref = 0;

  // Takes object offsets from qpdf and reads the trailer and the Encrypt dictionary from the bytes
  // itself. The password serves the qpdf listing alone, as nothing is decrypted here. Call it once
  // per object, because xref is added to and not cleared. False means the file does not have the
  // layout these tests need, so callers assert on it.
  bool Load(const std::string& file, const std::string& password) {
    path = file;
    auto data = kltest::ReadFile(path);
    if (!data) return false;
    bytes = *data;
    const kltest::ToolResult listing =
        kltest::RunTool({"qpdf", "--show-xref", "--password=" + password, path});
    if (listing.exitCode != 0) return false;
    size_t at = 0;
    while (at < listing.out.size()) {
      size_t end = listing.out.find('\n', at);
      // The last line may lack a newline; it then ends with the output.
      if (end == std::string::npos) end = listing.out.size();
      int num, gen;
      long long offset;
      // A line such as "4/0: uncompressed; offset = 512" converts all three numbers and becomes
      // xref[4] = {0, 512}. Entries for objects inside object streams do not match the pattern and
      // are left out, as they have no file offset of their own to parse at.
      if (std::sscanf(listing.out.substr(at, end - at).c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen,
                      &offset) == 3)
        xref[num] = {gen, offset};
      at = end + 1;
    }
    const std::string text(bytes.begin(), bytes.end());
    // The last occurrence is wanted, since a later trailer supersedes earlier ones. A file that
    // has a cross-reference stream and no trailer keyword fails here.
    const size_t t = text.rfind("trailer");
    const size_t sx = text.rfind("startxref");
    if (t == std::string::npos || sx == std::string::npos) return false;
    // 9 is the length of "startxref"; atoll skips the line break that follows it.
    startxref = std::atoll(text.c_str() + sx + 9);
    ParseText(text.substr(t + 7), &trailer);
    if (trailer.tag != PDFOBJ_DICT) return false;
    const CPDFObj* ref = trailer.dict->Find("Encrypt");
    // Encrypt must be an indirect reference, because its object number is needed later to keep
    // that object out of the decryption loop.
    if (!ref || ref->tag != PDFOBJ_REF) return false;
    encryptNum = ref->ref.num;
    // No handler is passed: the strings of the Encrypt dictionary are stored in the clear, as the
    // key is derived from them.
    Parse(encryptNum, nullptr, &encrypt);
    const CPDFObj* id = trailer.dict->Find("ID");
    if (id && id->tag == PDFOBJ_ARRAY && id->array->count > 0 && id->array->items[0].tag == PDFOBJ_STRING)
      firstId.Copy(&id->array->items[0].str);
    return encrypt.tag == PDFOBJ_DICT;
  }

  // Object `num` parsed at its offset, its strings decrypted with `handler` when given.
  void Parse(int32_t num, CPDFSecHand* handler, CPDFObj* out) {
    // at() throws for a number the listing did not give, so only objects found by Load can be
    // parsed.
    const auto& [gen, offset] = xref.at(num);
    // The stream spans the whole file, so the data offset recorded for a parsed stream object is a
    // file offset. StreamData depends on that when it slices `bytes`.
    CKLStreamMemFix source(bytes.data(), static_cast<int32_t>(bytes.size()));
    source.Seek(&source, CKLStream::kSeekSet, offset);
    CKLBufReader r;
    r.InitStream(&source);
    // Number and generation travel with the handler because RC4 and AESV2 derive a separate key
    // for each object from them; a wrong pair would yield garbage.
    const CPDFDecryptCtx ctx{num, gen, handler};
    out->Parse(&r, handler ? &ctx : nullptr);
    if (out->tag == PDFOBJ_STREAM) out->stream->source = nullptr;  // the memory stream is gone
  }

  // The stream's raw bytes, decrypted as the stream reader will.
  Bytes StreamData(int32_t num, const CPDFStreamObj* stream, CPDFSecHand* handler) {
    Bytes raw(bytes.begin() + stream->dataOffset, bytes.begin() + stream->dataOffset + stream->rawLength);
    // The extra byte leaves room for the NUL that decryption puts after its result.
    Bytes out(handler->GetDecryptedSize(static_cast<uint32_t>(raw.size())) + 1);
    // Starting at -1 makes a decryption that reports no length, or a negative one, come back as
    // empty data.
    int32_t n = -1;
    handler->Decrypt(num, xref.at(num).first, raw.data(), static_cast<int32_t>(raw.size()), out.data(), &n);
    out.resize(n > 0 ? n : 0);
    return out;
  }
};

// What qpdf shows of object `num`: the value, or the dictionary of a stream.
void QpdfObject(const std::string& path, const std::string& password, int32_t num, CPDFObj* out) {
  std::string text =
      kltest::RunTool({"qpdf", "--show-object=" + std::to_string(num), "--password=" + password, path}).out;
  const std::string streamPrefix = "Object is stream.  Dictionary:";
  // For a stream the rest of the output is its dictionary, so the caller gets PDFOBJ_DICT where
  // our parser gives PDFOBJ_STREAM. Any other object is parsed from the whole output.
  if (text.compare(0, streamPrefix.size(), streamPrefix) == 0) text = text.substr(streamPrefix.size());
  ParseText(text, out);
}

// The raw data is decrypted, but the stream's own filters are not undone, which is the same stage
// that StreamData returns.
Bytes QpdfStreamData(const std::string& path, const std::string& password, int32_t num) {
  const std::string out = kltest::RunTool({"qpdf", "--show-object=" + std::to_string(num), "--raw-stream-data",
                                           "--password=" + password, path})
                              .out;
  return Bytes(out.begin(), out.end());
}

struct QpdfKeyInfo {
  std::string key;  // hex; empty when qpdf refused the password
  bool owner = false;
};

// Asks qpdf for both the file key and the kind of password in one run, reading them from its
// printed report.
QpdfKeyInfo QpdfKeyOf(const std::string& path, const std::string& password) {
  const kltest::ToolResult shown = kltest::RunPeer(
      {"qpdf", "--show-encryption", "--show-encryption-key", "--password=" + password, path}, 10);
  const std::string& out = shown.out;
  QpdfKeyInfo info;
  const std::string label = "Encryption key = ";
  const size_t at = out.find(label);
  // Without the label there is no key to compare; the empty key is how callers learn that the
  // password was refused or that qpdf gave no answer.
  if (at == std::string::npos) return info;
  // Takes what lies between the label and the end of its line. With the label at 100, its 17
  // characters and a newline at 149, the count is 149 - 100 - 17 = 32 hex digits, a 128-bit key.
  info.key = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
  info.owner = out.find("Supplied password is owner password") != std::string::npos;
  return info;
}

std::string QpdfKey(const std::string& path, const std::string& password) { return QpdfKeyOf(path, password).key; }

// The catalog's Metadata reference when the file leaves metadata in the clear.
void SetPlainObject(EncryptedFile& file, CPDFSecHandStd* handler) {
  // Must run after a successful Open, which reads the flag from the Encrypt dictionary, and before
  // any object is decrypted. With metadata in the clear, decrypting that stream would garble bytes
  // that were never encrypted.
  if (handler->encryptMetadata) return;
  CPDFObj root;
  file.Parse(file.trailer.dict->Find("Root")->ref.num, handler, &root);
  const CPDFObj* metadata = root.dict->Find("Metadata");
  // A failed ASSERT leaves this helper alone; the calling test records the failure but carries on.
  ASSERT_TRUE(metadata && metadata->tag == PDFOBJ_REF);
  // The handler passes this object's bytes through unchanged, whatever its generation.
  handler->plainObjNum = metadata->ref.num;
}

// Declared ahead so that PrintTo can be too. GoogleTest picks that overload to show a parameter by
// name; otherwise it would dump the bytes of the struct.
struct Case;
void PrintTo(const Case& c, std::ostream* os);

// One way of running qpdf and what the handler must make of the result. The passwords are UTF-8,
// as qpdf receives them, and `method` is expected for strings and streams alike.
struct Case {
  const char* name;
  std::vector<std::string> options;  // after "--encrypt user owner"
  std::string user;
  std::string owner;
  int32_t revision;
  CPDFCryptMethod method;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case encrypts the same plain file with its own options, and the tests then work on the
// loaded result. When qpdf is absent, the skip in SetUp keeps the test bodies from running.
class QpdfEncrypted : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // Kept for the life of the process, so cases that share a process repair the source once.
    static std::string plain;
    if (plain.empty()) {
      const std::string dir = kltest::TempDir();
      ASSERT_TRUE(kltest::WriteFile(dir + "/source.pdf", std::string(kSource)));
      plain = dir + "/plain.pdf";
      // Exit code 3: written with warnings about the table it rebuilt.
      const int code = kltest::RunTool({"qpdf", dir + "/source.pdf", plain}).exitCode;
      ASSERT_TRUE(code == 0 || code == 3);
    }
    const Case& c = GetParam();
    path_ = kltest::TempDir() + "/" + c.name + ".pdf";
    // Recent qpdf releases refuse to write RC4 files without --allow-weak-crypto. For r4_aes the
    // full command is: qpdf --allow-weak-crypto --encrypt usr own 128 --use-aes=y -- plain.pdf
    // r4_aes.pdf. The "--" closes the encryption options.
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", c.user, c.owner};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", plain, path_});
    // Only 0 will do here: the table was already rebuilt in plain.pdf, so a warning would point to
    // the encryption step.
    ASSERT_EQ(kltest::RunTool(argv).exitCode, 0);
    ASSERT_TRUE(file_.Load(path_, c.user));
  }

  std::string path_;
  EncryptedFile file_;
};

TEST_P(QpdfEncrypted, OpensWithUserAndOwnerPasswordAndRefusesOthers) {
  const Case& c = GetParam();
  const std::string key = QpdfKey(path_, c.user);
  ASSERT_FALSE(key.empty());
  // A file has one key, and both passwords must lead to it; the single value then serves both
  // blocks below.
  ASSERT_EQ(key, QpdfKey(path_, c.owner));
  int32_t p = 0;
  {
    auto handler = MakeHandler(ToANSI(c.user));
    ASSERT_EQ(handler->Open(&file_.firstId, file_.encrypt.dict), 1);
    EXPECT_EQ(handler->R, c.revision);
    EXPECT_EQ(handler->cryptMethod, c.method);
    EXPECT_EQ(handler->stringMethod, c.method);
    EXPECT_EQ(handler->ownerAccess, 0);
    EXPECT_EQ(Hex(handler->fileKey.data, handler->fileKey.length), key);
    EXPECT_EQ(handler->password.length, 0) << "the password is wiped once Open has decided";
    p = handler->P;
    EXPECT_EQ(handler->GetPermissions(), p);
  }
  {
    auto handler = MakeHandler(ToANSI(c.owner));
    ASSERT_EQ(handler->Open(&file_.firstId, file_.encrypt.dict), 1);
    EXPECT_EQ(handler->ownerAccess, 1);
    EXPECT_EQ(handler->P, p);
    // Owner access answers with every bit set, although the handler still records the same P as
    // under the user password.
    EXPECT_EQ(handler->GetPermissions(), -1);
    EXPECT_EQ(Hex(handler->fileKey.data, handler->fileKey.length), key);
  }
  // Covers an unrelated password, a near miss that only adds a character, and no password at all.
  for (const std::string& wrong : {std::string("wrong"), c.user + "x", std::string("")}) {
    // In the cases with an empty user password, "" is the right one and must not be expected to
    // fail.
    if (wrong == c.user) continue;
    auto handler = MakeHandler(ToANSI(wrong));
    EXPECT_EQ(handler->Open(&file_.firstId, file_.encrypt.dict), 0) << wrong;
    EXPECT_EQ(handler->fileKey.length, 0);
  }
}

TEST_P(QpdfEncrypted, DecryptsEveryStringAndStreamAsQpdfDoes) {
  const Case& c = GetParam();
  auto handler = MakeHandler(ToANSI(c.user));
  ASSERT_EQ(handler->Open(&file_.firstId, file_.encrypt.dict), 1);
  SetPlainObject(file_, handler.get());
  int streams = 0;
  for (const auto& [num, entry] : file_.xref) {
    // The strings of the Encrypt dictionary are not encrypted, so running them through the handler
    // would damage them and the comparison would fail.
    if (num == file_.encryptNum) continue;
    CPDFObj ours, theirs;
    file_.Parse(num, handler.get(), &ours);
    QpdfObject(path_, c.user, num, &theirs);
    if (ours.tag == PDFOBJ_STREAM) {
      ++streams;
      ASSERT_EQ(theirs.tag, PDFOBJ_DICT) << num;
      // The dictionary and the data are checked separately: the first shows that strings inside a
      // stream's dictionary are decrypted, the second that the stream's bytes are.
      EXPECT_EQ(ours.stream->dict.Compare(theirs.dict), 0) << "object " << num;
      EXPECT_EQ(file_.StreamData(num, ours.stream, handler.get()), QpdfStreamData(path_, c.user, num))
          << "stream " << num;
    } else {
      EXPECT_EQ(ours.Compare(&theirs), 0) << "object " << num;
    }
  }
  // The page content and the metadata of kSource. The count keeps the test from passing when the
  // listing has missed the streams.
  EXPECT_EQ(streams, 2);
}

// An incremental update written with our encryptor, a dictionary of strings and a stream, which
// qpdf must read back in the clear.
TEST_P(QpdfEncrypted, QpdfReadsWhatOurEncryptorWrites) {
  const Case& c = GetParam();
  auto handler = MakeHandler(ToANSI(c.user));
  ASSERT_EQ(handler->Open(&file_.firstId, file_.encrypt.dict), 1);
  // CreateEncrypt hands over ownership, and gives null when the handler has no file key.
  std::unique_ptr<CPDFEncrypt> encryptor(handler->CreateEncrypt());
  ASSERT_TRUE(encryptor);
  handler.reset();  // the encryptor holds its own copies

  CPDFDict changed;
  changed.SetName("Type", "Annot");
  changed.SetString("Contents", "Changed by us: \xE9t\xE9", 17);
  changed.SetString("NM", "", 0);
  // The empty string and this one are edge cases for AES, which stores an IV and always pads: 0
  // bytes become (0 + 32) & ~15 = 32, and 16 become 48, a full block of padding included.
  changed.SetString("T", "0123456789abcdef", 16);
  CPDFObj changedValue;
  changedValue.SetDict(&changed);

  std::string payload = "BT (written through the encryptor) Tj ET";
  CKLStreamMemFix payloadSource(payload.data(), static_cast<int32_t>(payload.size()));
  CPDFStreamObj record;
  // This is the plain length, 40 bytes. Under AES the stored data takes (40 + 32) & ~15 = 64
  // bytes, so the Length that reaches the file has to differ for qpdf to read the stream.
  record.dict.SetInt("Length", static_cast<int32_t>(payload.size()));
  // The record only points at the payload stream, which must stay alive until the object is
  // written; dataOffset counts from the start of that stream, not of the output file.
  record.source = &payloadSource;
  record.dataOffset = 0;
  record.rawLength = static_cast<int32_t>(payload.size());
  CPDFObj streamValue;
  streamValue.SetStream(&record);

  // Size is one above the highest object number, so it is the first free one. With Size 10 the
  // update adds objects 10 and 11 and sets Size to 12; no existing object is replaced.
  const int32_t annotNum = file_.trailer.dict->Find("Size")->Int32();
  const int32_t newNum = annotNum + 1;
  CKLStreamMem out;
  // The original goes first and unaltered, because its own cross-reference table and the Prev link
  // hold absolute offsets into it.
  out.Write(&out, file_.bytes.data(), static_cast<uint32_t>(file_.bytes.size()));
  const int64_t annotAt = out.Tell(&out);
  // The number and generation given here enter the object's key, so they must agree with the table
  // entry written below; otherwise qpdf would derive another key.
  CPDFWriteCtx annotCtx{annotNum, 0, 1, encryptor.get()};
  ASSERT_TRUE(changedValue.Write(&out, &annotCtx));
  const int64_t streamAt = out.Tell(&out);
  CPDFWriteCtx streamCtx{newNum, 0, 1, encryptor.get()};
  ASSERT_TRUE(streamValue.Write(&out, &streamCtx));
  const int64_t xrefAt = out.Tell(&out);
  char table[256];
  // A classic table entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a space
  // and the newline. The space before the newline is part of that width. The subsection header
  // covers two consecutive numbers, so newNum must directly follow annotNum.
  std::snprintf(table, sizeof table, "xref\n%d 2\n%010lld 00000 n \n%010lld 00000 n \ntrailer\n", annotNum,
                static_cast<long long>(annotAt), static_cast<long long>(streamAt));
  out.Write(&out, table, static_cast<uint32_t>(std::strlen(table)));
  CPDFDict trailer;
  // Copying keeps Root, Encrypt and ID. Without the last two, a reader of the update could not
  // derive the file key.
  trailer.CopyFrom(file_.trailer.dict);
  trailer.SetInt("Size", newNum + 1);
  // Links to the previous table, through which the older objects are still found.
  trailer.SetInt("Prev", static_cast<int32_t>(file_.startxref));
  // Written without an encryption context, as strings in the trailer, the ID among them, stay in
  // the clear.
  ASSERT_TRUE(trailer.Write(&out, nullptr));
  std::snprintf(table, sizeof table, "\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(xrefAt));
  out.Write(&out, table, static_cast<uint32_t>(std::strlen(table)));
  const std::string updated = path_ + ".updated.pdf";
  ASSERT_TRUE(kltest::WriteFile(updated, Bytes(out.data, out.data + out.size)));

  // The check covers the structure of the whole updated file; the comparisons below then cover the
  // decrypted contents.
  const kltest::ToolResult check = kltest::RunTool({"qpdf", "--check", "--password=" + c.user, updated});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  CPDFObj theirs;
  QpdfObject(updated, c.user, annotNum, &theirs);
  EXPECT_EQ(theirs.Compare(&changedValue), 0);
  const Bytes data = QpdfStreamData(updated, c.user, newNum);
  EXPECT_EQ(std::string(data.begin(), data.end()), payload);
}

// Non-ASCII passwords are spelled as UTF-8 bytes. Since the fixture's tests pass them through
// ToANSI, each character must exist in the ANSI code page, the euro sign of r6_non_ascii included.
const Case kCases[] = {
    {"r2_rc4_40", {"40"}, "usr", "own", 2, CRYPT_RC4},
    {"r3_rc4_128", {"128", "--use-aes=n"}, "usr", "own", 3, CRYPT_RC4},
    {"r3_latin_password", {"128", "--use-aes=n"}, "p\xC3\xA4sswort", "\xC3\xB6wner", 3, CRYPT_RC4},
    {"r4_rc4", {"128", "--use-aes=n", "--force-V4"}, "usr", "own", 4, CRYPT_RC4},
    {"r4_aes", {"128", "--use-aes=y"}, "usr", "own", 4, CRYPT_AESV2},
    {"r4_aes_empty_user", {"128", "--use-aes=y"}, "", "own", 4, CRYPT_AESV2},
    {"r4_aes_cleartext_metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, "usr", "own", 4, CRYPT_AESV2},
    {"r5", {"256", "--force-R5"}, "usr", "own", 5, CRYPT_AESV3},
    {"r6", {"256"}, "usr", "own", 6, CRYPT_AESV3},
    {"r6_empty_user", {"256"}, "", "own", 6, CRYPT_AESV3},
    {"r6_non_ascii", {"256"}, "p\xC3\xA4sswort \xE2\x82\xAC", "\xC3\xB6wner", 6, CRYPT_AESV3},
    {"r6_cleartext_metadata", {"256", "--cleartext-metadata"}, "usr", "own", 6, CRYPT_AESV3},
};

// The case name becomes the last part of the test name, so it must be unique and made of letters,
// digits and underscores; it also names the encrypted file.
INSTANTIATE_TEST_SUITE_P(Revisions, QpdfEncrypted, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A password outside the ANSI code page reaches revision 6 only through the UTF-16 form.
TEST(QpdfEncryptedUnicode, CyrillicPasswordOpensThroughUTF16) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const std::string dir = kltest::TempDir();
  ASSERT_TRUE(kltest::WriteFile(dir + "/source.pdf", std::string(kSource)));
  const std::string user = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";  // "пароль"
  const std::string path = dir + "/cyrillic.pdf";
  // Encrypts the source directly, without the repaired intermediate, so the warning about the
  // rebuilt table turns up in this run and exit code 3 is accepted.
  const int code = kltest::RunTool({"qpdf", "--encrypt", user, "own", "256", "--", dir + "/source.pdf", path}).exitCode;
  ASSERT_TRUE(code == 0 || code == 3);
  EncryptedFile file;
  ASSERT_TRUE(file.Load(path, user));
  const std::u16string wide = kltest::Utf16(user);
  // Handing over UTF-16 avoids the code page, which has no room for these letters.
  CPDFSecHandStd handler(wide.data(), static_cast<int32_t>(wide.size()));
  ASSERT_EQ(handler.Open(&file.firstId, file.encrypt.dict), 1);
  EXPECT_EQ(handler.ownerAccess, 0);
  EXPECT_EQ(Hex(handler.fileKey.data, handler.fileKey.length), QpdfKey(path, user));
  // Its ANSI bytes are all '?': that password is wrong.
  auto ansi = MakeHandler(ToANSI(user));
  EXPECT_EQ(ansi->Open(&file.firstId, file.encrypt.dict), 0);
}

// Joins the words with single spaces, so that line ends, form feeds and layout spacing do not
// count: "Secret text\n\n\f" becomes "Secret text".
std::string Words(const std::string& text) {
  std::istringstream in(text);
  std::string words;
  for (std::string w; in >> w;) words += (words.empty() ? "" : " ") + w;
  return words;
}

// Files qpdf encrypts with the empty user password, their Encrypt dictionary then changed in
// place as other writers leave it: revision 6 without Perms or with 15 bytes of it, and revision 4
// crypt filters whose 128-bit key the dictionary's Length calls 40 bits. pdftotext and mutool read
// each (qpdf all but the first); we read the text pdftotext reads. Each used to be refused, as an
// unknown encryption (revision 6) or for its password (revision 4).
TEST(QpdfEncryptedEdited, TextReadsAsPdftotextReadsIt) {
  if (!kltest::HaveTool("qpdf") || !kltest::HaveTool("pdftotext")) GTEST_SKIP() << "no qpdf or pdftotext";
  const std::string dir = kltest::TempDir();
  const std::string source = dir + "/text-source.pdf";
  ASSERT_TRUE(kltest::WriteFile(
      source, kltest::ContentPagePdf(300, 200, "BT /F1 24 Tf 20 100 Td (Secret text) Tj ET", "/Font << /F1 5 0 R >>",
                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
  // "/Perms <" is 8 characters, followed by 32 hex digits and ">". Blanking 8 + 32 + 1 = 41 bytes
  // removes the entry; keeping 8 + 30 leaves 15 bytes of it, and ">  " covers the last two digits
  // and the old bracket. In the other rows 18 characters lead up to "128". Starting the match at
  // "/Standard" picks the dictionary's own Length, not that of the crypt filter.
  const struct {
    const char* name;
    std::vector<std::string> options;  // after "--encrypt '' own"
    std::string at;                    // the edit starts `kept` bytes after this
    size_t kept;
    std::string replacement;           // of as many bytes
  } cases[] = {
      {"r6-without-perms", {"256"}, "/Perms <", 0, std::string(41, ' ')},
      {"r6-perms-15-bytes", {"256"}, "/Perms <", 38, ">  "},
      {"r4-aesv2-length-40", {"128", "--use-aes=y"}, "/Standard /Length 128", 18, "40 "},
      {"r4-rc4-filter-length-40", {"128", "--use-aes=n", "--force-V4"}, "/Standard /Length 128", 18, "40 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".pdf";
    // The static options fix the file ID and the AES IVs, which qpdf would otherwise vary from run
    // to run.
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--static-id", "--static-aes-iv",
                                     "--encrypt", "", "own"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {"--", source, path});
    ASSERT_EQ(kltest::RunTool(argv).exitCode, 0);
    const auto bytes = kltest::ReadFile(path);
    ASSERT_TRUE(bytes);
    std::string text(bytes->begin(), bytes->end());
    const size_t at = text.find(c.at);
    // The edits rely on how qpdf lays out the dictionary; if that differs, the test stops here and
    // does not go on with an unedited file.
    ASSERT_NE(at, std::string::npos);
    // Overwrites as many bytes as it inserts, so every offset in the cross-reference table stays
    // valid.
    text.replace(at + c.kept, c.replacement.size(), c.replacement);
    ASSERT_TRUE(kltest::WriteFile(path, text));
    const kltest::ToolResult theirs = kltest::RunPeer({"pdftotext", path, "-"});
    ASSERT_EQ(theirs.exitCode, 0);
    // Makes sure that the edited file is still readable to a peer before our own reading is
    // judged.
    ASSERT_EQ(Words(theirs.out), "Secret text");
    EXPECT_EQ(Words(kltest::FirstPageText(std::vector<uint8_t>(text.begin(), text.end()))), "Secret text");
  }
}

// The encrypted files of the corpus (Acrobat, qpdf and others made them): with every password
// that qpdf accepts, we accept it too, as the same kind of password, with the same file key.
TEST(CorpusEncrypted, OpensWithThePasswordsQpdfAccepts) {
  if (kltest::CorpusFiles().empty()) GTEST_SKIP() << "no corpus";
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const std::vector<std::string> common = {
      "", "user", "owner", "view", "master", "test", "abc", "Hello", "ELXRTQWS", "asdfqwer", "quack",
      "attachment", "user1", "user3", "owner4", "\xC3\xA6\xC3\xB8\xC3\xA5", "p\xC3\xA4ssw\xC3\xB6rt",
      "asdf asdf asdf asdf asdf asdf qwer",
      "qwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnmqwertyuiopasdfghjklzxcvbnmq"
      "wertyuiopasdfghjklzxcvbnm"};
  int files = 0, opened = 0;
  for (const std::string& path : kltest::CorpusFiles()) {
    auto data = kltest::ReadFile(path);
    // A cheap search of the raw bytes, which saves running qpdf on files that never mention an
    // Encrypt entry.
    if (!data || std::string(data->begin(), data->end()).find("/Encrypt") == std::string::npos) continue;
    ++files;
    std::vector<std::string> passwords = common;
    for (const char* tag : {"U=", "O="}) {
      const size_t at = path.find(tag);
      // Some file names carry their passwords. From "x,U=abc,O=def.pdf" the text after "U=" up to
      // the comma gives "abc", and that after "O=" up to the dot gives "def". One already in the
      // common list is simply compared twice.
      if (at != std::string::npos) passwords.push_back(path.substr(at + 2, path.find_first_of(",.", at) - at - 2));
    }
    for (const std::string& password : passwords) {
      const QpdfKeyInfo qpdf = QpdfKeyOf(path, password);
      if (qpdf.key.empty()) continue;  // not a password of this file, or no oracle
      CPDFObj trailer, encrypt;
      // The trailer comes from qpdf and not from the file's bytes, so files with cross-reference
      // streams are covered, which EncryptedFile::Load does not handle.
      ParseText(kltest::RunTool({"qpdf", "--show-object=trailer", "--password=" + password, path}, 10).out, &trailer);
      if (trailer.tag != PDFOBJ_DICT) continue;
      const CPDFObj* ref = trailer.dict->Find("Encrypt");
      if (!ref || ref->tag != PDFOBJ_REF) continue;
      QpdfObject(path, password, ref->ref.num, &encrypt);
      if (encrypt.tag != PDFOBJ_DICT) continue;
      // The open resolves indirect crypt filters before the handler sees them.
      if (const CPDFObj* cf = encrypt.dict->Find("CF"); cf && cf->tag == PDFOBJ_REF) {
        CPDFObj filters;
        QpdfObject(path, password, cf->ref.num, &filters);
        encrypt.dict->SetValue("CF", &filters);
      }
      if (CPDFObj* cf = encrypt.dict->Find("CF"); cf && cf->tag == PDFOBJ_DICT) {
        for (int32_t i = 0; i < cf->dict->count; ++i) {
          CPDFObj* filter = cf->dict->ValueAt(i);
          if (filter->tag != PDFOBJ_REF) continue;
          CPDFObj resolved;
          QpdfObject(path, password, filter->ref.num, &resolved);
          // The name is copied out first, because SetValue then changes the dictionary it came
          // from.
          const std::string key = cf->dict->KeyAt(i);
          cf->dict->SetValue(key.c_str(), &resolved);
        }
      }
      CKLBytes firstId;
      const CPDFObj* id = trailer.dict->Find("ID");
      if (id && id->tag == PDFOBJ_ARRAY && id->array->count > 0 && id->array->items[0].tag == PDFOBJ_STRING)
        firstId.Copy(&id->array->items[0].str);
      const std::u16string wide = kltest::Utf16(password);
      // Built from UTF-16, so passwords outside the ANSI code page can be tried as well.
      CPDFSecHandStd handler(wide.data(), static_cast<int32_t>(wide.size()));
      // A refusal ends the whole corpus run at the first such file, while a differing key or kind
      // of password is recorded and the loop goes on.
      ASSERT_EQ(handler.Open(&firstId, encrypt.dict), 1) << path << " password '" << password << "'";
      EXPECT_EQ(Hex(handler.fileKey.data, handler.fileKey.length), qpdf.key) << path << " '" << password << "'";
      EXPECT_EQ(handler.ownerAccess, qpdf.owner) << path << " '" << password << "'";
      ++opened;
    }
  }
  // With this check and the next, a corpus without encrypted files, or one where no password
  // matched, fails instead of passing with nothing compared.
  EXPECT_GT(files, 0);
  EXPECT_GT(opened, 0);
  std::printf("%d encrypted corpus files, %d openings compared\n", files, opened);
}

}  // namespace
