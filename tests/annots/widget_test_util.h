// A one-page document whose page holds one widget (object 4) of a field listed in its AcroForm
// (object 5, DR with Helv as object 6), opened with the tests' resource environment and its page
// content locked, so that the widget is made and linked as a viewer makes it.
#pragma once

#include <string>
#include <vector>

#include "annots/annot.h"
#include "annots/annot_widget.h"
#include "content/page.h"
#include "content/xobject.h"
#include "core/pdf_doc.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/engine_render.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_builder.h"

namespace kltest {

// A text value as BuildAppearance takes it.
inline CKLBytes Bytes(const std::string& s) {
  CKLBytes b;
  b.Set(s.data(), static_cast<int32_t>(s.size()));
  return b;
}

// The objects of such a file: `widget` is the body of object 4 without << >>, `dr` the AcroForm's
// DR entries, `extra` objects 7, 8, ..., `fields` the AcroForm's Fields items, `form` further
// entries of the AcroForm.
inline std::string WidgetPdf(const std::string& widget, const std::vector<std::string>& extra = {},
                             const std::string& dr = "/Font << /Helv 6 0 R >>", const std::string& fields = "4 0 R",
                             const std::string& form = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /P 3 0 R " + widget + " >>",
      "<< /Fields [" + fields + "] /DR << " + dr + " >> " + form + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  objects.insert(objects.end(), extra.begin(), extra.end());
  return MakePdf(objects);
}

class WidgetDoc {
 public:
  // Without the resource environment the document has no new-text font.
  explicit WidgetDoc(const std::string& pdf, bool withFonts = true)
      : opened_(std::vector<uint8_t>(pdf.begin(), pdf.end())) {
    if (!opened_.IsOpen() || opened_.doc.LoadCatalog(withFonts ? ProcessResEnv() : nullptr) != CPDFDoc::KLERR_OK)
      return;
    page_ = opened_.doc.GetPage(0);
    int32_t cancel = 0;
    if (page_ && !opened_.doc.LoadPageContent(page_, &cancel)) page_ = nullptr;
  }
  ~WidgetDoc() {
    if (!page_) return;
    opened_.doc.UnloadPageContent(page_);
    opened_.doc.ReleasePage(page_);
  }
  WidgetDoc(const WidgetDoc&) = delete;
  WidgetDoc& operator=(const WidgetDoc&) = delete;

  CPDFAnnotWidget* widget() const {
    return page_ && page_->annots.Count() > 0 ? dynamic_cast<CPDFAnnotWidget*>(page_->annots[0]) : nullptr;
  }
  CPDFDoc& doc() { return opened_.doc; }
  CPDFParser& store() { return opened_.doc.store; }
  CPDFObj Stored(int num) {
    CPDFObj out;
    opened_.doc.store.FetchObject(out, CPDFRef{num, 0});
    return out;
  }
  // Entry `key` of the stored object `num`, references resolved.
  CPDFObj Entry(int num, const char* key) {
    CPDFObj dict = Stored(num), out;
    if (dict.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&opened_.doc.store, out, dict.dict->Find(key));
    return out;
  }
  std::string Text(int num, const char* key) {
    const CPDFObj v = Entry(num, key);
    return v.tag == PDFOBJ_STRING ? std::string(reinterpret_cast<const char*>(v.str.data), v.str.length) : "";
  }
  // The decoded content of the stored AP N of the widget, or of its state `state`.
  std::string Appearance(const char* state = nullptr) {
    CPDFObj ap = Entry(4, "AP"), n, chosen;
    if (ap.tag != PDFOBJ_DICT) return "";
    CPDFParser::CopyResolved(&opened_.doc.store, n, ap.dict->Find("N"));
    if (state && n.tag == PDFOBJ_DICT) CPDFParser::CopyResolved(&opened_.doc.store, chosen, n.dict->Find(state));
    return DecodedStream(opened_.doc.store, state ? chosen : n);
  }
  // The decoded content of the appearance the widget draws, stored in AP or not.
  std::string Drawn() {
    const CPDFAnnotWidget* w = widget();
    return w && w->appearance ? DecodedStream(opened_.doc.store, w->appearance->value) : "";
  }

 private:
  OpenedDoc opened_;
  CPDFPage* page_ = nullptr;
};

}  // namespace kltest
