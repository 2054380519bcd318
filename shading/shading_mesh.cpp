/*
 * Turns the bit-packed data of a mesh stream into elements once and paints them through the
 * derived types. Load reads the entries, decodes the stream and passes a CPDFMeshReader to
 * ReadElements; the reader depends on the widths, ranges and scales that LoadEntries has set by
 * then. A read past the end sets the reader's failed flag rather than stopping the load. Fill lets
 * the derived type paint opaque elements and applies the coverage afterwards.
 */
#include "shading/shading_mesh.h"

#include <type_traits>

#include "content/color_space.h"
#include "content/function.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/pdf_stream.h"
#include "raster/bitmap.h"

namespace {

bool IsComponentWidth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16;
}

bool IsCoordinateWidth(int32_t bits) { return IsComponentWidth(bits) || bits == 24 || bits == 32; }

// min + v (max - min) / largest, exact before the final truncation.
CKLFixed Decode(uint32_t v, uint32_t largest, CKLFixed min, CKLFixed max) {
  // The difference of two 64-bit values can need 65 bits and is then multiplied by a 32-bit value,
  // so 64 bits would not hold it. With 8 bits and the range [0 1], v = 128 gives 128 / 255, about
  // 0.502.
  const __int128 span =
      static_cast<__int128>(static_cast<int64_t>(max)) - static_cast<int64_t>(min);
  const __int128 value = static_cast<__int128>(static_cast<int64_t>(min)) + span * v / largest;
  // A value up to `largest` stays between min and max. The limits matter after a failed ReadBits,
  // whose all-one result can be far above `largest`.
  if (value > INT64_MAX) return INT64_MAX;
  if (value < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace

// ---- Reader ----

void CPDFMeshReader::Init(const uint8_t* data, int32_t size, const CPDFShadingMesh& owner) {
  // The reader keeps pointers to the mesh and the data and owns neither, so both must outlive it.
  mesh = &owner;
  bits.next = data;
  bits.remaining = size;
  bits.bitOffset = 0;
  failed = false;
  bitsPerCoordinate = owner.bitsPerCoordinate;
  bitsPerComponent = owner.bitsPerComponent;
}

uint32_t CPDFMeshReader::ReadBits(int32_t n) {
  // Counts in 64 bits so that bytes times 8 cannot overflow. With 2 bytes remaining and 3 bits of
  // the first used, 13 bits are left; a request for 16 fails and leaves the position where it was.
  if (static_cast<int64_t>(bits.remaining) * 8 - bits.bitOffset < n) {
    failed = true;
    return 0xFFFFFFFFu;
  }
  return bits.ReadBits(n);
}

int32_t CPDFMeshReader::ReadFlag(int32_t width) {
  const uint32_t v = ReadBits(width);
  // The failed flag is cleared only by Init among the reader's methods, so an earlier failed read
  // also gives -1 here.
  return failed ? -1 : static_cast<int32_t>(v);
}

void CPDFMeshReader::Align() {
  if (bits.bitOffset == 0 || bits.remaining <= 0) return;
  ++bits.next;
  --bits.remaining;
  bits.bitOffset = 0;
}

int64_t CPDFMeshReader::VerticesLeft(int32_t extraBits) const {
  // With a Function a vertex stores one parameter instead of a value per component. For 16-bit
  // coordinates, three 8-bit components and 8 extra bits, a vertex takes 64 bits, so 800 bytes
  // hold at most 100. Padding between vertices is not counted.
  const int32_t colours = mesh->functions.count > 0 || !mesh->colorSpace ? 1 : mesh->colorSpace->components;
  const int64_t bitsEach = 2 * int64_t{bitsPerCoordinate} + colours * int64_t{bitsPerComponent} + extraBits;
  return bitsEach > 0 ? (int64_t{bits.remaining} * 8 - bits.bitOffset) / bitsEach : 0;
}

void CPDFMeshReader::ReadPoint(CKLPoint* p) {
  // Two separate statements keep x before y; as arguments of one call, the reads could run in
  // either order.
  const uint32_t vx = ReadBits(bitsPerCoordinate);
  const uint32_t vy = ReadBits(bitsPerCoordinate);
  *p = mesh->PointOf(vx, vy);
}

uint32_t CPDFMeshReader::ReadColor() {
  const CPDFCSBase* space = mesh->colorSpace;
  const uint32_t largest = static_cast<uint32_t>((uint64_t{1} << bitsPerComponent) - 1);
  CKLFixed values[CPDFColor::kMaxComponents] = {};
  if (mesh->functions.count > 0) {
    const CKLFixed t =
        Decode(ReadBits(bitsPerComponent), largest, mesh->rangeMin[0], mesh->rangeMax[0]);
    CKLFixed out[CPDFFunction::kMaxOutputs];
    mesh->functions.Evaluate(&t, 1, out);
    for (int32_t i = 0; i < space->components; ++i) values[i] = out[i];
  } else {
    for (int32_t i = 0; i < space->components; ++i)
      values[i] = Decode(ReadBits(bitsPerComponent), largest, mesh->rangeMin[i], mesh->rangeMax[i]);
  }
  uint8_t bgra[4], gray;
  CPDFShading::ColorOf(space, values, bgra, &gray);
  // Blue goes in the lowest byte and alpha is forced to 255, so pure red becomes 0xFFFF0000.
  return bgra[0] | (uint32_t{bgra[1]} << 8) | (uint32_t{bgra[2]} << 16) | 0xFF000000u;
}

void CPDFMeshReader::ReadVertex(CPDFMeshVertex* v) {
  v->x = ReadBits(bitsPerCoordinate);
  v->y = ReadBits(bitsPerCoordinate);
  v->color = ReadColor();
}

// ---- Loading ----

bool CPDFShadingMesh::WidthsUsable() const {
  return IsCoordinateWidth(bitsPerCoordinate) && IsComponentWidth(bitsPerComponent);
}

bool CPDFShadingMesh::LoadEntries() {
  const bool spaceUsable = LoadCommon();
  const CPDFDict* dict = Dict();
  // An absent Function is accepted here: the count stays 0 and ReadColor takes the components
  // straight from the data.
  const bool functionsUsable = functions.Load(owner, dict->Find("Function"));
  bitsPerCoordinate = CPDFParser::GetInt(owner, dict->Find("BitsPerCoordinate"), 0);
  bitsPerComponent = CPDFParser::GetInt(owner, dict->Find("BitsPerComponent"), 0);
  thirdKey = CPDFParser::GetInt(owner, dict->Find(ThirdKey()), 0);

  // x, y, then one range per component (or one for t with a Function). Ranges Decode lacks
  // stay [0 1]; without the four coordinate bounds nothing can be placed.
  CKLFixed decode[4 + 2 * kMaxRanges];
  const int32_t n = NumbersEntry("Decode", decode, 4 + 2 * kMaxRanges);
  if (n < 4) return false;
  xmin = decode[0];
  xmax = decode[1];
  ymin = decode[2];
  ymax = decode[3];
  for (int32_t i = 0; i < kMaxRanges; ++i) {
    // A range is used only when both its ends were read. With n = 9 the third range has a minimum
    // but no maximum, so it stays [0 1].
    rangeMin[i] = 4 + 2 * i + 1 < n ? decode[4 + 2 * i] : CKLFixed(0);
    rangeMax[i] = 4 + 2 * i + 1 < n ? decode[5 + 2 * i] : CKLFixed(CKLFixed::kOne);
  }
  // The checks come before the scales because a coordinate width of 0 would make the divisor
  // `steps` 0.
  if (!spaceUsable || !functionsUsable || !CheckEntries()) return false;
  coordinateShift = bitsPerCoordinate > 16 ? bitsPerCoordinate - 16 : 0;
  const int32_t b = bitsPerCoordinate - coordinateShift;
  // The largest value of the top bits, as a fixed-point number. With 8 bits this is 255.0, so a
  // Decode range of [0 510] gives a scale of 2.0 and raw 100 lands on 200.0. With 24 bits the
  // shift is 8 and the divisor 65535.0.
  const CKLFixed steps = KLWrapShl((int64_t{1} << b) - 1, 26);
  xscale = CKLFixed::Div(KLWrapSub(xmax, xmin), steps);
  yscale = CKLFixed::Div(KLWrapSub(ymax, ymin), steps);
  return true;
}

void CPDFShadingMesh::Load() {
  if (loaded || object.tag != PDFOBJ_STREAM) return;
  loaded = 1;
  if (!LoadEntries() || !owner) return;
  CPDFStream* stage = owner->OpenStream(object.stream);
  if (!stage) return;
  int64_t length = object.stream->rawLength > 0 ? object.stream->rawLength : 0;
  uint8_t* data = CPDFStream::ReadAll(stage, kl_limits::kMaxMeshData, &length);
  // Deleted before the result is tested, so the stream is released on both paths.
  delete stage;
  if (!data) return;
  if (length > kl_limits::kMaxMeshData) length = kl_limits::kMaxMeshData;
  CPDFMeshReader reader;
  reader.Init(data, static_cast<int32_t>(length), *this);
  ReadElements(reader);
  // The data lives only until here, so elements must not keep pointers into it.
  KLFree(data);
  // Set even when no element was read; Fill handles an empty mesh itself.
  usable = 1;
}

// ---- Fills ----

template <class Dest>
int32_t CPDFShadingMesh::Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                              Dest* dest) const {
  if (!usable || !dest || dest->width != coverage.width || dest->height != coverage.height) return 0;
  if (ElementCount() == 0) {
    if (shadingType == kCoons || shadingType == kTensor) dest->ClearPixels();
    return 0;
  }
  if constexpr (std::is_same_v<Dest, CKLBmp32>)
    PaintBGRA(ctm, originX, originY, &coverage, dest);
  else
    PaintGray(ctm, originX, originY, &coverage, dest);
  // Must follow the painting, which writes opaque pixels and uses the coverage only to leave out
  // elements. A painted pixel under coverage 96 ends with alpha 96, and one under coverage 0 with
  // alpha 0.
  dest->MaskMin(&coverage, 0, 0);
  return 1;
}

int32_t CPDFShadingMesh::FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                                  CKLBmp32* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}

int32_t CPDFShadingMesh::FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                                  CKLBmpGray* dest) const {
  return Fill(ctm, originX, originY, coverage, dest);
}
