// What the four mesh shadings (free-form and lattice triangle meshes, Coons and tensor patch
// meshes) share: the entries they read (Function, BitsPerCoordinate, BitsPerComponent, the flag
// width, Decode), the stream data of at most kl_limits::kMaxMeshData bytes, and CPDFMeshReader,
// which decodes coordinates and vertex colours from it.
//
// Vertex colours follow the Decode ranges: a raw value v of b bits stands for
// Dmin + v (Dmax - Dmin) / (2^b - 1), a colour component then as CPDFShading::ComponentOf gives
// it; with a Function the value is the parameter t, and the function's outputs become the
// components. A mesh is refused (it paints nothing) unless its bit widths are ones PDF allows.
#pragma once

#include <cstdint>

#include "core/bit_reader.h"
#include "core/rect.h"
#include "shading/shading.h"

// A vertex of a triangle mesh: its coordinates as the data gives them (BitsPerCoordinate bits
// each; CPDFShadingMesh::PointOf places them in shading space) and its colour, packed B, G, R, A
// (A = 255) as a 32-bit pixel holds it. Twelve bytes: a mesh of a million triangles is read and
// painted through 36 MB, not twice that.
struct CPDFMeshVertex {
  uint32_t x;
  uint32_t y;
  uint32_t color;
};

class CPDFShadingMesh;

class CPDFMeshReader {
 public:
  // Reads `size` bytes of data for `mesh`, whose entries are loaded.
  void Init(const uint8_t* data, int32_t size, const CPDFShadingMesh& mesh);

  // Anything left to read (a byte, even a partly read one).
  bool HasByte() const { return bits.remaining > 0; }
  // A flag of `width` bits (at most 8), or -1 (and failed set) when fewer bits remain.
  int32_t ReadFlag(int32_t width);
  // The next n bits; when fewer remain, all one bits and `failed` is set.
  uint32_t ReadBits(int32_t n);
  // Moves to the next byte when inside one.
  void Align();

  // The most vertices of `extraBits` more bits each (flags, say) the data left can hold.
  int64_t VerticesLeft(int32_t extraBits) const;

  void ReadPoint(CKLPoint* p);
  // One vertex colour: the components, or the parameter through the functions, converted by
  // the colour space.
  uint32_t ReadColor();
  void ReadVertex(CPDFMeshVertex* v);

  CKLBitReader bits;
  int32_t bitsPerCoordinate = 0;
  int32_t bitsPerComponent = 0;
  const CPDFShadingMesh* mesh = nullptr;
  // A read ran past the data: the element being read is incomplete.
  bool failed = false;
};

class CPDFShadingMesh : public CPDFShading {
 public:
  ~CPDFShadingMesh() override = default;

  // Loads the shared entries and the data once, then hands the data to ReadElements.
  void Load() final;

  // The elements painted as PaintBGRA and PaintGray paint them, then limited by the coverage. A
  // patch mesh without patches clears `dest`; a triangle mesh without triangles leaves it.
  int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmp32* dest) const final;
  int32_t FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
                   CKLBmpGray* dest) const final;

  // Paints the elements into `dest`, whose pixel (0, 0) lies at device (originX, originY): each
  // pixel an element reaches takes its opaque colour, later elements over earlier ones, and
  // nothing else changes (no mask is applied). Elements wholly outside the non-zero pixels of
  // `coverage` (dest's size; null for all of dest) are left out.
  virtual void PaintBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                         CKLBmp32* dest) const = 0;
  virtual void PaintGray(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8* coverage,
                         CKLBmpGray* dest) const = 0;

  // Decode entries.
  static constexpr int32_t kMaxRanges = 16;

  CPDFShadingFunctions functions;
  int32_t bitsPerCoordinate = 0;
  int32_t bitsPerComponent = 0;
  // BitsPerFlag (types 4, 6 and 7) or VerticesPerRow (type 5).
  int32_t thirdKey = 0;
  CKLFixed xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  // Decode ranges of the colour components, or of t with a Function; [0 1] where Decode has
  // none.
  CKLFixed rangeMin[kMaxRanges] = {};
  CKLFixed rangeMax[kMaxRanges] = {};
  // Coordinates decode as min + ((v x scale) >> shift): the scale covers the top 16 bits of a
  // coordinate, the low bits refine the product.
  int32_t coordinateShift = 0;
  CKLFixed xscale = 0, yscale = 0;

  // The point in shading space of coordinates as the data gives them.
  CKLPoint PointOf(uint32_t vx, uint32_t vy) const {
    return CKLPoint{KLWrapAdd(xmin, KLWrapMul(vx, xscale) >> coordinateShift),
                    KLWrapAdd(ymin, KLWrapMul(vy, yscale) >> coordinateShift)};
  }
  CKLPoint PointOf(const CPDFMeshVertex& v) const { return PointOf(v.x, v.y); }

 protected:
  explicit CPDFShadingMesh(uint8_t type) : CPDFShading(type) {}

  // The key whose value becomes thirdKey.
  virtual const char* ThirdKey() const = 0;
  // Whether the bit widths and thirdKey are usable for this type.
  virtual bool CheckEntries() const { return WidthsUsable() && IsFlagWidth(thirdKey); }
  // BitsPerCoordinate and BitsPerComponent are widths PDF allows.
  bool WidthsUsable() const;
  // Reads the elements from the data.
  virtual void ReadElements(CPDFMeshReader& reader) = 0;
  // The triangles or patches read.
  virtual int64_t ElementCount() const = 0;
  // The flag widths PDF allows.
  static bool IsFlagWidth(int32_t bits) { return bits == 2 || bits == 4 || bits == 8; }

 private:
  bool LoadEntries();
  template <class Dest>
  int32_t Fill(const CKLMatrix& ctm, int32_t originX, int32_t originY, const CKLBmp8& coverage,
               Dest* dest) const;
};
