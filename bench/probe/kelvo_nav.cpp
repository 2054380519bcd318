// kelvo-nav: opens a PDF file and prints its outline as `mutool show FILE outline` lists it (a
// mark, a tab per level, the title, the page each item goes to), then every named destination of
// its Dests tree with its page, as `pdfinfo -dests` does; --outline or --dests prints only one of
// them. The navigation benchmark times it in a child process beside those tools. Exit code 0, or
// the document's failure code.
#include <cstring>
#include <cstdio>

#include "core/name_tree.h"
#include "core/outline.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "core/text_convert.h"
#include "core/tree_walk.h"
#include "platform/com_activation.h"
#include "security/sec_hand_std.h"

namespace {

void PrintText(const CKLBytes& bytes) {
  CPDFStrUTF16 text;
  text.SetPDFString(&bytes);
  std::fputs(text.text ? KLUtf16ToUtf8(text.text).c_str() : "", stdout);
}

// Items in document order (an item, then its children, then its next sibling), followed through
// the parent links rather than by recursion, so an outline of any depth prints.
void PrintOutline(CPDFDoc& doc, const CPDFOutlineItem* item) {
  int depth = 0;
  while (item) {
    // As mutool marks them: '-' an open item (it can be folded), '+' a closed one.
    std::putchar(!item->firstChild ? '|' : (item->flags & CPDFOutlineItem::kOpen) ? '-' : '+');
    for (int i = 0; i <= depth; ++i) std::putchar('\t');
    std::putchar('"');
    PrintText(item->title);
    CKLFixed height = 0;
    const int32_t page = doc.GetOutlineDest(item, &height);
    if (page >= 0)
      std::printf("\"\t#page=%d\n", page + 1);
    else
      std::fputs("\"\n", stdout);
    if (item->firstChild) {
      item = item->firstChild;
      ++depth;
      continue;
    }
    while (item && !item->nextSibling) {
      item = item->parent;
      --depth;
    }
    if (item) item = item->nextSibling;
  }
}

void PrintDests(CPDFDoc& doc, const CPDFNameTree& tree) {
  CPDFTreeWalk<CPDFNameTree>::EachNode(tree, [&doc](const CPDFNameTree& node) {
    for (const CPDFNameTreeEntry& entry : node.entries) {
      std::printf("%4d ", doc.FindNamedDest(&entry.key) + 1);
      PrintText(entry.key);
      std::putchar('\n');
    }
    return false;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool outlineOnly = argc == 3 && std::strcmp(argv[1], "--outline") == 0;
  const bool destsOnly = argc == 3 && std::strcmp(argv[1], "--dests") == 0;
  if (argc != 2 && !outlineOnly && !destsOnly) {
    std::fputs("usage: kelvo-nav [--outline | --dests] FILE\n", stderr);
    return 64;
  }
  CKLStreamFile file;
  if (file.Open(argv[argc - 1]) != CKLFile::kOpened) return 1;
  CPDFSecHandStd handler(static_cast<const uint8_t*>(nullptr), 0);
  CPDFDoc doc;
  int32_t code = doc.Open(&file, &handler, CPDFDoc::kOpenLinearized);
  if (code == CPDFDoc::KLERR_OK) code = doc.LoadCatalog(nullptr);
  if (code != CPDFDoc::KLERR_OK) return code;
  if (!destsOnly) PrintOutline(doc, doc.GetOutlineRoot());
  if (outlineOnly) return 0;
  EnterCriticalSection(&doc.lock);
  doc.LoadNames();
  LeaveCriticalSection(&doc.lock);
  PrintDests(doc, doc.destsTree);
  return 0;
}
