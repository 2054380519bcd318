#include "fonts/fallback_faces.h"

#include <algorithm>
#include <new>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "fonts/font_face.h"
#include "fonts/font_path.h"
#include "fonts/freetype_library.h"
#include "fonts/sys_font_table.h"

namespace {

constexpr const char* kOrderings[] = {"GB1", "CNS1", "Japan1", "Korea1"};

bool In(uint32_t c, uint32_t first, uint32_t last) { return c >= first && c <= last; }

// The collection whose face a character's script looks right in: Hangul in the Korean face,
// kana in the Japanese one, Bopomofo in the traditional Chinese one, the rest in the simplified
// Chinese one.
int32_t CollectionOf(uint32_t c) {
  if (In(c, 0x1100, 0x11FF) || In(c, 0x3130, 0x318F) || In(c, 0xA960, 0xA97F) || In(c, 0xAC00, 0xD7FF))
    return CKLFallbackFaces::kKorea1;
  if (In(c, 0x3040, 0x30FF) || In(c, 0x31F0, 0x31FF) || In(c, 0xFF66, 0xFF9F)) return CKLFallbackFaces::kJapan1;
  if (In(c, 0x3100, 0x312F) || In(c, 0x31A0, 0x31BF)) return CKLFallbackFaces::kCNS1;
  return CKLFallbackFaces::kGB1;
}

// Appends the characters the face maps to a glyph it has, in ascending order, as ranges.
void ReadCharacters(CKLFontFace* face, CKLRangeSet* chars) {
  face->SelectUnicode();
  FT_Face ft = face->ftFace;
  if (!ft || !ft->charmap || ft->charmap->encoding != FT_ENCODING_UNICODE) return;
  CKLArray<CKLRangeSet::Range>& ranges = chars->ranges;
  FT_UInt glyph = 0;
  for (FT_ULong c = KLFreeType().FT_Get_First_Char(ft, &glyph); glyph != 0; c = KLFreeType().FT_Get_Next_Char(ft, c, &glyph)) {
    if (glyph >= static_cast<FT_UInt>(ft->num_glyphs) || c > 0x10FFFF) continue;
    const uint32_t code = static_cast<uint32_t>(c);
    if (!ranges.Empty() && ranges.Last().last + 1 == code) {
      ranges.Last().last = code;
    } else if (!ranges.Append(CKLRangeSet::Range{code, code})) {
      return;
    }
  }
}

// A face of TrueType outlines (maxp version 1.0; CFF faces have 0.5).
bool HasTrueTypeOutlines(CKLFontFace* face) {
  const auto* maxp = face && face->ftFace
                         ? static_cast<const TT_MaxProfile*>(KLFreeType().FT_Get_Sfnt_Table(face->ftFace, FT_SFNT_MAXP))
                         : nullptr;
  return maxp && maxp->version >= 0x10000;
}

}  // namespace

CKLFallbackFaces::~CKLFallbackFaces() {
  for (Candidate* c : candidates_) delete c;
}

int32_t CKLFallbackFaces::AddCandidate(const std::string& path, int32_t faceIndex) {
  const std::string file = path + "," + std::to_string(faceIndex);
  for (int64_t i = 0; i < candidates_.Count(); ++i) {
    if (candidates_[i]->file == file) return static_cast<int32_t>(i);
  }
  Candidate* c = new (std::nothrow) Candidate;
  if (!c) return -1;
  c->file = file;
  if (!candidates_.Append(c)) {
    delete c;
    return -1;
  }
  return static_cast<int32_t>(candidates_.Count() - 1);
}

void CKLFallbackFaces::ListCandidates() {
  listed_ = true;
  if (!table_) return;
  for (int32_t k = 0; k < kCollections; ++k) {
    const CKLFontFace* face = table_->DefaultFace(kOrderings[k], 0);
    if (face && !face->path.empty()) defaults_[k] = AddCandidate(face->path, face->faceIndex);
  }
  for (const CKLSysFontTable::FileRow& row : table_->files) AddCandidate(row.path, row.faceIndex);
}

bool CKLFallbackFaces::Maps(int64_t i, uint32_t c) {
  Candidate& candidate = *candidates_[i];
  if (!candidate.read) {
    candidate.read = true;
    CKLFontFace* face = nullptr;
    std::string path;
    int32_t faceIndex = 0;
    if (KLSplitFontPath(candidate.file.c_str(), &path, &faceIndex))
      face = CKLFontFace::OpenFile(path.c_str(), faceIndex, table_->Library());
    // Only TrueType outlines can be embedded for new text.
    if (HasTrueTypeOutlines(face)) ReadCharacters(face, &candidate.chars);
    CKLFontFace::Destroy(face);
  }
  if (!candidate.chars.Contains(c)) return false;
  // Reading the face whole costs more than its character map: it is done for a face that has a
  // character asked for, once. A face our reader does not take serves nothing.
  if (!candidate.readable) {
    candidate.readable = KLCanReadFontFace(candidate.file.c_str());
    if (!candidate.readable) {
      candidate.chars.Clear();
      return false;
    }
  }
  return true;
}

int32_t CKLFallbackFaces::Search(uint32_t c) {
  if (!listed_) ListCandidates();
  const int32_t preferred = defaults_[CollectionOf(c)];
  if (preferred >= 0 && Maps(preferred, c)) return preferred;
  for (int64_t i = 0; i < candidates_.Count(); ++i) {
    if (i != preferred && Maps(i, c)) return static_cast<int32_t>(i);
  }
  return -1;
}

const char* CKLFallbackFaces::FaceFor(uint32_t c) {
  const Answer* first = answers_.Data();
  const int64_t at = std::partition_point(first, first + answers_.Count(), [c](const Answer& a) { return a.c < c; }) - first;
  int32_t found;
  if (at < answers_.Count() && answers_[at].c == c) {
    found = answers_[at].candidate;
  } else {
    found = Search(c);
    answers_.Insert(at, Answer{c, found});
  }
  return found >= 0 ? candidates_[found]->file.c_str() : nullptr;
}
