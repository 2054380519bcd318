// Linearized files: the linearization dictionary at the start of the file, the first-page
// cross-reference section after it, and the primary hint stream.
#include <cstdlib>

#include "core/buf_reader.h"
#include "core/char_class.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/page_list.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"
#include "core/stream.h"
#include "filters/pdf_stream.h"

namespace {

// Bytes kept before the first "obj", where its object number and generation stand.
constexpr int32_t kHeaderBack = 16;
// A page is at least one object of "1 0 obj<</Type/Page>>endobj" and its table row: a count of
// pages that the file cannot hold is a lie.
constexpr int64_t kSmallestPage = 32;
// The hint stream is read up to 8 MiB.
constexpr int64_t kHintLimit = 0x800000;


// Walks back from the byte before "obj" over the generation and the object number; the index of
// the byte before the number, or -1 when the header does not fit the bytes kept.
int32_t HeaderStart(const uint8_t* kept, int32_t end) {
  int32_t i = end - 1;
  while (i >= 0 && KLIsSpaceNotNul(kept[i])) --i;
  const int32_t genEnd = i;
  while (i >= 0 && KLIsDigit(kept[i])) --i;
  if (i == genEnd) return -1;
  while (i >= 0 && KLIsSpaceNotNul(kept[i])) --i;
  const int32_t numEnd = i;
  while (i >= 0 && KLIsDigit(kept[i])) --i;
  if (i == numEnd || i < 0) return -1;
  return i;
}

}  // namespace

int64_t CPDFParser::LoadLinearized(CPDFPageList* list) {
  if (!source) return 0;
  source->Seek(source, CKLStream::kSeekSet, 0);
  CKLBufReader reader;
  reader.InitStream(source);
  if (!reader.FindBack("obj", kHeaderBack, 3)) return 0;
  const int32_t before = HeaderStart(reader.Cur(), kHeaderBack);
  if (before < 0) return 0;
  reader.cursor += static_cast<uint32_t>(before + 1);
  CPDFObj value;
  value.Parse(&reader, nullptr);
  if (value.tag != PDFOBJ_DICT || !value.dict->Find("Linearized")) return 0;
  const CPDFDict& dict = *value.dict;

  // Without its length an incremental update appended to the file cannot be seen, and the
  // hints would hide it: such a file is read through its sections.
  const int64_t size = source->GetSize(source);
  int64_t length = 0;
  if (!KLIntOrRounded(dict.Find("L"), &length) || length < 0 || length > INT32_MAX) return 0;
  linearLength = static_cast<int32_t>(length);
  bool accepted = size == length;
  if (!accepted && size == length + 1) {
    uint8_t last = 0;
    source->Seek(source, CKLStream::kSeekSet, length);
    accepted = source->Read(source, &last, 1) == 1 && KLIsSpaceNotNul(last);
  }
  if (!accepted) return 0;
  int64_t firstPage = 0;
  if (KLIntOrRounded(dict.Find("P"), &firstPage) && firstPage != 0) return 0;

  int64_t pages = 0;
  if (!KLIntOrRounded(dict.Find("N"), &pages)) return 0;
  // Every page is an object of the file: a count the file cannot hold is not used.
  if (pages < 1 || pages > kl_limits::kMaxObjectNumber || pages > size / kSmallestPage) return 0;
  KLFreePageList(list);
  list->entries = static_cast<CPDFPageCacheEntry*>(
      KLCalloc(static_cast<size_t>(pages) + 2, sizeof(CPDFPageCacheEntry)));
  if (!list->entries) return 0;
  list->count = static_cast<int32_t>(pages);

  int64_t first = 0;
  if (!KLIntOrRounded(dict.Find("O"), &first) || first < 1 || first > kl_limits::kMaxObjectNumber) {
    KLFreePageList(list);
    return 0;
  }
  list->entries[0].objNum = static_cast<int32_t>(first);
  list->entries[1].objNum = 1;  // the second page's objects are numbered from 1
  CoverFileEntries(first + 1, first + 1);
  NoteFileSize(first + 1);

  const CPDFObj* hints = dict.Find("H");
  if (!hints || hints->tag != PDFOBJ_ARRAY || hints->array->count < 2 ||
      hints->array->items[0].tag != PDFOBJ_INT || hints->array->items[0].w[0] < 0) {
    KLFreePageList(list);
    return 0;
  }
  const int64_t hintPos = hints->array->items[0].w[0];

  // The first-page section follows the dictionary's "endobj".
  reader.Skip(6);
  reader.SkipWhitespace();
  if (!LoadXRefSection(reader.Position())) return 0;
  return hintPos;
}

int32_t CPDFParser::LoadHintTables(int64_t position, CPDFPageList* list, int32_t pageSizes) {
  if (!source || position < 0) {
    KLFreePageList(list);
    return 0;
  }
  source->Seek(source, CKLStream::kSeekSet, position);
  CKLBufReader reader;
  reader.InitStream(source);
  CPDFObj value;
  value.Parse(&reader, nullptr);
  if (value.tag != PDFOBJ_STREAM) {
    KLFreePageList(list);
    return 0;
  }
  CPDFStream* stage = OpenStream(value.stream);
  if (!stage) return 0;
  int64_t length = 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kHintLimit, &length);
  delete stage;
  const int32_t result =
      ApplyHintTable(data, data ? static_cast<int32_t>(length) : 0, list, pageSizes);
  KLFree(data);
  return result;
}
