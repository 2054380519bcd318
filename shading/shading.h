// CPDFShading: one shading dictionary or stream (ShadingType 1 to 7), made when a resource
// dictionary is locked and loaded by the first target that paints with it. Every type paints
// through the same two fills: the shading's colours go into a destination bitmap, cleared by the
// caller, wherever an 8-bit coverage mask is non-zero. The caller then fades the result by its
// fill alpha and composites it.
//
// Two families fill that contract. The pixel-mapped fills (types 1 and 2, and type 3 with one
// centre) map every covered pixel back into shading space and write alpha coverage x A / 255,
// rounded.
// The geometry-mapped fills (types 4 to 7, and type 3 with two centres) rasterise polygons in
// device space with alpha 255 and then take the minimum of that alpha and the coverage.
//
// A shading that cannot paint (no usable colour space, a Function entry that makes no function,
// missing Coords or Decode) is still made; its fills paint nothing and return 0.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/pdf_obj.h"
#include "core/rect.h"

class CKLBmp8;
class CKLBmp32;
class CKLBmpGray;
class CPDFCSBase;
class CPDFFunction;
class CPDFParser;

// Extra band workers (0 to 3) of a pixel-mapped fill of width x height pixels: none for at most
// 4 rows, at most 40,000 pixels or a worker setting of 2 or less; else 1, from 980,001 pixels 2
// and from 1,470,001 pixels 3.
int32_t ShadingWorkerCount(uint32_t width, uint32_t height);

// The functions of a shading's Function entry: one function, or one per colour component.
class CPDFShadingFunctions {
 public:
  // Most functions an array may list: one per component of the largest colour space.
  static constexpr int32_t kMaxCount = 16;

  CPDFShadingFunctions() = default;
  ~CPDFShadingFunctions() { Clear(); }
  CPDFShadingFunctions(const CPDFShadingFunctions&) = delete;
  CPDFShadingFunctions& operator=(const CPDFShadingFunctions&) = delete;

  // Reads the entry (null: no functions, true). False when the entry is present but some item
  // makes no function, the array is empty or lists more than kMaxCount items.
  bool Load(CPDFParser* owner, const CPDFObj* value);
  void Clear();

  // Writes outputs 0 to 15 for the inputs (those past `inputCount` are 0): one function writes
  // its own outputs, n functions write their first output each into out[0] to out[n - 1].
  // Outputs nobody writes are 0.
  void Evaluate(const CKLFixed* in, int32_t inputCount, CKLFixed* out) const;
  // The same for `points` points: point p's inputs at in[p * inputCount], its first outStride
  // outputs to out[p * outStride].
  void EvaluateRow(const CKLFixed* in, int32_t inputCount, CKLFixed* out, int32_t outStride,
                   int32_t points) const;

  CPDFFunction* items[kMaxCount] = {};
  int32_t count = 0;
};

class CPDFShading {
 public:
  enum : uint8_t {
    kFunctionBased = 1,
    kAxial = 2,
    kRadial = 3,
    kFreeForm = 4,
    kLatticeForm = 5,
    kCoons = 6,
    kTensor = 7,
  };

  // A new unloaded shading for a ShadingType 1 to 7 dictionary or stream (a reference is
  // fetched); null for anything else. The caller owns it.
  static CPDFShading* Create(CPDFParser* owner, const CPDFObj* value);

  virtual ~CPDFShading();
  CPDFShading(const CPDFShading&) = delete;
  CPDFShading& operator=(const CPDFShading&) = delete;

  // Reads the entries once; later calls do nothing.
  virtual void Load() = 0;
  // Paint into `dest`, a bitmap of the coverage's size whose pixel (0, 0) lies at device
  // (originX, originY); `ctm` maps shading space to device pixels. 1 when something was
  // painted, 0 when nothing was (sizes differ, nothing to paint, the shading is unusable).
  virtual int32_t FillBGRA(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                           const CKLBmp8& coverage, CKLBmp32* dest) const = 0;
  virtual int32_t FillGray(const CKLMatrix& ctm, int32_t originX, int32_t originY,
                           const CKLBmp8& coverage, CKLBmpGray* dest) const = 0;

  // The dictionary of the object (a stream's dictionary for types 4 to 7), or null.
  const CPDFDict* Dict() const;

  // A colour component of `space` from a number: an index for Indexed and integer L*, a*, b* for
  // Lab, a byte (0 to 255, rounded) for every other space.
  static int32_t ComponentOf(const CPDFCSBase* space, CKLFixed v);
  // B, G, R, A (A = 255) of the first components of `out` in `space`, and its gray.
  static void ColorOf(const CPDFCSBase* space, const CKLFixed* out, uint8_t bgra[4], uint8_t* gray);
  // B, G, R, A of n colours, colour p's components at values[p * stride], 4 bytes a colour.
  static void ColorsOf(const CPDFCSBase* space, const CKLFixed* values, int32_t stride, int32_t n,
                       uint8_t* bgra);

  uint8_t shadingType = 0;
  uint8_t loaded = 0;
  uint8_t hasBackground = 0;
  uint8_t backgroundGray = 0;
  uint8_t background[4] = {};  // B, G, R, A; A is 255 with a Background entry
  // Set by the load when the shading can paint.
  uint8_t usable = 0;
  CPDFParser* owner = nullptr;       // not owned
  CPDFCSBase* colorSpace = nullptr;  // owned; null without a usable ColorSpace
  CKLRect bbox = EmptyBox();
  CPDFObj object;  // the resolved shading object

 protected:
  explicit CPDFShading(uint8_t type) : shadingType(type) {}

  // What every type reads: ColorSpace, Background and BBox. True when the colour space is one a
  // shading can paint in.
  bool LoadCommon();

  // The resolved array of an entry of the dictionary (a null value when it is not an array).
  void ArrayEntry(const char* key, CPDFObj& out) const;
  // Up to `max` numbers of an array entry into `values`; the count read (0 without an array).
  int32_t NumbersEntry(const char* key, CKLFixed* values, int32_t max) const;

  // ColorsOf in the device spaces, and in Separation and DeviceN spaces of byte components,
  // through the space's row conversion.
  static void RowColorsOf(const CPDFCSBase* space, const CKLFixed* values, int32_t stride,
                             int32_t n, uint8_t* bgra);
  // Components that are whole numbers (an index, L*, a*, b*) rather than bytes.
  static bool HasWholeComponents(const CPDFCSBase* space);
  static int32_t WholeComponent(CKLFixed v);

  static CKLRect EmptyBox() {
    CKLRect r;
    r.SetEmpty();
    return r;
  }
};
