/*
 * Opens a font from a file or from memory through FreeType, fixes it at 256 pixels per em and
 * serves glyph indices, names, outlines and coverage masks from it. A character code or glyph name
 * becomes a glyph index through the selected charmap, the GSUB table or a name index;
 * GetGlyphOutline then loads that glyph in the current style and caches a copy. Finished masks are
 * handed to AddMask, which files them under the outline's key. Charmap and style are state of the
 * face, so users sharing one set both before asking. The outline, mask and name lookups share one
 * hash structure, whose entries are positions in a companion array.
 */
#include "fonts/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SYSTEM_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "core/stream.h"
#include "core/string_util.h"
#include "fonts/font_directory.h"
#include "fonts/freetype_library.h"
#include "fonts/std_fonts.h"
#include "fonts/sys_font_table.h"
#include "platform/codepage.h"

namespace {

constexpr uint32_t kVert = CKLGsub::Tag('v', 'e', 'r', 't');

// The engine's heap for FreeType, shared by every library; it is never freed, so a library may
// outlive the table that made it.
void* FtAlloc(FT_Memory, long size) { return std::malloc(static_cast<size_t>(size)); }
void FtFree(FT_Memory, void* block) { std::free(block); }
// FreeType also passes the block's current size, which goes unnamed here because realloc keeps
// track of it itself.
void* FtRealloc(FT_Memory, long, long size, void* block) {
  return std::realloc(block, static_cast<size_t>(size));
}
FT_MemoryRec_ g_ftMemory = {nullptr, FtAlloc, FtFree, FtRealloc};

// Families whose glyphs are assembled by their hinting instructions.
const char* const kTrickyFamilies[] = {
    "cpop",          "DFGirl-W6-WIN-BF", "DFGothic-EB",  "DFGyoSho-Lt",  "DFHei",
    "DFHSGothic-W5", "DFHSMincho-W3",    "DFHSMincho-W7", "DFKaiSho-SB", "DFKaiShu",
    "DFKai-SB",      "DFMing",           "DLC",          "HuaTianKaiTi", "HuaTianSongTi",
    "Ming(for ISO10646)", "MingLiU",     "MingMedium",   "PMingLiU",     "MingLi43",
};

// Shared answer for glyph indices above 0xFFFF, which would run into the style bits of a cache
// key. Its own key cannot meet one built by GetGlyphOutline, whose highest is 0x301FFFF.
const CKLGlyphOutline kEmptyOutline = {0, 0, nullptr, nullptr, nullptr, 1, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu};

// The ANSI path as the file system's UTF-8 name.
std::string Utf8Path(const char* ansi) {
  // A length of -1 makes both conversions include the terminating NUL in their counts, so the
  // buffers are sized with it. Any failure gives an empty string.
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  if (units <= 0) return std::string();
  CKLArray<char16_t> wide;
  if (!wide.Resize(units)) return std::string();
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.Data(), units);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.Data(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.Data(), -1, out.data(), bytes, nullptr, nullptr);
  // Drops the NUL that the conversion counted: a three-letter ASCII path gives 4 bytes and leaves
  // a string of size 3.
  out.pop_back();
  return out;
}

// FT_Pos is a long, which has 64 bits on some platforms; values outside the 32-bit fields of an
// outline saturate instead of wrapping.
int32_t Clamp32(FT_Pos v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Folds the high bits into the low ones, because SlotIndex takes a slot from the low bits alone.
// Each step can be undone, so two different keys never get the same 32-bit hash, though they may
// still start at the same slot.
uint32_t Hash(uint32_t key) {
  key ^= key >> 16;
  key *= 0x7FEB352Du;
  key ^= key >> 15;
  return key;
}

// A mask key as the cache keeps it: the outline by its glyph and style.
struct MaskId {
  uint32_t glyph;
  int32_t sub;
  int64_t lift;
  int64_t scaleX;
  int64_t scaleY;
  bool operator==(const MaskId&) const = default;
};

// Reads the key out of the outline, so the outline must still be alive here; afterwards the id no
// longer refers to it. With both offsets in 0 to 3 the packed value is unique: subX 2 and subY 3
// give 11.
MaskId IdOf(const CKLGlyphMaskKey& k) { return MaskId{k.outline->key, k.subX * 4 + k.subY, k.lift, k.scaleX, k.scaleY}; }

// Mixes each field in turn, then folds the upper half of the 64-bit product into the lower. Unlike
// outline keys, different ids can collide here, so FindMask compares the whole MaskId.
uint32_t MaskHash(const MaskId& k) {
  uint64_t h = k.glyph;
  for (uint64_t v : {static_cast<uint64_t>(k.lift), static_cast<uint64_t>(k.scaleX), static_cast<uint64_t>(k.scaleY),
                     static_cast<uint64_t>(k.sub)})
    h = (h ^ v) * 0x9E3779B97F4A7C15u;
  return Hash(static_cast<uint32_t>(h ^ (h >> 32)));
}

uint32_t NameHash(const char* name) { return Hash(KLHashBytes(name)); }

}  // namespace

struct CKLFontFace::CachedGlyph {
  uint32_t key;
  CKLGlyphOutline outline;
  // The points, the contour ends and the tags follow in the same block.
};

struct CKLFontFace::CachedMask {
  MaskId key;
  CKLGlyphMask mask;
  // The coverage bytes follow in the same block.
};

FT_LibraryRec_* CKLFontFace::NewLibrary() {
  const CKLFreeTypeLibrary* ft = CKLFreeTypeLibrary::Get();
  FT_Library library = nullptr;
  if (!ft || ft->FT_New_Library(&g_ftMemory, &library) != 0) return nullptr;
  // FT_New_Library gives a library without any font drivers, so the modules must be added before a
  // face can be opened. The default properties come after them because they are set on modules
  // already present.
  ft->FT_Add_Default_Modules(library);
  ft->FT_Set_Default_Properties(library);
  return library;
}

void CKLFontFace::ReleaseLibrary(FT_LibraryRec_* library) {
  if (library) KLFreeType().FT_Done_Library(library);
}

CKLFontFace* CKLFontFace::OpenMemory(const uint8_t* data, int32_t size, FT_LibraryRec_* library) {
  CKLFontFace* face = new (std::nothrow) CKLFontFace;
  if (!face) return nullptr;
  face->memory = data;
  face->memorySize = size;
  // Without data the face is still returned, with ftFace null, which the other methods test before
  // using FreeType.
  if (data && size > 0) face->Open(library, nullptr, 0);
  return face;
}

CKLFontFace* CKLFontFace::OpenFile(const char* path, int32_t faceIndex, FT_LibraryRec_* library) {
  CKLFontFace* face = new (std::nothrow) CKLFontFace;
  if (!face) return nullptr;
  face->faceIndex = faceIndex;
  if (path) {
    const std::string utf8 = Utf8Path(path);
    face->Open(library, utf8.c_str(), faceIndex);
    // Kept only when FreeType opened the file. The ANSI form is stored, not the UTF-8 one, since
    // LoadGsub hands it to CKLStreamFile; a non-empty path is also how LoadGsub tells a file face
    // from a memory face.
    if (face->ftFace) face->path = path;
  }
  return face;
}

// Leaves the face untouched on failure: ftFace and library_ are set together after FT_Open_Face
// succeeds, so the destructor has a library reference to drop exactly when there is a face.
void CKLFontFace::Open(FT_LibraryRec_* library, const char* utf8Path, int32_t index) {
  if (!library || index < 0) return;
  FT_Open_Args args;
  std::memset(&args, 0, sizeof args);
  if (utf8Path) {
    args.flags = FT_OPEN_PATHNAME;
    args.pathname = const_cast<char*>(utf8Path);
  } else {
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = memory;
    args.memory_size = memorySize;
  }
  FT_Face face = nullptr;
  if (KLFreeType().FT_Open_Face(library, &args, index, &face) != 0) return;
  ftFace = face;
  library_ = library;
  KLFreeType().FT_Reference_Library(library);
  // Also leaves the Unicode charmap selected as the starting state. When there is none,
  // SelectUnicode and UnicodeGlyphNamed do nothing for this face.
  hasUnicode = KLFreeType().FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0;
  // Sizes are in 26.6 units and zero resolutions mean 72 dpi, so this asks for 256 pixels per em.
  // One em is then 256 * 64 = 16384 outline units.
  FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_NOMINAL, 256 << 6, 256 << 6, 0, 0};
  KLFreeType().FT_Request_Size(face, &request);
}

CKLFontFace::~CKLFontFace() {
  // The face goes before the library reference, since dropping the last reference shuts down the
  // driver that the face depends on.
  if (ftFace) KLFreeType().FT_Done_Face(ftFace);
  ftFace = nullptr;
  ClearGlyphCache();
  // Needed besides ClearGlyphCache, which leaves the masks alone while they hold no more than half
  // the budget.
  ClearMasks();
  gsub.Free();
  ReleaseLibrary(library_);
}

void CKLFontFace::Destroy(CKLFontFace* face) { delete face; }

void CKLFontFace::Release(CKLFontFace* face) {
  if (!face || --face->refCount > 0) return;
  // The row must let go of the face before it is freed, or the table would go on handing out a
  // dead pointer.
  if (face->table) face->table->ForgetFace(face);
  Destroy(face);
}

// Cached outlines are not cleared by a change of style, because the style is part of their key;
// switching back finds them again.
void CKLFontFace::SetStyle(int32_t wantBold, int32_t wantItalic, int32_t wantVertical) {
  const uint8_t b = wantBold != 0, i = wantItalic != 0, v = wantVertical != 0;
  // The slant follows the requested direction, so a request differing only there counts.
  if (!ftFace || (b == bold && i == italic && v == verticalRequested)) return;
  bold = b;
  italic = i;
  verticalRequested = v;
  // May stay 0 although vertical was asked for, when the font has no usable GSUB table. That is
  // why the early return compares verticalRequested: comparing this field would repeat the work on
  // each call.
  vertical = v ? static_cast<uint8_t>(LoadGsub()) : 0;
  if (!italic) {
    KLFreeType().FT_Set_Transform(ftFace, nullptr, nullptr);
    return;
  }
  // The order is xx, xy, yx, yy. Horizontally x grows by 0.1875 of y, so a point one em up (16384)
  // moves 3072 units right; vertically y drops by 0.1875 of x instead.
  FT_Matrix m = {0x10000, v ? 0 : kSlant, v ? -kSlant : 0, 0x10000};
  KLFreeType().FT_Set_Transform(ftFace, &m, nullptr);
}

int32_t CKLFontFace::LoadGsub() {
  if (!ftFace) return 0;
  if (gsubState != 0) return gsubState > 0;
  // Set before the attempt, so that each early return below counts as a final failure and the file
  // is not opened again on later calls.
  gsubState = -1;
  CKLStreamFile file;
  CKLStreamMemFix block(const_cast<uint8_t*>(memory), memory ? memorySize : 0);
  CKLStream* stream = &block;
  if (!path.empty()) {
    if (file.Open(path.c_str()) != CKLFile::kOpened) return 0;
    stream = &file;
  }
  CKLFontDirectory directory;
  directory.Read(stream);
  const CKLFontDirectory::TableRecord* r = directory.Record(faceIndex, CKLFontDirectory::kGsub);
  // An absent table has an all-zero record, so offset 0 means there is no GSUB to load.
  if (r && r->offset != 0 && gsub.Load(stream, r->offset, r->length)) gsubState = 1;
  return gsubState > 0;
}

uint16_t CKLFontFace::CharToGlyph(uint32_t code) {
  if (!ftFace || !ftFace->charmap) return 0;
  const FT_UInt glyph = KLFreeType().FT_Get_Char_Index(ftFace, code);
  // A charmap may name glyphs the font does not have; these count as unmapped, so callers get an
  // index they can load.
  if (glyph == 0 || glyph >= static_cast<FT_UInt>(ftFace->num_glyphs)) return 0;
  if (vertical) {
    const uint16_t v = gsub.SubstituteByFeature(static_cast<uint16_t>(glyph), kVert);
    // Without a vertical form, or with one beyond the glyph count, the ordinary glyph is used.
    if (v != 0 && v < ftFace->num_glyphs) return v;
  }
  return static_cast<uint16_t>(glyph);
}

uint32_t CKLFontFace::GlyphByName(const char* name) {
  if (!name || !ftFace || !FT_HAS_GLYPH_NAMES(ftFace)) return 0;
  return GlyphByName(name, GlyphNameToUnicode(name));
}

// Tries the cheap ways first: the finished index, then the Unicode charmap, and only then builds
// the index. If building failed, every name the charmap misses goes to FreeType's own search.
uint32_t CKLFontFace::GlyphByName(const char* name, uint32_t listed) {
  if (!name || !ftFace || !FT_HAS_GLYPH_NAMES(ftFace)) return 0;
  if (namesState_ > 0 && name[0] != 0) {
    // Once the names are indexed, a name that no glyph bears is no glyph, and one that a single
    // glyph bears is that glyph: the Unicode charmap could find no other.
    const int32_t known = IndexedName(name);
    if (known < 0) return 0;
    // A shared name goes on to the charmap lookup, so it gets the same glyph as it did before the
    // index existed.
    if (!namedGlyphs_[known].shared) return namedGlyphs_[known].glyph;
  }
  if (const uint32_t glyph = UnicodeGlyphNamed(name, listed)) return glyph;
  if (namesState_ == 0) IndexGlyphNames();
  // The index leaves out empty names, so an empty one is put to FreeType too.
  if (namesState_ < 0 || name[0] == 0) return KLFreeType().FT_Get_Name_Index(ftFace, name);
  const int32_t hit = IndexedName(name);
  return hit >= 0 ? namedGlyphs_[hit].glyph : 0;
}

// Compares the stored hash before the text, so most other entries met along the chain are passed
// over without touching their names.
int32_t CKLFontFace::IndexedName(const char* name) const {
  const uint32_t hash = NameHash(name);
  return nameSlots_.Find(hash, [this, name, hash](int32_t e) {
    return namedGlyphs_[e].hash == hash && std::strcmp(nameBytes_.Data() + namedGlyphs_[e].offset, name) == 0;
  });
}

uint32_t CKLFontFace::UnicodeGlyphNamed(const char* name, uint32_t listed) {
  const FT_CharMap selected = ftFace->charmap;
  const uint32_t unicode = hasUnicode && selected ? listed : 0;
  if (unicode == 0) return 0;
  SelectUnicode();
  const FT_UInt glyph = KLFreeType().FT_Get_Char_Index(ftFace, unicode);
  // Puts back the charmap the caller had selected; otherwise a name lookup would change what
  // CharToGlyph and NextChar answer next.
  if (ftFace->charmap != selected) KLFreeType().FT_Set_Charmap(ftFace, selected);
  char own[256];
  // The charmap may lead to a glyph with a different name, so the glyph's own name decides. An
  // unmapped character gives glyph 0, which GlyphName refuses.
  return GlyphName(glyph, own) && std::strcmp(own, name) == 0 ? glyph : 0;
}

// Builds into local arrays and moves them into the members only when complete, so a return partway
// leaves no partial index behind.
void CKLFontFace::IndexGlyphNames() {
  // FreeType gives the first glyph of a name; a name it could not report whole (or at all)
  // leaves the lookups to it.
  namesState_ = -1;
  const int64_t glyphs = ftFace->num_glyphs;
  CKLArray<char> bytes;
  CKLArray<NamedGlyph> named;
  SlotIndex slots;
  // Room for every name made at once (most names are short), so that the walk seldom moves them.
  if (!bytes.Reserve(glyphs * 12) || !named.Reserve(glyphs) || !slots.Reserve(glyphs)) return;
  // Works from offsets, not pointers, because the byte array may move when it grows.
  const auto nameOf = [&bytes, &named](int32_t e) { return bytes.Data() + named[e].offset; };
  const CKLFreeTypeLibrary& ft = KLFreeType();
  for (FT_Long glyph = 0; glyph < glyphs; ++glyph) {
    char name[256];
    name[0] = 0;
    if (ft.FT_Get_Glyph_Name(ftFace, static_cast<FT_UInt>(glyph), name, sizeof name) != 0) return;
    const size_t length = std::strlen(name);
    // A name of 255 bytes fills the buffer and may have been cut short. Indexing it could give a
    // wrong match, so the whole index is given up.
    if (length + 1 >= sizeof name) return;
    if (length == 0) continue;
    const uint32_t hash = NameHash(name);
    const int32_t earlier =
        slots.Find(hash, [&](int32_t e) { return named[e].hash == hash && std::strcmp(nameOf(e), name) == 0; });
    if (earlier >= 0) {
      // The first glyph keeps the name; later ones just mark it as shared.
      named[earlier].shared = true;
      continue;
    }
    const int64_t offset = bytes.Count();
    if (offset > INT32_MAX - 256 || !bytes.AppendRange(name, static_cast<int64_t>(length) + 1)) return;
    if (!named.Append(NamedGlyph{static_cast<int32_t>(offset), static_cast<uint32_t>(glyph), hash, false})) return;
    if (!slots.Add(static_cast<int32_t>(named.Count() - 1), [&named](int32_t e) { return named[e].hash; })) return;
  }
  nameBytes_ = std::move(bytes);
  namedGlyphs_ = std::move(named);
  nameSlots_ = std::move(slots);
  namesState_ = 1;
}

// The buffer is ended first, so it holds an empty string on the paths that return before FreeType
// writes to it.
bool CKLFontFace::GlyphName(uint32_t glyph, char name[256]) {
  name[0] = 0;
  if (glyph == 0 || !ftFace || glyph >= static_cast<uint32_t>(ftFace->num_glyphs) ||
      !FT_HAS_GLYPH_NAMES(ftFace))
    return false;
  return KLFreeType().FT_Get_Glyph_Name(ftFace, glyph, name, 256) == 0 && name[0] != 0;
}

int32_t CKLFontFace::CffKeying() const {
  if (!ftFace) return -1;
  const char* format = KLFreeType().FT_Get_Font_Format(ftFace);
  FT_Bool cidKeyed = 0;
  if (!format || std::strcmp(format, "CFF") != 0 || KLFreeType().FT_Get_CID_Is_Internally_CID_Keyed(ftFace, &cidKeyed) != 0)
    return -1;
  return cidKeyed ? 1 : 0;
}

bool CKLFontFace::IsNameKeyedCff() const { return ftFace && FT_HAS_GLYPH_NAMES(ftFace) && CffKeying() == 0; }

// Makes two passes: the first finds the highest CID to size the array, the second fills it. Glyph
// 0 is left out of both, since 0 in the result already stands for no glyph.
bool CKLFontFace::CidGlyphMap(CKLArray<uint16_t>* out) {
  out->Clear();
  if (!ftFace || !FT_IS_SFNT(ftFace) || ftFace->num_glyphs <= 0 || CffKeying() != 1) return false;
  // The charset names a CID for each glyph; CIDs beyond 16 bits have no code to reach them.
  const FT_UInt glyphs = static_cast<FT_UInt>(std::min<FT_Long>(ftFace->num_glyphs, 0xFFFF));
  FT_UInt last = 0;
  for (FT_UInt g = 1; g < glyphs; ++g) {
    FT_UInt cid = 0;
    if (KLFreeType().FT_Get_CID_From_Glyph_Index(ftFace, g, &cid) == 0 && cid <= 0xFFFF) last = std::max(last, cid);
  }
  if (!out->Resize(int64_t{last} + 1)) return false;
  for (FT_UInt cid = 0; cid <= last; ++cid) (*out)[cid] = 0;
  // Runs downwards so that the lowest glyph wins when several report the same CID: if glyphs 5 and
  // 9 both give CID 40, the entry is first 9, then 5.
  for (FT_UInt g = glyphs - 1; g >= 1; --g) {
    FT_UInt cid = 0;
    if (KLFreeType().FT_Get_CID_From_Glyph_Index(ftFace, g, &cid) == 0 && cid <= last) (*out)[cid] = static_cast<uint16_t>(g);
  }
  return true;
}

uint32_t CKLFontFace::NextChar(uint32_t code) {
  if (!ftFace || !ftFace->charmap) return 0;
  FT_UInt glyph = 0;
  FT_ULong c = code == 0 ? KLFreeType().FT_Get_First_Char(ftFace, &glyph) : KLFreeType().FT_Get_Next_Char(ftFace, code, &glyph);
  // Steps over codes mapped to glyphs beyond the count, in line with CharToGlyph. FreeType gives
  // glyph 0 at the end of the charmap, which ends the loop.
  while (glyph != 0 && glyph >= static_cast<FT_UInt>(ftFace->num_glyphs)) {
    c = KLFreeType().FT_Get_Next_Char(ftFace, c, &glyph);
  }
  return glyph != 0 ? static_cast<uint32_t>(c) : 0;
}

void CKLFontFace::SelectUnicode() {
  if (ftFace && hasUnicode && (!ftFace->charmap || ftFace->charmap->encoding != FT_ENCODING_UNICODE))
    SelectCharmap(FT_ENCODING_UNICODE);
}

// Stops at the first charmap with the encoding, even if FreeType refuses to select it; the result
// is then 0.
int32_t CKLFontFace::SelectCharmap(uint32_t encoding) {
  if (!ftFace) return 0;
  for (int i = 0; i < ftFace->num_charmaps; ++i) {
    if (ftFace->charmaps[i]->encoding == static_cast<FT_Encoding>(encoding)) {
      return KLFreeType().FT_Set_Charmap(ftFace, ftFace->charmaps[i]) == 0;
    }
  }
  return 0;
}

int32_t CKLFontFace::SelectAppleRoman() { return SelectCharmap(FT_ENCODING_APPLE_ROMAN); }
int32_t CKLFontFace::SelectAdobeStandard() { return SelectCharmap(FT_ENCODING_ADOBE_STANDARD); }
int32_t CKLFontFace::SelectAdobeExpert() { return SelectCharmap(FT_ENCODING_ADOBE_EXPERT); }
int32_t CKLFontFace::SelectMsSymbol() { return SelectCharmap(FT_ENCODING_MS_SYMBOL); }

template <class Same>
int32_t CKLFontFace::SlotIndex::Find(uint32_t hash, Same same) const {
  if (slots.Empty()) return -1;
  const uint32_t mask = static_cast<uint32_t>(slots.Count() - 1);
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const int32_t entry = slots[at];
    if (entry < 0) return -1;
    if (same(entry)) return entry;
  }
}

// Uses the same measure as Add: 1000 entries need (1000 + 2) * 2 = 2004 slots, so 2048 are made.
// Fails on an index that already has slots.
bool CKLFontFace::SlotIndex::Reserve(int64_t entries) {
  int64_t size = 256;
  while (size < (entries + 2) * 2) size *= 2;
  if (!slots.Empty() || !slots.Resize(size)) return false;
  for (int32_t& s : slots) s = -1;
  return true;
}

template <class HashOf>
bool CKLFontFace::SlotIndex::Add(int32_t entry, HashOf hashOf) {
  const auto place = [this, &hashOf](int32_t e) {
    const uint32_t mask = static_cast<uint32_t>(slots.Count() - 1);
    uint32_t at = hashOf(e) & mask;
    while (slots[at] >= 0) at = (at + 1) & mask;
    slots[at] = e;
  };
  // 256 slots take 127 entries: entry 126 needs exactly 256, while entry 127 needs 258 and doubles
  // them to 512.
  if ((int64_t{entry} + 2) * 2 > slots.Count()) {
    const int64_t size = slots.Empty() ? 256 : slots.Count() * 2;
    CKLArray<int32_t> grown;
    // The new slots are allocated before the old ones are given up, so on failure the index is
    // unchanged and the caller can just drop its last entry.
    if (!grown.Resize(size)) return false;
    for (int32_t& s : grown) s = -1;
    slots = std::move(grown);
    for (int32_t e = 0; e < entry; ++e) place(e);
  }
  place(entry);
  return true;
}

// Copies everything out of the FreeType outline, which the next glyph load overwrites. A null or
// malformed outline is stored with no points, so the lookup still hits next time.
const CKLGlyphOutline* CKLFontFace::CacheOutline(uint32_t key, const FT_Outline_* outline, int64_t bearingY,
                                                 int64_t advance) {
  int32_t points = outline ? outline->n_points : 0;
  int32_t contours = outline ? outline->n_contours : 0;
  if (points <= 0 || contours <= 0) points = contours = 0;
  // Contour ends that leave the points (or go back) make an outline that is no outline.
  for (int32_t c = 0; c < contours; ++c) {
    const int32_t end = outline->contours[c];
    if (end < 0 || end >= points || (c > 0 && end < outline->contours[c - 1])) {
      // Zeroing the contour count also ends this loop.
      points = contours = 0;
    }
  }
  // One block holds the header, points, contour ends and tags, in falling order of alignment so
  // that no padding is needed. With 10 points and 2 contours the ends start 80 bytes after the
  // header, the tags at 84, and the tail takes 94.
  const size_t bytes = sizeof(CachedGlyph) + size_t{8} * points + size_t{2} * contours + points;
  CachedGlyph* g = static_cast<CachedGlyph*>(KLAlloc(bytes));
  if (!g) return nullptr;
  g->key = key;
  CKLGlyphOutline& o = g->outline;
  o.contourCount = static_cast<uint16_t>(contours);
  o.pointCount = static_cast<uint16_t>(points);
  o.flags = 1;
  o.bearingY = Clamp32(bearingY);
  o.advance = Clamp32(advance);
  o.key = key;
  uint8_t* tail = reinterpret_cast<uint8_t*>(g + 1);
  o.points = points ? reinterpret_cast<CKLOutlinePoint*>(tail) : nullptr;
  o.contourEnds = contours ? reinterpret_cast<uint16_t*>(tail + size_t{8} * points) : nullptr;
  o.tags = points ? tail + size_t{8} * points + size_t{2} * contours : nullptr;
  o.xMin = o.yMin = o.xMax = o.yMax = 0;
  for (int32_t i = 0; i < points; ++i) {
    const CKLOutlinePoint p{Clamp32(outline->points[i].x), Clamp32(outline->points[i].y)};
    o.points[i] = p;
    o.tags[i] = static_cast<uint8_t>(outline->tags[i]);
    if (i == 0 || p.x < o.xMin) o.xMin = p.x;
    if (i == 0 || p.x > o.xMax) o.xMax = p.x;
    if (i == 0 || p.y < o.yMin) o.yMin = p.y;
    if (i == 0 || p.y > o.yMax) o.yMax = p.y;
  }
  for (int32_t c = 0; c < contours; ++c) o.contourEnds[c] = static_cast<uint16_t>(outline->contours[c]);
  // The entry goes into cache_ before slots_, because the hash function given to Add reads it from
  // there. If Add fails, both steps are undone.
  if (!cache_.Append(g)) {
    KLFree(g);
    return nullptr;
  }
  if (!slots_.Add(static_cast<int32_t>(cache_.Count() - 1), [this](int32_t e) { return Hash(cache_[e]->key); })) {
    cache_.RemoveLast();
    KLFree(g);
    return nullptr;
  }
  return &g->outline;
}

const CKLGlyphOutline* CKLFontFace::GetGlyphOutline(uint32_t glyph) {
  if (!ftFace) return nullptr;
  if (glyph > 0xFFFF) return &kEmptyOutline;
  // The slant differs between the directions only for italic.
  const uint32_t key = glyph + bold * 0x10000u + italic * 0x1000000u +
                       (italic && verticalRequested ? 0x2000000u : 0);
  const int32_t hit = slots_.Find(Hash(key), [this, key](int32_t e) { return cache_[e]->key == key; });
  if (hit >= 0) return &cache_[hit]->outline;
  FT_Error error = KLFreeType().FT_Load_Glyph(ftFace, glyph, FT_LOAD_NO_BITMAP);
  // A glyph whose hinting fails may still load without it, which is better than showing nothing.
  if (error) error = KLFreeType().FT_Load_Glyph(ftFace, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
  // A glyph that does not load is cached empty, never as what the slot held before.
  if (error || ftFace->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return CacheOutline(key, nullptr);
  FT_Outline* outline = &ftFace->glyph->outline;
  // Thickens the slot's outline in place by 400/64 = 6.25 pixels, about 0.024 em. The metrics are
  // not touched, so bold keeps the regular advance.
  if (bold) KLFreeType().FT_Outline_EmboldenXY(outline, kEmbolden, kEmbolden);
  // The linear advance is in 16.16 pixels at 256 pixels per em.
  return CacheOutline(key, outline, ftFace->glyph->metrics.horiBearingY, ftFace->glyph->linearHoriAdvance >> 10);
}

// Pointers from GetGlyphOutline and CacheOutline die here. Masks are spared up to half the budget
// (4 MiB), since they are found by key and not by outline pointer.
void CKLFontFace::ClearGlyphCache() {
  if (maskBytes_ > kMaskBudget / 2) ClearMasks();
  for (CachedGlyph* g : cache_) KLFree(g);
  cache_.Clear();
  // The slots hold positions in cache_, so the two must be emptied together.
  slots_.slots.Clear();
}

void CKLFontFace::ClearMasks() {
  for (CachedMask* m : masks_) KLFree(m);
  masks_.Clear();
  maskSlots_.slots.Clear();
  maskBytes_ = 0;
}

const CKLGlyphMask* CKLFontFace::FindMask(const CKLGlyphMaskKey& key) const {
  const MaskId id = IdOf(key);
  const int32_t hit = maskSlots_.Find(MaskHash(id), [this, &id](int32_t e) { return masks_[e]->key == id; });
  return hit >= 0 ? &masks_[hit]->mask : nullptr;
}

// Like Add, does not look for an existing mask, so call FindMask first. A mask of zero width or
// height is accepted, so a blank glyph can be remembered as well.
const CKLGlyphMask* CKLFontFace::AddMask(const CKLGlyphMaskKey& key, int32_t left, int32_t top, int32_t width,
                                         int32_t height, const uint8_t* rows, int32_t stride) {
  if (width < 0 || height < 0 || (width > 0 && height > 0 && !rows)) return nullptr;
  const int64_t size = int64_t{width} * height;
  // The header counts towards the budget too, so even empty masks use it up. The 64-bit product
  // keeps large sizes from overflowing.
  const int64_t bytes = static_cast<int64_t>(sizeof(CachedMask)) + size;
  if (maskBytes_ + bytes > kMaskBudget) return nullptr;
  CachedMask* m = static_cast<CachedMask*>(KLAlloc(static_cast<size_t>(bytes)));
  if (!m) return nullptr;
  m->key = IdOf(key);
  uint8_t* copy = reinterpret_cast<uint8_t*>(m + 1);
  // Packs the rows: with width 10 and stride 16, row 2 is read at byte 32 and stored at byte 20.
  for (int32_t y = 0; y < height; ++y) std::memcpy(copy + int64_t{y} * width, rows + int64_t{y} * stride, width);
  m->mask = CKLGlyphMask{left, top, width, height, copy};
  if (!masks_.Append(m)) {
    KLFree(m);
    return nullptr;
  }
  if (!maskSlots_.Add(static_cast<int32_t>(masks_.Count() - 1), [this](int32_t e) { return MaskHash(masks_[e]->key); })) {
    masks_.RemoveLast();
    KLFree(m);
    return nullptr;
  }
  // Charged only once the mask is in both the array and the index, so the failure paths have
  // nothing to take back.
  maskBytes_ += bytes;
  return &m->mask;
}

bool CKLFontFace::IsTrickyFamily(const char* baseFont) {
  if (!baseFont) return false;
  // A subset prefix: six capitals and '+'.
  bool prefix = std::strlen(baseFont) > 7 && baseFont[6] == '+';
  for (int i = 0; prefix && i < 6; ++i) prefix = baseFont[i] >= 'A' && baseFont[i] <= 'Z';
  const char* name = prefix ? baseFont + 7 : baseFont;
  for (const char* family : kTrickyFamilies) {
    // Matches anywhere in the name and by exact case, so "ABCDEF+MingLiU,Bold" is found through
    // "MingLiU".
    if (std::strstr(name, family)) return true;
  }
  return false;
}

// Does not clear the outline cache: glyphs loaded earlier keep the shape they had, so mark the
// face before asking for its first outline.
bool CKLFontFace::MarkTricky(const char* baseFont) {
  if (!ftFace || !IsTrickyFamily(baseFont)) return false;
  ftFace->face_flags |= FT_FACE_FLAG_TRICKY;
  return true;
}
