// A document opened for writing from its file, as the COM layer opens one, with the edits the
// save tests make and Save called as the COM layer calls it: the update goes into the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "content/page.h"
#include "core/memory.h"
#include "core/pdf_doc.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"
#include "platform/file_open.h"
#include "security/sec_hand_std.h"
#include "security/sec_hand.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/pixel_compare.h"
#include "tests/support/test_support.h"
#include "tests/writer/mem_doc.h"

namespace kltest {

class SavingDoc {
 public:
  SavingDoc(const std::string& path, const std::string& password)
      : handler_(reinterpret_cast<const uint8_t*>(password.data()), static_cast<int32_t>(password.size())) {
    stream_.file = KLOpenRegularFile(Utf16(path).c_str(), u"rb+");
    if (!stream_.file) return;
    openCode = doc.Open(&stream_, &handler_, CPDFDoc::kOpenLinearized);
    if (openCode == CPDFDoc::KLERR_OK) openCode = doc.LoadCatalog(ProcessResEnv());
  }
  SavingDoc(const SavingDoc&) = delete;
  SavingDoc& operator=(const SavingDoc&) = delete;

  bool IsOpen() const { return openCode == CPDFDoc::KLERR_OK; }
  // As the COM layer refuses to save: an encrypted document opened without the owner password
  // whose permissions forbid changes.
  bool MayModify() const { return !doc.store.IsEncrypted() || !doc.store.secHand || handler_.Permits(KLPERM_MODIFY); }

  // An encrypted document is saved with an encryptor of its own key; false when there is none.
  bool Save() { return SaveWithOwnKey(doc); }

  // The stream the document reads and saves through, whose operations a test may replace.
  CKLStreamFile& Stream() { return stream_; }

  // The first content stream of page 1; {0, 0} when there is none.
  CPDFRef FirstPageContents() { return PageContents(0); }
  CPDFRef PageContents(int32_t index) {
    CPDFPage* page = doc.GetPage(index);
    CPDFObj contents;
    if (page) {
      CPDFObj ref, dict;
      ref.SetRef(page->objNum, page->gen);
      CPDFParser::CopyResolved(&doc.store, dict, &ref);
      if (dict.tag == PDFOBJ_DICT) {
        if (const CPDFObj* value = dict.dict->Find("Contents")) contents.Assign(value);
      }
      doc.ReleasePage(page);
    }
    if (contents.tag == PDFOBJ_ARRAY && contents.array->count > 0) {
      CPDFObj first;
      first.Assign(contents.array->At(0));
      contents = std::move(first);
    }
    return contents.tag == PDFOBJ_REF ? contents.ref : CPDFRef{0, 0};
  }

  // The decoded data of a stream object; empty when it cannot be had.
  std::string Decoded(const CPDFRef& ref) {
    CPDFObj value;
    doc.store.FetchObject(value, ref);
    return DecodedStream(doc.store, value);
  }

  // The Info string `key`; empty without one.
  std::string InfoText(const char* key) {
    CPDFObj info;
    CPDFParser::CopyResolved(&doc.store, info, &doc.store.info);
    const CPDFObj* value = info.tag == PDFOBJ_DICT ? info.dict->Find(key) : nullptr;
    return value && value->tag == PDFOBJ_STRING && value->str.data
               ? std::string(value->str.AsText(), static_cast<size_t>(value->str.length))
               : "";
  }

  // Changes the Info string `key` (Info keeps its number and generation).
  void SetInfoText(const char* key, const std::string& text) {
    const CPDFRef ref = doc.store.info.ref;
    CPDFObj info;
    doc.store.FetchObject(info, ref);
    if (info.tag != PDFOBJ_DICT) return;
    info.dict->SetString(key, text.data(), static_cast<int32_t>(text.size()));
    doc.store.SetDictObj(ref.num, ref.gen, info.dict);
  }

  // Sets `key` true in the stream's dictionary; the data stays where it is in the file.
  void MarkStream(const CPDFRef& ref, const char* key) {
    CPDFObj value;
    doc.store.FetchObject(value, ref);
    if (value.tag != PDFOBJ_STREAM) return;
    value.stream->dict.SetBool(key, 1);
    doc.store.SetStreamObj(ref.num, ref.gen, value.stream);
  }

  // Replaces the stream's data by `text`, unfiltered, as an in-memory object of the same number
  // and generation.
  void SetStreamText(const CPDFRef& ref, const std::string& text) {
    CPDFObj value;
    doc.store.FetchObject(value, ref);
    if (value.tag != PDFOBJ_STREAM) return;
    uint8_t* data = static_cast<uint8_t*>(KLAlloc(text.size() + 1));
    if (!data) return;
    std::memcpy(data, text.data(), text.size());
    CKLStreamMemFix* source = doc.store.SetStreamData(ref, data, static_cast<int32_t>(text.size()));
    if (!source) return;
    CPDFStreamObj record;
    record.dict.CopyFrom(&value.stream->dict);
    record.dict.SetValue("Filter", nullptr);
    record.dict.SetValue("DecodeParms", nullptr);
    record.dict.SetValue("DL", nullptr);
    record.dict.SetInt("Length", static_cast<int32_t>(text.size()));
    record.source = source;
    record.rawLength = static_cast<int32_t>(text.size());
    record.plainData = 1;
    doc.store.SetStreamObj(ref.num, ref.gen, &record);
  }

 private:
  // Declared before the document, which reads them until it is destroyed.
  CKLStreamFile stream_;
  CPDFSecHandStd handler_;

 public:
  CPDFDoc doc;
  int32_t openCode = CPDFDoc::KLERR_BAD_FORMAT;  // Open, then LoadCatalog
};

// Opens the file for update, hands the annotations of page `pageIndex` (its content locked) to
// `change` and saves into the same file. Fails the test when a step fails or the page does not
// hold `annotCount` annotations.
template <class Change>
void ChangeAnnotsAndSave(const std::string& path, int32_t pageIndex, int64_t annotCount, Change&& change) {
  SavingDoc saving(path, "");
  ASSERT_TRUE(saving.IsOpen()) << path;
  CPDFPage* page = saving.doc.GetPage(pageIndex);
  ASSERT_NE(page, nullptr) << path;
  int32_t cancel = 0;
  if (page->LockContent(&cancel) == 1) {
    if (page->annots.Count() == annotCount) {
      change(page->annots);
    } else {
      ADD_FAILURE() << path << ": " << page->annots.Count() << " annotations";
    }
    page->UnlockContent();
  } else {
    ADD_FAILURE() << path << ": the page content does not load";
  }
  saving.doc.ReleasePage(page);
  EXPECT_TRUE(saving.Save()) << path;
}

namespace saved_file_detail {

template <class Check, class FileChecks>
void Run(const std::string& path, const std::vector<uint8_t>& bytes, int dpi, Check& check, FileChecks& fileChecks,
         bool* ran) {
  const std::optional<RgbImage> ours = RenderWithKelvo(bytes, 0, dpi, nullptr, true);
  ASSERT_TRUE(ours.has_value());
  check(*ours, "ours");

  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const ToolResult checked = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(checked.exitCode, 0) << checked.out;
  fileChecks();
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const std::optional<RgbImage> theirs = RenderWithPeer(Peer::kPdftoppm, path, 1, dpi);
  ASSERT_TRUE(theirs.has_value());
  check(*theirs, "pdftoppm");
  *ran = true;
}

}  // namespace saved_file_detail

// The checks a save test ends with, on the saved file `path` whose data is `bytes`: `check(image,
// who)` on our rendering of page 1 (who "ours"); qpdf --check, then the test's own `fileChecks()`;
// `check` on pdftoppm's rendering (who "pdftoppm"). Both render at `dpi`. A missing tool skips the
// test from there on. True when every step ran, so that the caller may go on with the peers.
template <class Check, class FileChecks>
bool CheckSavedFile(const std::string& path, const std::vector<uint8_t>& bytes, int dpi, Check&& check,
                    FileChecks&& fileChecks) {
  bool ran = false;
  saved_file_detail::Run(path, bytes, dpi, check, fileChecks, &ran);
  return ran;
}

template <class Check>
bool CheckSavedFile(const std::string& path, const std::vector<uint8_t>& bytes, int dpi, Check&& check) {
  return CheckSavedFile(path, bytes, dpi, check, [] {});
}

}  // namespace kltest
