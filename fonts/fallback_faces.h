// The installed faces that new text falls back to, one character at a time, for characters the
// new-text font lacks: the default faces of the CJK collections first (the one of the
// character's script before the others), then every other installed TrueType face in the
// installed-font table's order. A face's characters are read from its character map once, when
// the search first reaches it; the answer for each character is kept.
#pragma once

#include <cstdint>
#include <string>

#include "core/array.h"
#include "core/range_set.h"

class CKLSysFontTable;

class CKLFallbackFaces {
 public:
  // Faces of `table`, which must outlive this object.
  explicit CKLFallbackFaces(CKLSysFontTable* table) : table_(table) {}
  ~CKLFallbackFaces();
  CKLFallbackFaces(const CKLFallbackFaces&) = delete;
  CKLFallbackFaces& operator=(const CKLFallbackFaces&) = delete;

  // The CJK collections whose default faces come first.
  enum Collection : int32_t { kGB1, kCNS1, kJapan1, kKorea1, kCollections };

  // The font file ("path,N" for face N) of the first face that maps `c` and whose program can be
  // embedded as new text (TrueType outlines our reader reads); null when no installed face does.
  const char* FaceFor(uint32_t c);

 private:
  struct Candidate {
    std::string file;  // "path,N"
    bool read = false;      // its characters were read
    bool readable = false;  // the TrueType reader of new text reads it
    CKLRangeSet chars;      // empty when the face cannot serve new text
  };
  struct Answer {
    uint32_t c;
    int32_t candidate;  // -1: none
  };

  // The candidates, made on first use: the default faces, then every installed file.
  void ListCandidates();
  // The index of the candidate of that face, added when new; -1 when memory runs out.
  int32_t AddCandidate(const std::string& path, int32_t faceIndex);
  // Reads the characters of candidate i once; true when it maps c.
  bool Maps(int64_t i, uint32_t c);
  // The first candidate that maps c, searched in script order; -1 when none.
  int32_t Search(uint32_t c);

  CKLSysFontTable* table_;
  bool listed_ = false;
  int32_t defaults_[kCollections] = {-1, -1, -1, -1};  // candidate of each collection's face
  CKLArray<Candidate*> candidates_;  // owned
  CKLArray<Answer> answers_;  // sorted by character
};
