// PDF functions: mappings of up to 16 inputs to up to 16 outputs, all CKLFixed, read from a
// function dictionary or stream. Tint transforms, transfer functions and the colour functions of
// shadings are made by CPDFFunction::Create and evaluated through the function pointer held in
// the object, so per-pixel callers pay no virtual dispatch.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/pdf_obj.h"

class CPDFParser;
struct CPDFFuncNesting;

class CPDFFunction {
 public:
  enum : uint16_t { kSampled = 0, kIdentity = 1, kExponential = 2, kStitching = 3, kPostScript = 4 };
  static constexpr int kMaxInputs = 16;
  static constexpr int kMaxOutputs = 16;

  // `in` holds kMaxInputs values (those past the caller's own set to 0); `out` has room for
  // kMaxOutputs values, of which the function writes its own outputs.
  using EvaluateFn = void (*)(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
  // Evaluates `count` points: point p's inputs are in[p * inStride + k] (inputs past inStride
  // are 0) and its outputs go to out[p * outStride + j] for j < outStride (outputs past the
  // function's own are 0).
  using EvaluateRowFn = void (*)(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                 CKLFixed* out, int32_t outStride, int32_t count);

  // A new function for a name ("Identity"), dictionary or stream, or a reference to one; null
  // when the value makes no usable function. The caller owns the result.
  static CPDFFunction* Create(const CPDFObj* value, CPDFParser* parser);

  virtual ~CPDFFunction() = default;
  CPDFFunction(const CPDFFunction&) = delete;
  CPDFFunction& operator=(const CPDFFunction&) = delete;

  // Reads the entries of the resolved dictionary or stream; false when the function is unusable.
  // The base reads Domain and Range, which every kind but Identity needs.
  virtual bool Load(const CPDFObj* value, CPDFParser* parser);

  // Sets kMaxInputs (= kMaxOutputs) values to 0, as plain stores: an initialiser or a loop
  // becomes a string instruction whose start costs more than the zeroing, paid once a point.
  static void ClearValues(CKLFixed* v);

  void Evaluate(const CKLFixed* in, CKLFixed* out) const { pfnEvaluate(this, in, out); }
  void EvaluateRow(const CKLFixed* in, int32_t inStride, CKLFixed* out, int32_t outStride,
                   int32_t count) const {
    pfnEvaluateRow(this, in, inStride, out, outStride, count);
  }

  EvaluateFn pfnEvaluate;
  EvaluateRowFn pfnEvaluateRow = &EvaluateEach;
  uint16_t type;
  uint16_t inputs = 0;      // m: Domain pairs
  uint16_t outputs = 0;     // n
  uint16_t rangePairs = 0;  // Range pairs read; outputs past them are not clamped
  uint8_t hasRange = 0;
  CKLFixed domain[kMaxInputs][2] = {};
  CKLFixed range[kMaxOutputs][2] = {};

 protected:
  CPDFFunction(uint16_t kind, EvaluateFn fn) : pfnEvaluate(fn), type(kind) {}

  // The row form of any kind: Evaluate on each point.
  static void EvaluateEach(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                           CKLFixed* out, int32_t outStride, int32_t count);

  // Clamps out[j] to Range j for the outputs that have a Range pair.
  void ClampToRange(CKLFixed* out, int n) const;
  // v brought into [lo, hi]: below lo gives lo, else above hi gives hi.
  static CKLFixed Clamp(CKLFixed v, CKLFixed lo, CKLFixed hi) { return v < lo ? lo : v > hi ? hi : v; }
  // The bounds output j is clamped to: Range j, or the whole 64-bit range without one.
  void OutputBounds(int j, CKLFixed* lo, CKLFixed* hi) const {
    *lo = j < rangePairs ? range[j][0] : CKLFixed(INT64_MIN);
    *hi = j < rangePairs ? range[j][1] : CKLFixed(INT64_MAX);
  }
  // Output j's value clamped to Range j, when it has one.
  CKLFixed ClampOutput(int j, CKLFixed v) const {
    CKLFixed lo, hi;
    OutputBounds(j, &lo, &hi);
    return Clamp(v, lo, hi);
  }

  // A single-precision result as CKLFixed, truncated: NaN gives 0 and values beyond the 64-bit
  // range the largest value of their sign (which the Range clamp then brings back).
  static CKLFixed FixedFromFloat(float v) { return CKLFixed::FromFloat(v); }
  // Whether ClampedFromFloat serves bounds: lo <= hi, both within 2^53 so that doubles hold them.
  static bool ClampsInDoubles(CKLFixed lo, CKLFixed hi) {
    constexpr int64_t kExact = int64_t{1} << 53;
    return lo <= hi && lo >= -kExact && hi <= kExact;
  }
  // Clamp(FixedFromFloat(v), lo, hi) for bounds that ClampsInDoubles serves, in doubles: v x 2^26
  // is exact there (and finite), so comparing it with the bounds decides as the clamp of its
  // truncation would, and within them it truncates as FixedFromFloat does. NaN gives Clamp(0).
  static CKLFixed ClampedFromFloat(float v, double lo, double hi) {
    double d = static_cast<double>(v) * 67108864.0;
    if (d != d) d = 0;
    d = d < lo ? lo : d > hi ? hi : d;
    return static_cast<int64_t>(d);
  }

  // Create within the nesting of the function being loaded (stitching sub-functions).
  static CPDFFunction* CreateNested(const CPDFObj* value, CPDFParser* parser,
                                    CPDFFuncNesting* nesting);

  // Shared by every function of one Create while Load runs; null otherwise.
  CPDFFuncNesting* nesting = nullptr;
};

class CPDFFuncIdentity : public CPDFFunction {
 public:
  CPDFFuncIdentity() : CPDFFunction(kIdentity, &EvaluateIdentity) {}
  bool Load(const CPDFObj*, CPDFParser*) override { return true; }

 private:
  static void EvaluateIdentity(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
};

// FunctionType 0: a table of samples interpolated multilinearly.
class CPDFFuncSampled : public CPDFFunction {
 public:
  CPDFFuncSampled() : CPDFFunction(kSampled, &EvaluateSampled) { pfnEvaluateRow = &EvaluateSampledRow; }
  ~CPDFFuncSampled() override;
  bool Load(const CPDFObj* value, CPDFParser* parser) override;

  // Where an input falls in the table: the samples at or below and at or above it, and the
  // weight of the one below in 1/256.
  struct Place {
    int32_t lo = 0, hi = 0, weight = 0;
  };
  // How input k maps into the table: through its Domain start, Encode scale and start, and
  // clamped to the samples there are.
  struct Axis {
    CKLFixed domainStart, scale, encodeStart;
    int64_t last;
    [[gnu::always_inline]] Place PlaceOf(CKLFixed x) const;
  };
  // A point's cell: its first sample, the steps from it to the others along each input, and
  // where the point lies along each.
  struct Cell {
    const int32_t* corner;
    int32_t stepX, stepY;
    Place x, y;
  };
  // The cells of the points of a row of a function of at most two inputs; an input the
  // function lacks, or the row does not give, sits on sample 0 (or the input 0).
  struct RowCells {
    Axis x, y;
    const int32_t* samples;
    int32_t strideX, strideY;
    [[gnu::always_inline]] Cell CellOf(const CKLFixed* point, int32_t inStride) const;
  };
  RowCells RowCellsOf() const;

  CKLFixed encode[kMaxInputs][2] = {};
  CKLFixed decode[kMaxOutputs][2] = {};
  CKLFixed scale[kMaxInputs] = {};
  int32_t size[kMaxInputs] = {};
  int32_t stride[kMaxInputs] = {};
  // Samples as CKLFixed values in [0, 1] (so 32 bits hold them), total + 1 entries, the last 0.
  int32_t* samples = nullptr;
  int32_t total = 0;
  uint8_t plainDecode = 0;  // Decode of every output is exactly [0, 1]

 private:
  static void EvaluateSampled(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
  // The row form: points of at most two inputs mixed from their cell's corners without the
  // recursion of Interpolate, to the same values; more inputs go point by point.
  static void EvaluateSampledRow(const CPDFFunction* f, const CKLFixed* in, int32_t inStride,
                                 CKLFixed* out, int32_t outStride, int32_t count);
  bool ReadSamples(const CPDFObj* value, CPDFParser* parser, int32_t bits);
  Axis AxisOf(int k) const {
    return Axis{domain[k][0], scale[k], encode[k][0], int64_t{size[k] - 1} << 26};
  }
  // The points of a row mixed from the corners of their cells (at most two inputs); kClamps
  // brings each output through Decode and into its Range.
  template <bool kClamps>
  void MixRow(const CKLFixed* in, int32_t inStride, CKLFixed* out, int32_t outStride,
              int32_t count) const;
  int64_t Interpolate(int k, int64_t offset, const int32_t* lo, const int32_t* hi,
                      const int32_t* weight) const;
  // Output j of an interpolated value through its Decode pair, before the Range clamp.
  CKLFixed Decoded(int j, int64_t y) const;
};

// FunctionType 2: C0 + x^N (C1 - C0).
class CPDFFuncExponential : public CPDFFunction {
 public:
  CPDFFuncExponential() : CPDFFunction(kExponential, &EvaluateExponential) {}
  bool Load(const CPDFObj* value, CPDFParser* parser) override;

  CKLFixed c0[kMaxOutputs] = {};
  CKLFixed c1[kMaxOutputs] = {};
  CKLFixed exponent = 0;
  float exponentF = 0;

 private:
  static void EvaluateExponential(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
};

// FunctionType 3: one-input sub-functions over the intervals of the Domain.
class CPDFFuncStitching : public CPDFFunction {
 public:
  CPDFFuncStitching() : CPDFFunction(kStitching, &EvaluateStitching) {}
  ~CPDFFuncStitching() override;
  bool Load(const CPDFObj* value, CPDFParser* parser) override;

  int32_t count = 0;                      // k sub-functions
  CPDFFunction** functions = nullptr;     // k, owned; the block also holds the arrays below
  CKLFixed* bounds = nullptr;             // k + 1: Domain min, Bounds, Domain max
  CKLFixed* encode = nullptr;             // 2k
  CKLFixed* scale = nullptr;              // k

 private:
  static void EvaluateStitching(const CPDFFunction* f, const CKLFixed* in, CKLFixed* out);
};
