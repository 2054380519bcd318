// The document's name trees, its named destinations and the index of a page object.
#include "core/page_node.h"
#include "core/pdf_doc.h"

namespace {

// The first item of a destination value: of an array, or of the D array of a dictionary; null
// for anything else or an empty array. `d` holds the resolved D.
const CPDFObj* FirstDestItem(CPDFParser* store, const CPDFObj& value, CPDFObj& d) {
  if (value.tag == PDFOBJ_ARRAY) return value.array->At(0);
  if (value.tag != PDFOBJ_DICT) return nullptr;
  CPDFParser::CopyResolved(store, d, value.dict->Find("D"));
  return d.tag == PDFOBJ_ARRAY ? d.array->At(0) : nullptr;
}

}  // namespace

void CPDFDoc::LoadNames() {
  if (catalog.tag != PDFOBJ_DICT || namesLoaded) return;
  if (const CPDFObj* entry = catalog.dict->Find("Names")) LoadNameTrees(entry);
  // Read beside a Names tree too: files carry both, destinations named by a name object in the
  // catalog's Dests and by a string in the tree, and links of either kind must go somewhere.
  CPDFObj dests;
  CPDFParser::CopyResolved(&store, dests, catalog.dict->Find("Dests"));
  if (dests.tag == PDFOBJ_DICT) oldDests.CopyFrom(dests.dict);
  pageLabels.Load(&store, catalog.dict->Find("PageLabels"));
  namesLoaded = 1;
}

void CPDFDoc::LoadNameTrees(const CPDFObj* entry) {
  CPDFObj names;
  CPDFParser::CopyResolved(&store, names, entry);
  if (names.tag != PDFOBJ_DICT) return;
  CPDFRef namesRef = entry->tag == PDFOBJ_REF ? entry->ref : CPDFRef{0, 0};
  // Direct values moved into objects of their own mean what they meant.
  CPDFAnnotateScope sameMeaning(&store);
  destsTree.Load(&store, names.dict->Find("Dests"));
  if (namesRef.num == 0) {
    // A direct Names dictionary becomes an object of its own, which a save then writes.
    namesRef = CPDFRef{static_cast<int32_t>(store.NewObjNum()), 0};
    store.SetObj(namesRef.num, 0, *entry);
    catalog.dict->SetRef("Names", namesRef);
    StoreCatalog();
  }
  const CPDFObj* files = names.dict->Find("EmbeddedFiles");
  if (files && files->tag != PDFOBJ_REF) {
    const CPDFRef filesRef = {static_cast<int32_t>(store.NewObjNum()), 0};
    store.SetObj(filesRef.num, 0, *files);
    names.dict->SetRef("EmbeddedFiles", filesRef);
    store.SetDictObj(namesRef.num, namesRef.gen, names.dict);
  }
  embeddedFilesTree.Load(&store, names.dict->Find("EmbeddedFiles"));
  javaScriptTree.Load(&store, names.dict->Find("JavaScript"));
}

int32_t CPDFDoc::FindNamedDest(const CKLBytes* name) {
  EnterCriticalSection(&lock);
  LoadNames();
  int32_t index = -1;
  CPDFRef page = {0, 0};
  if (name && name->data && name->length > 0) {
    CPDFObj value;
    CPDFParser::CopyResolved(&store, value, FindDestValue(name));
    CPDFObj d;
    if (const CPDFObj* first = FirstDestItem(&store, value, d)) {
      if (first->tag == PDFOBJ_REF) page = first->ref;
      if (first->tag == PDFOBJ_INT) index = first->Int32();
    }
  }
  LeaveCriticalSection(&lock);
  if (page.num != 0) index = GetPageIndexByRef(KLPackRef(page));
  return index;
}

const CPDFObj* CPDFDoc::FindDestValue(const CKLBytes* name) {
  const CPDFObj* value = destsTree.Find(name);
  if ((!value || value->IsNull()) && name && name->length > 0)
    value = oldDests.Find(name->AsText());
  return value;
}

int32_t CPDFDoc::GetPageIndexByRef(int64_t ref) {
  const CPDFRef page = KLUnpackRef(ref);
  // No object has a number below 1; a direct page's leaf carries 0.
  if (page.num <= 0) return -1;
  EnterCriticalSection(&lock);
  int32_t index = -1;
  const int32_t count = pageList.count.load(std::memory_order_relaxed);
  for (int32_t i = 0; pageList.entries && i < count && index < 0; ++i) {
    const CPDFPageCacheEntry& entry = pageList.entries[i];
    // A linearized file's entry knows its number before its page is loaded.
    const int32_t number = entry.page ? KLNodeOfPage(entry.page)->objNum : entry.objNum;
    if (number == page.num) index = i;
  }
  LeaveCriticalSection(&lock);
  if (index >= 0) return index;
  // Counted as the page list counts: kids that give no node take no index.
  int32_t counter = 0;
  return pageTree.FindPageIndex(page, &counter, &lock) ? counter : -1;
}
