#include <gtest/gtest.h>

#include <string>

#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "tests/core/mem_store_util.h"

namespace kltest {
namespace {

// Groups and membership dictionaries that the cases below refer to.
void AddGroups(MemStore& doc) {
  doc.Add(5, "<< /Type /OCG /Name (five) >>");
  doc.Add(6, "<< /Type /OCG /Name (six) >>");
  doc.Add(7, "<< /Type /OCG /Usage << /View << /ViewState /OFF >> >> >>");
  doc.Add(8, "<< /Type /OCG /Usage << /View << /ViewState /ON >> >> >>");
  doc.Add(9, "<< /Type /OCG >>");
  doc.Add(10, "<< /Type /OCMD /OCGs [5 0 R] >>");
  doc.Add(11, "<< /Type /OCMD /OCGs [5 0 R 6 0 R] >>");
  doc.Add(12, "<< /Type /OCMD /OCGs 6 0 R >>");
  doc.Add(13, "<< /Type /OCMD /OCGs [13 0 R] >>");  // names itself
  doc.Add(14, "<< /Type /OCMD /OCGs 7 0 R >>");
  doc.Add(15, "<< /Type 16 0 R /Usage << /View 17 0 R >> >>");
  doc.Add(16, "/OCG");
  doc.Add(17, "<< /ViewState /OFF >>");
  doc.Add(18, "<< /Type /Other >>");
  doc.Add(19, "[5 0 R]");
  doc.Add(20, "<< /Type /OCMD /OCGs << /Type /OCG /Usage << /View << /ViewState /OFF >> >> >> >>");
  doc.Add(21, "<< /Type /OCMD /OCGs 10 0 R >>");
}

struct OCCase {
  const char* properties;  // the OCProperties dictionary, or "" for none
  const char* value;       // the OC value asked about
  int32_t visible;
};

TEST(OptionalContent, VisibilityTable) {
  const OCCase cases[] = {
      // BaseState OFF with an ON exception; the other listed group takes the base state.
      {"<< /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>", "5 0 R", 1},
      {"<< /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF /ON [5 0 R] >> >>", "6 0 R", 0},
      // No BaseState: an OFF exception is hidden, the rest is visible.
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >>", "6 0 R", 0},
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >>", "5 0 R", 1},
      // Lists match by object number only.
      {"<< /OCGs [7 3 R] /D << /OFF [7 3 R] >> >>", "7 0 R", 0},
      // A group in OCGs is answered from the lists, whatever its usage says.
      {"<< /OCGs [7 0 R] /D << >> >>", "7 0 R", 1},
      // Groups not listed: their own view usage.
      {"<< /OCGs [5 0 R] /D << >> >>", "7 0 R", 0},
      {"<< /OCGs [5 0 R] /D << >> >>", "8 0 R", 1},
      {"<< /OCGs [5 0 R] /D << >> >>", "9 0 R", 1},
      {"", "7 0 R", 0},
      {"", "15 0 R", 0},  // Type, View resolved through references
      // Membership dictionaries of one group, in an array or alone, answer as the group does.
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>", "10 0 R", 0},
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>", "11 0 R", 1},
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [6 0 R] >> >>", "12 0 R", 0},
      {"<< /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>", "12 0 R", 1},
      {"<< /OCGs [5 0 R 6 0 R] /D << /BaseState /OFF >> >>", "12 0 R", 0},
      {"<< /OCGs [7 0 R] /D << /BaseState /OFF /ON [7 0 R] >> >>", "14 0 R", 1},
      {"<< /OCGs [7 0 R] /D << >> >>", "14 0 R", 1},
      {"<< /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>", "14 0 R", 0},
      {"", "14 0 R", 0},
      {"<< /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>", "20 0 R", 0},  // a group written inline
      {"<< /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>", "21 0 R", 0},  // through another one
      {"", "13 0 R", 1},  // a loop ends visible
      // Anything else is visible.
      {"<< /OCGs [5 0 R] /D << /BaseState /OFF >> >>", "null", 1},
      {"<< /OCGs [5 0 R] /D << /BaseState /OFF >> >>", "19 0 R", 1},
      {"<< /OCGs [5 0 R] /D << /BaseState /OFF >> >>", "18 0 R", 1},
      {"<< /OCGs [5 0 R] /D << /BaseState /OFF >> >>", "99 0 R", 1},
      {"<< /OCGs 5 /D 3 >>", "5 0 R", 1},
  };
  for (const OCCase& c : cases) {
    SCOPED_TRACE(std::string(c.properties) + " asked " + c.value);
    MemStore doc;
    AddGroups(doc);
    CPDFParser& store = doc.Open();
    CPDFObj properties;
    if (*c.properties) ParseValue(properties, c.properties);
    store.LoadOCProperties(properties.tag == PDFOBJ_DICT ? properties.dict : nullptr);
    CPDFObj value;
    ParseValue(value, c.value);
    EXPECT_EQ(store.IsOCVisible(&value), c.visible);
  }
}

TEST(OptionalContent, ListsComeFromTheDefaultConfigurationAndClearWithTheStore) {
  MemStore doc;
  AddGroups(doc);
  doc.Add(30, "<< /BaseState /OFF /ON [5 0 R 8 0 R] /OFF [6 0 R] >>");
  CPDFParser& store = doc.Open();
  CPDFObj properties;
  ParseValue(properties, "<< /OCGs [5 0 R 6 0 R 7 0 R] /D 30 0 R >>");
  store.LoadOCProperties(properties.dict);
  EXPECT_EQ(store.ocBaseStateOff, 1);
  ASSERT_EQ(store.ocExceptionCount, 2);
  EXPECT_EQ(store.ocExceptions[1].num, 8);
  EXPECT_EQ(store.ocGroupCount, 3);
  CPDFObj value;
  value.SetRef(8, 0);
  EXPECT_EQ(store.IsOCVisible(&value), 1);
  EXPECT_EQ(store.IsOCVisible(nullptr), 1);

  store.Clear();
  EXPECT_EQ(store.ocExceptionCount, 0);
  EXPECT_EQ(store.ocGroupCount, 0);
}

}  // namespace
}  // namespace kltest
