// An open document shared by several holders: the owner's close leaves it working for the others,
// and the last release destroys it with its stream and handler.
#include <gtest/gtest.h>

#include "com/shared_doc.h"
#include "com/stream_win.h"
#include "core/pdf_doc.h"
#include "security/sec_hand_std.h"
#include "tests/support/mem_stream.h"
#include "tests/support/test_support.h"

namespace kltest {
namespace {

TEST(SharedDocTest, OutlivesTheOwnersClose) {
  MemStream host(ReadFile(FixturePath("sample.pdf")).value());
  auto* stream = new CKLStreamWin(&host);
  auto* handler = new CPDFSecHandStd(static_cast<const uint8_t*>(nullptr), 0);
  auto* doc = new CPDFDoc();
  ASSERT_EQ(doc->Open(stream, handler, CPDFDoc::kOpenLinearized), CPDFDoc::KLERR_OK);
  ASSERT_EQ(doc->LoadCatalog(nullptr), CPDFDoc::KLERR_OK);
  CKLSharedDoc* shared = CKLSharedDoc::Create(doc, stream, handler);
  ASSERT_NE(shared, nullptr);

  shared->AddRef();   // a viewer takes the document
  shared->Release();  // the owner closes it
  EXPECT_EQ(host.refs, 2);
  EXPECT_EQ(shared->doc->GetPageCount(), 2);
  EXPECT_EQ(shared->doc->GetPageHeight(1), 84189);
  shared->Release();  // the viewer lets go
  EXPECT_EQ(host.refs, 1);
}

}  // namespace
}  // namespace kltest
