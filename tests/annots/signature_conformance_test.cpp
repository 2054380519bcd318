// Signature records against real signatures: one made by openssl over the ByteRange of a small
// PDF at test time (a throwaway self-signed certificate), its damaged forms and CMS objects of
// other kinds, and the signed files of the corpus, with openssl and pdfsig as the oracles.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annots/signature.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/peer_cache.h"
#include "tests/support/regex_match.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

constexpr size_t kContentsRoom = 8192;  // bytes the Contents placeholder holds

Bytes BytesOf(const CKLBytes& b) { return b.data ? Bytes(b.data, b.data + b.length) : Bytes(); }
std::string TextOf(const CKLBytes& b) { return b.data ? std::string(b.AsText(), static_cast<size_t>(b.length)) : ""; }

Pairs PairsOf(const CPDFSignature& sig) {
  Pairs out;
  for (const CPDFSigRange& r : sig.byteRanges) out.emplace_back(r.offset, r.length);
  return out;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return !needle.empty() && std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The common name of a DER certificate as UTF-8; empty when it has none.
std::string CommonName(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  std::string out;
  if (cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    const int n = at >= 0 ? ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at))) : -1;
    if (n > 0) out.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    X509_free(cert);
  }
  return out;
}

// The signature dictionary object `num` of the document, loaded into `sig` with its store.
bool LoadObject(CPDFParser& store, int32_t num, CPDFSignature& sig, CPDFObj& dict) {
  store.FetchObject(dict, CPDFRef{num, 0});
  return dict.tag == PDFOBJ_DICT && sig.Load(&store, dict.dict) == 1;
}

class SignatureConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kltest::HaveTool("openssl")) return;
    dir_ = new std::string(kltest::TempDir());
    // Two certificates with the same subject and issuer told apart by serial number only, so
    // that finding the signer needs both.
    for (const char* who : {"signer", "other"}) {
      const std::string serial = who == std::string("signer") ? "0x4B454C564F3031" : "0x4B454C564F3032";
      if (!Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                    "/O=Kelvo Tests/CN=Kelvo Test Signer", "-set_serial", serial, "-keyout",
                    Path(std::string(who) + ".key"), "-out", Path(std::string(who) + ".pem")}) ||
          !Openssl({"x509", "-in", Path(std::string(who) + ".pem"), "-outform", "DER", "-out",
                    Path(std::string(who) + ".der")}))
        return;
    }
    signed_ = new SignedPdf(MakeSignedPdf());
  }
  static void TearDownTestSuite() {
    delete signed_;
    delete dir_;
    signed_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!signed_ || signed_->der.empty()) GTEST_SKIP() << "openssl could not make the signed fixture";
  }

  struct SignedPdf {
    std::string pdf;  // the signed file; object 5 is its signature dictionary
    Bytes der;        // the signature openssl made over the byte ranges
    Pairs ranges;
    CPDFObj dict;     // object 5 as the store reads it
  };

  static std::string Path(const std::string& name) { return *dir_ + "/" + name; }
  static bool Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return kltest::RunTool(args).exitCode == 0;
  }
  static Bytes Read(const std::string& name) { return kltest::ReadFile(Path(name)).value_or(Bytes()); }

  // A one-page file with a signature field whose dictionary reserves kContentsRoom bytes of
  // Contents; the byte ranges around them are filled in, signed with `openssl cms -sign`, and the
  // signature written into the room.
  static SignedPdf MakeSignedPdf() {
    SignedPdf out;
    const std::string placeholder = "/ByteRange [0000000000 0000000000 0000000000 0000000000]";
    out.pdf = kltest::MakePdf(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
         "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /F 132 /P 3 0 R /V 5 0 R >>",
         "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + placeholder +
             " /Contents <" + std::string(2 * kContentsRoom, '0') +
             "> /Name (Kelvo Tester) /Reason (Testing) /Location (Lab) /ContactInfo (tests@kelvo.invalid)"
             " /M (D:20261214093000Z) >>"});
    const size_t open = out.pdf.find("/Contents <") + 10;
    const size_t close = out.pdf.find('>', open) + 1;
    const int32_t tail = static_cast<int32_t>(out.pdf.size() - close);
    out.ranges = {{0, static_cast<int32_t>(open)}, {static_cast<int32_t>(close), tail}};
    char filled[80];
    std::snprintf(filled, sizeof filled, "/ByteRange [0000000000 %010zu %010zu %010d]", open, close, tail);
    out.pdf.replace(out.pdf.find(placeholder), placeholder.size(), filled);
    kltest::WriteFile(Path("covered"), out.pdf.substr(0, open) + out.pdf.substr(close));
    if (!Openssl({"cms", "-sign", "-binary", "-outform", "DER", "-in", Path("covered"), "-signer",
                  Path("signer.pem"), "-inkey", Path("signer.key"), "-certfile", Path("other.pem"),
                  "-out", Path("signature.der")}))
      return out;
    out.der = Read("signature.der");
    if (out.der.empty() || out.der.size() > kContentsRoom) return SignedPdf{};
    const std::string hex = kltest::Hex(out.der.data(), out.der.size());
    out.pdf.replace(open + 1, hex.size(), hex);
    kltest::WriteFile(Path("signed.pdf"), out.pdf);
    kltest::OpenedDoc opened(Bytes(out.pdf.begin(), out.pdf.end()));
    opened.doc.store.FetchObject(out.dict, CPDFRef{5, 0});
    if (out.dict.tag != PDFOBJ_DICT) return SignedPdf{};
    return out;
  }

  // The record of the fixture's signature dictionary with Contents replaced by `contents`
  // (references are not followed: the dictionary is direct).
  static void LoadWithContents(const Bytes& contents, CPDFSignature& sig) {
    CPDFObj dict;
    dict.Assign(&signed_->dict);
    dict.dict->SetString("Contents", contents.data(), static_cast<int32_t>(contents.size()));
    sig.Load(nullptr, dict.dict);
  }
  // Contents as a signer writes it: the object, then zeros to the end of the room.
  static Bytes Padded(Bytes der) {
    der.resize(std::max(der.size(), kContentsRoom), 0);
    return der;
  }
  // The strings and pairs of the fixture, which no Contents may lose.
  static void ExpectStringsAndPairs(const CPDFSignature& sig) {
    EXPECT_EQ(TextOf(sig.name), "Kelvo Tester");
    EXPECT_EQ(TextOf(sig.reason), "Testing");
    EXPECT_EQ(TextOf(sig.location), "Lab");
    EXPECT_EQ(TextOf(sig.contactInfo), "tests@kelvo.invalid");
    EXPECT_EQ(TextOf(sig.signingTime), "D:20261214093000Z");
    EXPECT_EQ(PairsOf(sig), signed_->ranges);
  }

  static std::string* dir_;
  static SignedPdf* signed_;
};

std::string* SignatureConformance::dir_ = nullptr;
SignatureConformance::SignedPdf* SignatureConformance::signed_ = nullptr;

TEST_F(SignatureConformance, PeerAcceptsTheFixtureSignature) {
  if (!kltest::HaveTool("pdfsig")) GTEST_SKIP() << "no pdfsig";
  const kltest::ToolResult peer = kltest::RunTool({"pdfsig", "-nocert", Path("signed.pdf")});
  const auto& r = signed_->ranges;
  EXPECT_NE(peer.out.find("Signer Certificate Common Name: Kelvo Test Signer"), std::string::npos) << peer.out;
  EXPECT_NE(peer.out.find("Signed Ranges: [0 - " + std::to_string(r[0].second) + "], [" +
                          std::to_string(r[1].first) + " - " + std::to_string(r[1].first + r[1].second) + "]"),
            std::string::npos)
      << peer.out;
  EXPECT_NE(peer.out.find("Signature Validation: Signature is Valid."), std::string::npos) << peer.out;
}

TEST_F(SignatureConformance, RealSignatureGivesTheSignerCertificateOpensslReports) {
  kltest::OpenedDoc opened(Bytes(signed_->pdf.begin(), signed_->pdf.end()));
  ASSERT_TRUE(opened.IsOpen());
  CPDFSignature sig;
  CPDFObj dict;
  ASSERT_TRUE(LoadObject(opened.doc.store, 5, sig, dict));
  ExpectStringsAndPairs(sig);
  EXPECT_EQ(sig.CheckRanges(static_cast<int64_t>(signed_->pdf.size())), CPDFSignature::kRangesSound);
  EXPECT_EQ(BytesOf(sig.contents), Padded(signed_->der));
  ASSERT_NE(sig.PKCS7Part(), nullptr);
  ASSERT_NE(sig.PKCS7Part()->signer, nullptr);

  CKLBytes der, subject;
  sig.GetSignerDER(der);
  sig.GetSignerSubject(subject);
  EXPECT_EQ(BytesOf(der), Read("signer.der"));
  EXPECT_NE(BytesOf(der), Read("other.der"));
  // The certificate is one openssl lists in the object, and its subject the one openssl prints.
  ASSERT_TRUE(kltest::WriteFile(Path("record.der"), BytesOf(der)));
  const kltest::ToolResult pem = kltest::RunTool({"openssl", "x509", "-inform", "DER", "-in", Path("record.der")});
  const kltest::ToolResult listed = kltest::RunTool(
      {"openssl", "pkcs7", "-inform", "DER", "-in", Path("signature.der"), "-print_certs"});
  ASSERT_EQ(pem.exitCode, 0);
  EXPECT_NE(listed.out.find(pem.out), std::string::npos) << listed.out;
  const kltest::ToolResult name = kltest::RunTool(
      {"openssl", "x509", "-noout", "-subject", "-nameopt", "RFC2253", "-in", Path("signer.pem")});
  EXPECT_EQ("subject=" + TextOf(subject) + "\n", name.out);
}

TEST_F(SignatureConformance, SignerInfoNamingTheOtherSerialGivesTheOtherCertificate) {
  // The signer info's serial is the last "KELVO01" in the object (the certificate's comes first).
  const std::string mark = "KELVO01";
  const auto last = std::find_end(signed_->der.begin(), signed_->der.end(), mark.begin(), mark.end());
  ASSERT_NE(last, signed_->der.end());
  const size_t at = static_cast<size_t>(last - signed_->der.begin()) + mark.size() - 1;
  struct Case {
    uint8_t digit;
    const char* expected;  // the certificate file the record's signer must equal; null for no part
  };
  for (const Case& c : {Case{'2', "other.der"}, Case{'9', nullptr}}) {
    SCOPED_TRACE(c.digit);
    Bytes der = signed_->der;
    der[at] = c.digit;
    CPDFSignature sig;
    LoadWithContents(Padded(der), sig);
    ExpectStringsAndPairs(sig);
    if (!c.expected) {
      EXPECT_EQ(sig.PKCS7Part(), nullptr);
      continue;
    }
    ASSERT_NE(sig.PKCS7Part(), nullptr);
    CKLBytes cert;
    sig.GetSignerDER(cert);
    EXPECT_EQ(BytesOf(cert), Read(c.expected));
  }
}

// The part is decoded when first asked for; a record loaded again answers for its new Contents,
// whether a part was made before or not.
TEST_F(SignatureConformance, ARecordLoadedAgainAnswersForItsNewContents) {
  const Bytes cut(signed_->der.begin(), signed_->der.begin() + 40);
  CPDFSignature sig;
  LoadWithContents(Padded(signed_->der), sig);
  ASSERT_NE(sig.PKCS7Part(), nullptr);
  EXPECT_EQ(sig.PKCS7Part(), sig.PKCS7Part());  // decoded once
  LoadWithContents(cut, sig);
  EXPECT_EQ(sig.PKCS7Part(), nullptr);
  LoadWithContents(Padded(signed_->der), sig);
  CKLBytes cert;
  sig.GetSignerDER(cert);
  EXPECT_EQ(BytesOf(cert), Read("signer.der"));
}

TEST_F(SignatureConformance, DamagedSignatureEndsCleanlyWithoutAPart) {
  const Bytes& der = signed_->der;
  for (size_t length = 1; length < der.size(); ++length) {
    CPDFSignature sig;
    LoadWithContents(Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(length)), sig);
    EXPECT_EQ(sig.PKCS7Part(), nullptr) << "cut at " << length;
  }
  // The content type turned from signedData into data.
  const Bytes signedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
  Bytes retyped = der;
  const auto oid = std::search(retyped.begin(), retyped.end(), signedData.begin(), signedData.end());
  ASSERT_NE(oid, retyped.end());
  oid[8] = 0x01;
  Bytes outerTag = der;
  outerTag[0] ^= 0xFF;
  for (const Bytes& damaged : {Bytes(kContentsRoom, 0), retyped, outerTag}) {
    CPDFSignature sig;
    LoadWithContents(Padded(damaged), sig);
    EXPECT_EQ(sig.PKCS7Part(), nullptr);
    ExpectStringsAndPairs(sig);
  }
  // Any one byte flipped: the record still loads, and a part it keeps holds a certificate that
  // is there in the damaged object.
  int32_t kept = 0;
  for (size_t i = 0; i < der.size(); ++i) {
    Bytes flipped = der;
    flipped[i] ^= 0xFF;
    CPDFSignature sig;
    LoadWithContents(Padded(flipped), sig);
    EXPECT_EQ(PairsOf(sig), signed_->ranges);
    if (!sig.PKCS7Part()) continue;
    ++kept;
    CKLBytes cert;
    sig.GetSignerDER(cert);
    EXPECT_TRUE(Contains(flipped, BytesOf(cert))) << "flip at " << i;
  }
  // Flips in the signature value or the signed attributes change nothing the reader looks at.
  EXPECT_GT(kept, 0);
}

TEST_F(SignatureConformance, CmsObjectsOfOtherKindsGiveNoPart) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "openssl"; the object is written to <name>.der
    bool part;
  };
  const std::string in = Path("covered");
  const std::string signer = Path("signer.pem"), key = Path("signer.key");
  const Case cases[] = {
      {"data", {"cms", "-data_create", "-binary", "-in", in, "-outform", "DER"}, false},
      {"digest", {"cms", "-digest_create", "-binary", "-in", in, "-outform", "DER"}, false},
      {"enveloped", {"cms", "-encrypt", "-binary", "-in", in, "-outform", "DER", signer}, false},
      {"no-certificates", {"cms", "-sign", "-binary", "-nocerts", "-in", in, "-signer", signer, "-inkey", key, "-outform", "DER"}, false},
      {"no-signers", {"crl2pkcs7", "-nocrl", "-certfile", signer, "-outform", "DER"}, false},
      {"key-identifier", {"cms", "-sign", "-binary", "-keyid", "-in", in, "-signer", signer, "-inkey", key, "-outform", "DER"}, false},
      {"attached", {"cms", "-sign", "-binary", "-nodetach", "-in", in, "-signer", signer, "-inkey", key, "-outform", "DER"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-out", Path(std::string(c.name) + ".der")});
    ASSERT_TRUE(Openssl(args));
    const Bytes object = Read(std::string(c.name) + ".der");
    ASSERT_FALSE(object.empty());
    CPDFSignature sig;
    LoadWithContents(object.size() > kContentsRoom ? object : Padded(object), sig);
    ExpectStringsAndPairs(sig);
    EXPECT_EQ(sig.PKCS7Part() != nullptr, c.part);
    if (!sig.PKCS7Part()) continue;
    CKLBytes cert;
    sig.GetSignerDER(cert);
    EXPECT_EQ(BytesOf(cert), Read("signer.der"));
  }
}

// One signature as pdfsig lists it.
struct PeerSignature {
  std::string commonName;
  Pairs ranges;
  bool digestMatches;  // the ranges hash to the signed digest, so they surround Contents
};

std::vector<PeerSignature> PeerSignatures(const std::string& listing) {
  std::vector<PeerSignature> out;
  for (const kltest::RegexGroups& g : kltest::RegexFindAll(
           listing, "Signer Certificate Common Name: ([^\\n]*)\\n(?:[^\\n]*\\n)*?  - Signed Ranges: \\[(\\d+) - (\\d+)\\], \\[(\\d+) - (\\d+)\\]\\n"
           "(?:[^\\n]*\\n)*?  - Signature Validation: ([^\\n]*)")) {
    const int32_t a = std::stoi(g[2]), b = std::stoi(g[3]), c = std::stoi(g[4]), d = std::stoi(g[5]);
    out.push_back(PeerSignature{g[1], {{a, b - a}, {c, d - c}}, g[6] == "Signature is Valid."});
  }
  return out;
}

// qpdf encrypts every string but the Contents of a dictionary typed as a signature: the store
// decrypts the Contents of an annotation and of an untyped dictionary, and leaves that of a
// signature as written, in each cipher.
TEST(SignatureEncryptionConformance, ContentsOfASignatureStayInClear) {
  if (!kltest::HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  // The catalog lists the three dictionaries, so that qpdf keeps them (it renumbers objects).
  const std::string plain = kltest::MakePdf(
      {"<< /Type /Catalog /Pages 2 0 R /Refs [4 0 R 5 0 R 6 0 R] >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
       "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (a note) >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <3082ABCD00> >>",
       "<< /ByteRange [0 1 2 3] /Contents <0102> /Name (n) >>"});
  const std::string in = kltest::TempDir() + "/sig-plain.pdf";
  ASSERT_TRUE(kltest::WriteFile(in, plain));
  for (const char* bits : {"40", "128", "256"}) {
    SCOPED_TRACE(bits);
    const std::string out = kltest::TempDir() + "/sig-encrypted-" + bits + ".pdf";
    std::vector<std::string> args = {"qpdf", "--allow-weak-crypto", "--encrypt", "u", "o", bits};
    if (std::string(bits) == "128") args.push_back("--use-aes=y");
    args.insert(args.end(), {"--", in, out});
    ASSERT_EQ(kltest::RunTool(args).exitCode, 0);
    std::vector<uint8_t> bytes = kltest::ReadFile(out).value_or(Bytes());
    CKLStreamMemFix stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    CPDFSecHandStd handler(reinterpret_cast<const WCHAR*>(u"u"), 1);
    CPDFDoc doc;
    ASSERT_EQ(doc.Open(&stream, &handler, 0), CPDFDoc::KLERR_OK);
    const char* const expected[] = {"a note", "\x30\x82\xAB\xCD\x00", "\x01\x02"};
    const size_t lengths[] = {6, 5, 2};
    CPDFObj catalog;
    doc.store.FetchObject(catalog, doc.store.root.ref);
    ASSERT_EQ(catalog.tag, PDFOBJ_DICT);
    const CPDFObj* refs = catalog.dict->Find("Refs");
    ASSERT_TRUE(refs && refs->tag == PDFOBJ_ARRAY && refs->array->count == 3);
    for (int32_t i = 0; i < 3; ++i) {
      CPDFObj value;
      doc.store.FetchObject(value, refs->array->At(i)->ref);
      ASSERT_EQ(value.tag, PDFOBJ_DICT);
      const CPDFObj* contents = value.dict->Find("Contents");
      ASSERT_NE(contents, nullptr) << "object " << 4 + i;
      ASSERT_EQ(contents->tag, PDFOBJ_STRING);
      EXPECT_EQ(TextOf(contents->str), std::string(expected[i], lengths[i])) << "object " << 4 + i;
    }
    doc.Close();
  }
}

// Every signature pdfsig finds in a corpus file: a record with its byte ranges, lying in the
// file, with the Contents written between them and the signer certificate pdfsig names.
TEST(SignatureCorpusConformance, SignaturesAgreeWithPdfsig) {
  if (!kltest::HaveTool("pdfsig")) GTEST_SKIP() << "no pdfsig";
  const std::vector<std::string> files = kltest::CorpusFilesHolding("/ByteRange");
  if (files.empty()) GTEST_SKIP() << "no signed corpus files";
  int checked = 0, encrypted = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(kltest::CorpusName(path));
    const std::vector<PeerSignature> peer = PeerSignatures(kltest::RunPeer({"pdfsig", "-nocert", path}).out);
    const Bytes file = kltest::ReadFile(path).value_or(Bytes());
    kltest::OpenedDoc opened(file);
    if (!opened.IsOpen()) {
      EXPECT_TRUE(peer.empty());
      continue;
    }
    CPDFParser& store = opened.doc.store;
    store.LoadPendingSections();
    std::vector<std::unique_ptr<CPDFSignature>> records;
    for (int32_t number = 1; number < store.entryCount; ++number) {
      CPDFObj value;
      store.FetchObject(value, CPDFRef{number, std::max(store.entries[number].generation, 0)});
      if (value.tag != PDFOBJ_DICT || !value.dict->Find("ByteRange")) continue;
      records.push_back(std::make_unique<CPDFSignature>());
      EXPECT_EQ(records.back()->Load(&store, value.dict), 1);
    }
    for (const PeerSignature& s : peer) {
      SCOPED_TRACE(s.commonName);
      const auto match = std::find_if(records.begin(), records.end(),
                                      [&](const auto& r) { return PairsOf(*r) == s.ranges; });
      ASSERT_NE(match, records.end());
      const CPDFSignature& sig = **match;
      EXPECT_EQ(sig.CheckRanges(static_cast<int64_t>(file.size())), CPDFSignature::kRangesSound);
      if (store.IsEncrypted()) ++encrypted;
      if (s.digestMatches) {
        std::string between;  // the hexadecimal digits between the two ranges
        for (size_t i = static_cast<size_t>(s.ranges[0].second); i < static_cast<size_t>(s.ranges[1].first); ++i)
          if (std::isxdigit(file[i])) between += static_cast<char>(file[i]);
        EXPECT_EQ(BytesOf(sig.contents), kltest::FromHex(between));
      }
      ASSERT_NE(sig.PKCS7Part(), nullptr);
      CKLBytes cert;
      sig.GetSignerDER(cert);
      EXPECT_EQ(CommonName(BytesOf(cert)), s.commonName);
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
  EXPECT_GE(encrypted, 1);  // a signature's Contents is read in clear from an encrypted file
}

}  // namespace
