// CKLFontDirectory: the table directory of a TrueType or OpenType file or collection, read from a
// byte stream: per face its offset and the records of the eight tables the font code uses, and
// the name table with its strings. Every count, offset and length is checked against the stream's
// size; records that point outside it count as absent.
#pragma once

#include <cstdint>
#include <string>

#include "core/array.h"

class CKLStream;

class CKLFontDirectory {
 public:
  enum Table : int32_t { kCmap, kName, kHead, kMaxp, kPost, kLoca, kGlyf, kGsub, kTableCount };

  struct TableRecord {
    uint32_t tag;
    uint32_t checksum;
    uint32_t offset;  // from the start of the file
    uint32_t length;
  };
  struct Face {
    uint32_t offset;
    TableRecord tables[kTableCount];  // all zero for a table the face lacks
  };
  struct NameRecord {
    uint16_t platformID;
    uint16_t encodingID;
    uint16_t languageID;
    uint16_t nameID;
    uint16_t length;
    uint16_t offset;
  };
  struct NameTable {
    uint16_t format = 0;
    uint16_t count = 0;
    uint16_t stringOffset = 0;
    CKLArray<NameRecord> records;
  };

  // Reads the directory of the stream's file (the stream must outlive the directory's use).
  // Returns 0; a file that is no font gives one face without tables.
  int32_t Read(CKLStream* stream);
  // The name table of a face; false (and no records) when the face has none.
  bool ReadNameTable(int32_t face, NameTable* table) const;
  // The text of name record `index` for the installed-font table: 0 with the text (in the ANSI
  // code page, cut at its first NUL) for the names 3, 4, 6, 18 and 20 in a form it reads;
  // nonzero otherwise.
  int32_t ReadName(int32_t index, int32_t face, const NameTable& table, std::string* text) const;
  // The same for a record of any name: 0 with the text, nonzero when it is not in a form read.
  int32_t ReadNameText(int32_t index, int32_t face, const NameTable& table, std::string* text) const;

  const TableRecord* Record(int32_t face, Table table) const;

  // The offset table of the one face at `offset` of `source` (the stream is remembered as by
  // Read) and all its records as stored, whatever their tags and wherever they point: 0; 1 when
  // the 12-byte header or one of the records is cut by the stream's end; 2 (and no records read)
  // when the face declares more than `maxTables` tables. Used by the TrueType reader.
  struct OffsetTable {
    uint32_t version;
    uint16_t numTables;
    uint16_t searchRange;
    uint16_t entrySelector;
    uint16_t rangeShift;
  };
  int32_t ReadFace(CKLStream* source, int64_t offset, int64_t maxTables, OffsetTable* header,
                   CKLArray<TableRecord>* records);

  uint32_t faceCount = 0;
  uint32_t tag = 0;  // the collection version for a "ttcf" file, else its first four bytes
  bool collection = false;
  CKLArray<Face> faces;
  CKLStream* stream = nullptr;

 private:
  // Reads `n` bytes at `at`; what lies beyond the stream reads as zeros. False when none lay in it.
  bool ReadAt(int64_t at, void* out, int64_t n) const;
  int64_t size_ = 0;
};
