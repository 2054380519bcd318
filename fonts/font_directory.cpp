/*
 * Reads the table directories of font files and collections from a stream, and the strings of
 * their name tables. Read fills faces, one entry per font, with the records of the tables in
 * kTags; Record, ReadNameTable and ReadNameText then work from those entries and go back to the
 * stream for the data, so Read comes first and the stream must outlive them. ReadFace instead
 * hands one directory whole to its caller and leaves faces alone, but it replaces stream and
 * size_, so later name reads go to its source. Counts taken from the file are checked against its
 * size before arrays are sized by them.
 */
#include "fonts/font_directory.h"

#include <cstring>

#include "core/big_endian.h"
#include "core/limits.h"
#include "core/stream.h"
#include "platform/codepage.h"

namespace {

// The order must be that of the Table values: Read stores a record under its position here and
// Record looks it up by Table.
constexpr uint32_t kTags[CKLFontDirectory::kTableCount] = {
    0x636D6170,  // cmap
    0x6E616D65,  // name
    0x68656164,  // head
    0x6D617870,  // maxp
    0x706F7374,  // post
    0x6C6F6361,  // loca
    0x676C7966,  // glyf
    0x47535542,  // GSUB
};
constexpr uint32_t kCollectionTag = 0x74746366;  // ttcf

// Big-endian UTF-16 bytes in the ANSI code page.
std::string Utf16BeToAnsi(const uint8_t* bytes, int32_t length) {
  const int32_t units = length / 2;
  if (units <= 0) return std::string();
  CKLArray<char16_t> wide;
  if (!wide.Resize(units)) return std::string();
  for (int32_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(KLBigEndian16(bytes + 2 * i));
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written, and NULs inside the text are converted like other characters.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.Data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.Data(), units, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

bool CKLFontDirectory::ReadAt(int64_t at, void* out, int64_t n) const {
  if (n <= 0) return false;
  // Bytes the stream cannot give stay zero. The callers ignore the result and rely on this: a
  // header cut short reads as zero counts and offsets. With n of 0 or less, out is left untouched.
  std::memset(out, 0, static_cast<size_t>(n));
  if (!stream || at < 0 || at >= size_) return false;
  const int64_t avail = size_ - at < n ? size_ - at : n;
  stream->Seek(stream, CKLStream::kSeekSet, at);
  int64_t got = 0;
  // A read may return fewer bytes than asked for; only 0 ends the loop early.
  while (got < avail) {
    const uint32_t r = stream->Read(stream, static_cast<uint8_t*>(out) + got,
                                    static_cast<uint32_t>(avail - got));
    if (r == 0) break;
    got += r;
  }
  return got > 0;
}

int32_t CKLFontDirectory::Read(CKLStream* source) {
  stream = source;
  faces.Clear();
  faceCount = 0;
  collection = false;
  tag = 0;
  size_ = stream ? stream->GetSize(stream) : 0;
  uint8_t head[12];
  ReadAt(0, head, sizeof head);
  CKLArray<uint32_t> offsets;
  if (KLReadBE32(head) == kCollectionTag) {
    collection = true;
    tag = KLReadBE32(head + 4);
    // Each face needs its four-byte offset in the header.
    int64_t count = KLReadBE32(head + 8);
    const int64_t fits = size_ > 12 ? (size_ - 12) / 4 : 0;
    if (count > fits) count = fits;
    if (count > kl_limits::kMaxCollectionFaces) count = kl_limits::kMaxCollectionFaces;
    if (!offsets.Resize(count)) count = 0;
    for (int64_t i = 0; i < count; ++i) {
      uint8_t raw[4];
      ReadAt(12 + 4 * i, raw, 4);
      offsets[i] = KLReadBE32(raw);
    }
  } else {
    tag = KLReadBE32(head);
    // A file without the collection tag is one face whose directory starts at byte 0.
    offsets.Append(0);
  }
  if (!faces.Resize(offsets.Count())) return 0;
  faceCount = static_cast<uint32_t>(offsets.Count());
  // Faces may share one directory; all of them together read no more records than the file holds.
  int64_t recordsLeft = size_ / 16;
  for (int64_t f = 0; f < offsets.Count(); ++f) {
    Face& face = faces[f];
    // A zero tag marks a table as absent, which is what Record tests.
    std::memset(&face, 0, sizeof face);
    face.offset = offsets[f];
    uint8_t count[2];
    ReadAt(int64_t{face.offset} + 4, count, 2);
    int64_t numTables = KLBigEndian16(count);
    const int64_t start = int64_t{face.offset} + 12;
    const int64_t fits = size_ > start ? (size_ - start) / 16 : 0;
    if (numTables > fits) numTables = fits;
    if (numTables > recordsLeft) numTables = recordsLeft;
    // A file of 1600 bytes allows 100 records: faces sharing one directory of 40 get 40, 40, 20
    // and then none.
    recordsLeft -= numTables;
    CKLArray<uint8_t> raw;
    if (numTables == 0 || !raw.Resize(16 * numTables)) continue;
    ReadAt(start, raw.Data(), 16 * numTables);
    for (int64_t t = 0; t < numTables; ++t) {
      const uint8_t* p = raw.Data() + 16 * t;
      const TableRecord r{KLReadBE32(p), KLReadBE32(p + 4), KLReadBE32(p + 8),
                          KLReadBE32(p + 12)};
      // The first test keeps the subtraction from going negative. A record skipped here leaves its
      // table absent.
      if (r.offset > size_ || r.length > size_ - r.offset) continue;  // outside the file
      for (int32_t k = 0; k < kTableCount; ++k) {
        // When a directory repeats a tag, the last usable record wins.
        if (r.tag == kTags[k]) face.tables[k] = r;
      }
    }
  }
  return 0;
}

// Stricter than Read: a directory that does not fit is refused, not shortened. Gives 2 for more
// than maxTables tables and 1 for a short file or failed allocation, with records empty in either
// case. The records' own offsets and lengths are not checked, so the caller must do that, as
// HideIdentityTopMatrix does.
int32_t CKLFontDirectory::ReadFace(CKLStream* source, int64_t offset, int64_t maxTables,
                                   OffsetTable* header, CKLArray<TableRecord>* records) {
  stream = source;
  size_ = stream ? stream->GetSize(stream) : 0;
  records->Clear();
  std::memset(header, 0, sizeof *header);
  if (offset < 0 || offset > size_ || size_ - offset < 12) return 1;
  uint8_t head[12];
  ReadAt(offset, head, sizeof head);
  *header = OffsetTable{KLReadBE32(head), KLBigEndian16(head + 4), KLBigEndian16(head + 6),
                        KLBigEndian16(head + 8), KLBigEndian16(head + 10)};
  const int64_t n = header->numTables;
  if (n > maxTables) return 2;
  if ((size_ - offset - 12) / 16 < n) return 1;
  CKLArray<uint8_t> raw;
  if (n == 0) return 0;
  if (!raw.Resize(16 * n) || !records->Resize(n)) {
    records->Clear();
    return 1;
  }
  ReadAt(offset + 12, raw.Data(), 16 * n);
  for (int64_t t = 0; t < n; ++t) {
    const uint8_t* p = raw.Data() + 16 * t;
    (*records)[t] = TableRecord{KLReadBE32(p), KLReadBE32(p + 4), KLReadBE32(p + 8),
                                KLReadBE32(p + 12)};
  }
  return 0;
}

// The pointer leads into faces and is good only until the next Read.
const CKLFontDirectory::TableRecord* CKLFontDirectory::Record(int32_t face, Table table) const {
  if (face < 0 || face >= faces.Count() || table < 0 || table >= kTableCount) return nullptr;
  const TableRecord& r = faces[face].tables[table];
  return r.tag != 0 ? &r : nullptr;
}

// False only when the face has no name table; a table without usable records gives true and a
// count of 0.
bool CKLFontDirectory::ReadNameTable(int32_t face, NameTable* table) const {
  table->records.Clear();
  table->format = table->count = table->stringOffset = 0;
  const TableRecord* r = Record(face, kName);
  if (!r) return false;
  uint8_t head[6];
  ReadAt(r->offset, head, sizeof head);
  table->format = KLBigEndian16(head);
  table->stringOffset = KLBigEndian16(head + 4);
  // The records must lie inside the table.
  int64_t count = KLBigEndian16(head + 2);
  // A table of 30 bytes holds (30 - 6) / 12 = 2 records, whatever its header claims.
  const int64_t fits = r->length > 6 ? (r->length - 6) / 12 : 0;
  if (count > fits) count = fits;
  CKLArray<uint8_t> raw;
  if (count == 0 || !raw.Resize(12 * count) || !table->records.Resize(count)) {
    table->records.Clear();
    return true;
  }
  table->count = static_cast<uint16_t>(count);
  ReadAt(int64_t{r->offset} + 6, raw.Data(), 12 * count);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.Data() + 12 * i;
    table->records[i] =
        NameRecord{KLBigEndian16(p),     KLBigEndian16(p + 2), KLBigEndian16(p + 4),
                   KLBigEndian16(p + 6), KLBigEndian16(p + 8), KLBigEndian16(p + 10)};
  }
  return true;
}

int32_t CKLFontDirectory::ReadName(int32_t index, int32_t face, const NameTable& table,
                                   std::string* text) const {
  text->clear();
  if (index < 0 || index >= table.records.Count()) return 1;
  const uint16_t id = table.records[index].nameID;
  // In the OpenType name table these are the identifiers and full or PostScript names of a font;
  // family and style names are refused.
  if (id != 3 && id != 4 && id != 6 && id != 18 && id != 20) return 1;
  return ReadNameText(index, face, table, text);
}

// The table must come from ReadNameTable for the same face, since its offsets are added to that
// face's record.
int32_t CKLFontDirectory::ReadNameText(int32_t index, int32_t face, const NameTable& table,
                                       std::string* text) const {
  text->clear();
  const TableRecord* r = Record(face, kName);
  if (!r || index < 0 || index >= table.records.Count()) return 1;
  const NameRecord& rec = table.records[index];
  // Unicode text: the Unicode platform (not its language 4) and the Windows encodings 0, 1 and 10;
  // the other Windows encodings and the Macintosh platform hold bytes.
  bool utf16;
  if (rec.platformID == 0) {
    if (rec.languageID == 4) return 1;
    utf16 = true;
  } else if (rec.platformID == 3) {
    utf16 = rec.encodingID == 0 || rec.encodingID == 1 || rec.encodingID == 10;
  } else if (rec.platformID == 1) {
    utf16 = false;
  } else {
    return 1;
  }
  if (!utf16 && (rec.length == 0 || rec.length == 256)) return 1;
  // Both limits fit the 512-byte buffer, and 510 is even so that no UTF-16 unit is split: 600
  // bytes are cut to 255 units.
  const int32_t length = utf16 ? (rec.length < 510 ? rec.length : 510) : (rec.length < 511 ? rec.length : 511);
  // The string lies inside the name table.
  const int64_t at = int64_t{r->offset} + table.stringOffset + rec.offset;
  if (int64_t{table.stringOffset} + rec.offset + length > r->length) return 1;
  uint8_t bytes[512];
  ReadAt(at, bytes, length);
  if (utf16) {
    *text = Utf16BeToAnsi(bytes, length);
  } else {
    text->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  const size_t nul = text->find('\0');
  if (nul != std::string::npos) text->resize(nul);
  return 0;
}
