// Every corpus file with a form: the field tree reaches each field qpdf's JSON lists, with the
// type, flags, name and value qpdf reads (qpdf inherits FT, Ff and V through Parent; we through
// Kids).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "annots/acroform.h"
#include "annots/form_field.h"
#include "annots/signature.h"
#include "tests/support/corpus_oracles.h"
#include "tests/support/engine_render.h"
#include "tests/support/json_lite.h"
#include "tests/support/opened_doc.h"
#include "tests/support/pdf_text_utf8.h"
#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

const char* TypeName(uint8_t type) {
  static const char* const kNames[] = {"", "/Btn", "/Tx", "/Ch", "/Sig"};
  return kNames[type];
}

// The value as qpdf's JSON writes it: names with their slash, strings with "u:" (text) prefix.
std::string JsonOfValue(const CPDFObj& v) {
  if (v.tag == PDFOBJ_NAME) return std::string("/") + v.name;
  if (v.tag == PDFOBJ_STRING) return "u:" + PdfTextUtf8(v.str);
  return "";
}

struct FormCheck {
  int fields = 0;
  int signatures = 0;
  std::string mismatches;
};

void CheckFile(const std::string& path, FormCheck& check) {
  const ToolResult json = RunPeer({"qpdf", "--json", "--json-key=acroform", path});
  JsonValue root;
  if (json.exitCode != 0 || !JsonReader(json.out).Parse(root)) return;  // qpdf cannot read it either
  const JsonValue* acroform = root.Find("acroform");
  const JsonValue* fields = acroform ? acroform->Find("fields") : nullptr;
  if (!fields || fields->items.empty()) return;
  OpenedDoc opened(path);
  ASSERT_TRUE(opened.IsOpen()) << path;
  ASSERT_EQ(opened.doc.LoadCatalog(ProcessResEnv()), CPDFDoc::KLERR_OK) << path;
  CPDFAcroForm* form = opened.doc.acroForm;
  ASSERT_NE(form, nullptr) << path;
  for (const JsonValue& entry : fields->items) {
    const JsonValue* object = entry.Find("object");
    if (!object || object->kind != JsonValue::kString) continue;
    const int32_t number = std::atoi(object->text.c_str());
    const std::string where = CorpusName(path) + " object " + std::to_string(number);
    const CPDFField* field = form->FindField(number);
    ++check.fields;
    if (!field) {
      check.mismatches += where + ": not in the tree\n";
      continue;
    }
    // A field the Fields array lists at the top although it names a Parent: qpdf inherits
    // through that Parent, our tree (read from Fields and Kids) does not.
    const JsonValue* parent = entry.Find("parent");
    if (!field->parent && parent && parent->kind == JsonValue::kString) continue;
    const JsonValue* type = entry.Find("fieldtype");
    const JsonValue* flags = entry.Find("fieldflags");
    const JsonValue* partial = entry.Find("partialname");
    const JsonValue* value = entry.Find("value");
    if (type && type->text != TypeName(field->type)) check.mismatches += where + ": type " + type->text + "\n";
    if (flags && static_cast<uint32_t>(std::strtoul(flags->text.c_str(), nullptr, 10)) != field->flags)
      check.mismatches += where + ": flags " + flags->text + " against " + std::to_string(field->flags) + "\n";
    if (field->ref.num == number && partial && partial->text != PdfTextUtf8(field->name))
      check.mismatches += where + ": name " + partial->text + "\n";
    // qpdf does not fall back to DV, and writes other values (a signature) as references;
    // compare the names and strings it has.
    const bool simple = value && (value->text.rfind("/", 0) == 0 || value->text.rfind("u:", 0) == 0);
    if (simple && value->text != JsonOfValue(field->value))
      check.mismatches += where + ": value " + value->text + " against " + JsonOfValue(field->value) + "\n";
    // A signed field carries its signature record.
    if (field->type == CPDFField::kSignature && field->value.tag == PDFOBJ_DICT) {
      ++check.signatures;
      if (!field->extras || !field->extras->signature || field->extras->signature->byteRanges.Empty())
        check.mismatches += where + ": no signature record\n";
    }
  }
}

TEST(FormFieldConformanceTest, FieldsAreThoseOfQpdfJson) {
  if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
  if (!HaveTool("qpdf")) GTEST_SKIP() << "no qpdf";
  FormCheck check;
  for (const std::string& path : CorpusFilesHolding("/AcroForm")) CheckFile(path, check);
  EXPECT_EQ(check.mismatches, "");
  EXPECT_GE(check.fields, CorpusMinimum(100));
  EXPECT_GE(check.signatures, CorpusMinimum(3));
}

}  // namespace
}  // namespace kltest
