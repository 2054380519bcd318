#include <gtest/gtest.h>

#include <string>

#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "security/sec_hand.h"

namespace {

// A handler that records what it was opened with and answers as told.
class RecordingHandler : public CPDFSecHand {
 public:
  int32_t Open(const CKLBytes* firstId, const CPDFDict* encrypt) override {
    ++opens;
    id = firstId ? std::string(firstId->AsText(), firstId->length) : "<none>";
    sawFilter = encrypt && encrypt->Find("Filter");
    cryptMethod = "<none>";
    const CPDFObj* filters = encrypt ? encrypt->Find("CF") : nullptr;
    const CPDFObj* stdcf = filters && filters->tag == PDFOBJ_DICT ? filters->dict->Find("StdCF") : nullptr;
    const CPDFObj* cfm = stdcf && stdcf->tag == PDFOBJ_DICT ? stdcf->dict->Find("CFM") : nullptr;
    if (cfm && cfm->tag == PDFOBJ_NAME) cryptMethod = cfm->name;
    return accept;
  }
  int32_t Decrypt(int32_t, int32_t, uint8_t* in, int32_t n, uint8_t* out,
                  int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] ^ 1;
    *outLength = n;
    return 1;
  }
  CPDFEncrypt* CreateEncrypt() override { return nullptr; }

  int32_t accept = 1;
  int opens = 0;
  std::string id;
  bool sawFilter = false;
  std::string cryptMethod;  // the CFM of CF's StdCF as the handler saw it
};

class SecurityDoc : public ::testing::Test {
 protected:
  void Load(const std::string& text) {
    bytes_ = text;
    stream_ = std::make_unique<CKLStreamMemFix>(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    store.source = stream_.get();
    store.flags = CPDFParser::kFlagTableRead;
    ASSERT_TRUE(store.ResizeXRef(10));
    for (int32_t n = 1; n < 10; ++n) {
      const size_t at = bytes_.find("\n" + std::to_string(n) + " 0 obj");
      if (at != std::string::npos)
        store.entries[n] = CPDFXRefEntry{kXRefOffset, 0, int64_t(at + 1)};
    }
  }
  CPDFParser store;
  RecordingHandler handler;

 private:
  std::string bytes_;
  std::unique_ptr<CKLStreamMemFix> stream_;
};

// No Encrypt entry, or one that refers to nothing, is no encryption. An entry that is no
// dictionary, or one without Filter, names no handler: the strings and streams are encrypted by
// a method nobody can tell, and such documents used to open with them taken as plain.
TEST_F(SecurityDoc, EncryptEntriesThatNameNoHandler) {
  Load("%PDF-1.4\n1 0 obj 5 endobj\n2 0 obj << /V 1 >> endobj\n4 0 obj << >> endobj\n");
  EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityReadable);  // no Encrypt
  store.encrypt.SetRef(3, 0);                                               // missing
  EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityReadable);
  for (int32_t n : {1, 2, 4}) {  // an integer, a dictionary without Filter, an empty one
    store.encrypt.SetRef(n, 0);
    EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityUnknown) << n;
  }
  store.encrypt.SetName("Standard");
  EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityUnknown);
  EXPECT_FALSE(store.IsEncrypted());
  EXPECT_EQ(handler.opens, 0);
  EXPECT_EQ(store.secHand, nullptr);
}

TEST_F(SecurityDoc, OpensTheHandler) {
  Load(
      "%PDF-1.4\n1 0 obj << /Filter /AVeryLongSecurityHandlerNameOfMoreThan31Bytes /V 2 >> "
      "endobj\n2 0 obj [(first) (second)] endobj\n3 0 obj << /Metadata 7 0 R >> endobj\n"
      "4 0 obj (secret) endobj\n");
  store.encrypt.SetRef(1, 0);
  store.id.SetRef(2, 0);
  store.root.SetRef(3, 0);
  EXPECT_EQ(store.SetupSecurity(&handler), 1);
  EXPECT_EQ(handler.opens, 1);
  EXPECT_EQ(handler.id, "first");
  EXPECT_TRUE(handler.sawFilter);
  EXPECT_STREQ(store.encryptFilter, "AVeryLongSecurityHandlerNameOfM");
  EXPECT_TRUE(store.IsEncrypted());
  EXPECT_EQ(store.secHand, &handler);
  EXPECT_EQ(handler.plainObjNum, -1);  // metadata is encrypted
  // Strings are decrypted with the handler from now on.
  CPDFObj secret;
  store.FetchObject(secret, CPDFRef{4, 0});
  ASSERT_EQ(secret.tag, PDFOBJ_STRING);
  EXPECT_STREQ(secret.str.AsText(), "rdbsdu");
}

TEST_F(SecurityDoc, CryptFiltersGivenByReferenceReachTheHandlerResolved) {
  // The handler has no store: a CF or crypt filter given by reference used to look like none,
  // and the document opened with its streams left encrypted.
  Load("%PDF-1.7\n"
       "1 0 obj << /Filter /Standard /CF << /StdCF << /CFM /AESV3 >> >> >> endobj\n"
       "2 0 obj << /Filter /Standard /CF 5 0 R >> endobj\n"
       "3 0 obj << /Filter /Standard /CF << /StdCF 8 0 R >> >> endobj\n"
       "4 0 obj << /Filter /Standard /CF 7 0 R >> endobj\n"
       "5 0 obj << /StdCF 6 0 R >> endobj\n"
       "6 0 obj << /CFM /AESV2 >> endobj\n"
       "8 0 obj << /CFM /V2 >> endobj\n");
  const char* want[] = {"AESV3", "AESV2", "V2", "<none>"};  // the last names a missing object
  for (int32_t n = 1; n <= 4; ++n) {
    store.encrypt.SetRef(n, 0);
    ASSERT_EQ(store.SetupSecurity(&handler), 1);
    EXPECT_EQ(handler.cryptMethod, want[n - 1]) << "Encrypt " << n;
  }
}

TEST_F(SecurityDoc, PlainMetadataAndRefusals) {
  Load("%PDF-1.4\n1 0 obj << /Filter (Standard) >> endobj\n3 0 obj << /Metadata 7 0 R >> endobj\n");
  store.encrypt.SetRef(1, 0);
  store.id.SetInt(4);  // no usable identifier
  store.root.SetRef(3, 0);
  handler.encryptMetadata = 0;
  EXPECT_EQ(store.SetupSecurity(&handler), 1);
  EXPECT_EQ(handler.id, "<none>");
  EXPECT_STREQ(store.encryptFilter, "Standard");
  EXPECT_EQ(handler.plainObjNum, 7);

  handler.accept = 0;
  EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityRefused);
  EXPECT_EQ(store.SetupSecurity(nullptr), CPDFParser::kSecurityRefused);
  // A handler that cannot read the encryption says so.
  handler.unknownEncryption = 1;
  EXPECT_EQ(store.SetupSecurity(&handler), CPDFParser::kSecurityUnknown);
}

TEST_F(SecurityDoc, RepairReadsCrossReferenceStreamsWithoutTheHandler) {
  // The repair of an encrypted file used to decrypt the rows of the cross-reference streams it
  // found (they never are encrypted): a free row then read as an object at a wrong position.
  std::string objects = "2 0 <</Type/Pages/Count 0/Kids[]>>";
  for (char& c : objects) c = static_cast<char>(c ^ 1);  // the handler's cipher
  std::string text = "%PDF-1.5\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n";
  const size_t catalog = 9;
  const size_t objStm = text.size();
  text += "3 0 obj <</Type/ObjStm/N 1/First 4/Length " + std::to_string(objects.size()) +
          ">> stream\n" + objects + "\nendstream endobj\n";
  text += "5 0 obj <</Filter/Test>> endobj\n";
  const std::string rows = {0, 0, 0,  1, static_cast<char>(catalog), 0,  2, 3, 0,
                            1, static_cast<char>(objStm), 0,  0, 0, 0};
  text += "9 0 obj <</Type/XRef/Size 5/W[1 1 1]/Root 1 0 R/Encrypt 5 0 R/Length 15>> stream\n" + rows +
          "\nendstream endobj\n";
  Load(text);
  store.encrypt.SetRef(5, 0);
  ASSERT_EQ(store.SetupSecurity(&handler), 1);
  ASSERT_EQ(store.RebuildXRef(1), 1);
  EXPECT_EQ(store.entries[4].type, kXRefUnset) << "a free row stays free";
  EXPECT_EQ(store.entries[2].type, kXRefCompressed);
  EXPECT_EQ(store.secHand, &handler) << "the handler is back for the objects";
  CPDFObj pages;
  store.FetchObject(pages, CPDFRef{2, 0});
  ASSERT_EQ(pages.tag, PDFOBJ_DICT);
  EXPECT_TRUE(pages.dict->Find("Type")->IsName("Pages"));
}

TEST_F(SecurityDoc, EmbeddedFilesWaitForAPasswordThatAuthenticates) {
  Load("%PDF-1.7\n1 0 obj << /Filter /Standard >> endobj\n"
       "2 0 obj << /Type /EmbeddedFile /Length 4 >> stream\nabcd\nendstream endobj\n"
       "3 0 obj << /Length 4 >> stream\nabcd\nendstream endobj\n");
  store.encrypt.SetRef(1, 0);
  ASSERT_EQ(store.SetupSecurity(&handler), 1);
  for (const int32_t authenticated : {0, 1}) {
    handler.authenticated = authenticated;
    for (const int32_t number : {2, 3}) {
      CPDFObj stream;
      store.FetchObject(stream, CPDFRef{number, 0});
      ASSERT_EQ(stream.tag, PDFOBJ_STREAM);
      CPDFStream* data = store.OpenStream(stream.stream);
      EXPECT_EQ(data != nullptr, authenticated || number == 3) << number << " " << authenticated;
      delete data;
    }
  }
}

}  // namespace
