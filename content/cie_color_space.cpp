/*
 * Converts colours of the CalGray, CalRGB, Lab and ICCBased spaces of PDF to gray, BGRA and CMYK.
 * Each constructor gives the base class a set of procedures that take the space as their first
 * argument; Load then reads item 1 of the space's array and has to succeed first, since it fills
 * the tables, matrices or alternate the procedures use. CalGray and the rows of CalRGB go through
 * the shared device procedures. Single CalRGB colours are computed in doubles, Lab in 12-bit fixed
 * point, and ICCBased hands its input to an alternate space without reading the profile.
 */
#include "content/cie_color_space.h"

#include <array>
#include <cmath>
#include <new>

#include "content/color_space_factory.h"
#include "core/pdf_obj.h"
#include "core/pdf_parser.h"

namespace {

using namespace kl_device_color;

inline uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }
// The weights add up to 1024, so white stays 255 after the shift; pure green gives 601 * 255 >> 10
// = 149.
inline uint8_t GrayOf(uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint8_t>((306 * r + 601 * g + 117 * b) >> 10); }
inline uint8_t GrayOfPixel(uint32_t p) { return GrayOf((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// C, M, Y, K of an RGB colour as DeviceRGB gives them.
void CMYKOfRGB(uint8_t r, uint8_t g, uint8_t b, CPDFColor* cmyk) {
  CPDFColor rgb;
  rgb.comps[0] = r;
  rgb.comps[1] = g;
  rgb.comps[2] = b;
  // The device procedure reads nothing of its space, so null will do.
  RGBToCMYK(nullptr, &rgb, cmyk);
}

// Item 1 of a colour-space array, references followed.
void ParameterOf(const CPDFArray* array, CPDFParser* parser, CPDFObj& out) {
  CPDFParser::CopyResolved(parser, out, array->At(1));
}

// The n numbers of an array entry of exactly n items; false (out unchanged) otherwise.
bool ReadNumbers(CPDFParser* parser, const CPDFDict* dict, const char* key, int n, CKLFixed* out) {
  CPDFObj value;
  CPDFParser::CopyResolved(parser, value, dict->Find(key));
  // The exact count matters: callers pass arrays of just n entries, and on false they keep the
  // values they had.
  if (value.tag != PDFOBJ_ARRAY || value.array->count != n) return false;
  for (int i = 0; i < n; ++i) CPDFParser::GetNumber(parser, out[i], value.array->At(i));
  return true;
}

// CKLFixed has 26 fractional bits and 67108864 is 2^26, so a raw 33554432 becomes 0.5.
double ToDouble(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / 67108864.0; }

int32_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int32_t SaturateInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Limits v to [-limit, limit]; limit must not be negative.
int64_t Clamp64(int64_t v, int64_t limit) { return v > limit ? limit : v < -limit ? -limit : v; }

// ---- CalRGB ----

const CPDFCSCalRGB* CalRGBOf(const CPDFCSBase* space) { return static_cast<const CPDFCSCalRGB*>(space); }

// Convert returns R, G, B while the target is stored B, G, R, A, hence the crossed indices.
void CalRGBToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  uint8_t rgb[3];
  CalRGBOf(space)->Convert(color->comps, rgb);
  bgra[0] = rgb[2];
  bgra[1] = rgb[1];
  bgra[2] = rgb[0];
  bgra[3] = 255;
}

void CalRGBToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  uint8_t rgb[3];
  CalRGBOf(space)->Convert(color->comps, rgb);
  *gray = GrayOf(rgb[0], rgb[1], rgb[2]);
}

void CalRGBToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  uint8_t rgb[3];
  CalRGBOf(space)->Convert(color->comps, rgb);
  CMYKOfRGB(rgb[0], rgb[1], rgb[2], cmyk);
}

// Bradford cone responses and back.
void Bradford(double x, double y, double z, double out[3]) {
  // Called twice by CalRGB's Convert: once to take the space's white to 1, 1, 1 and once to take
  // that to D65. White is scaled on the cone responses, not on XYZ itself.
  out[0] = 0.8951 * x + 0.2664 * y - 0.1614 * z;
  out[1] = -0.7502 * x + 1.7135 * y + 0.0367 * z;
  out[2] = 0.0389 * x - 0.0685 * y + 1.0296 * z;
}
void InverseBradford(double r, double g, double b, double out[3]) {
  out[0] = 0.9869929 * r - 0.1470543 * g + 0.1599627 * b;
  out[1] = 0.4323053 * r + 0.5183603 * g + 0.0492912 * b;
  out[2] = -0.0085287 * r + 0.0400428 * g + 0.9684867 * b;
}

// The CIE lightness curve's inverse applied to a black-point component.
double BlackLightness(double x) {
  // Odd symmetry gives negative components a defined result.
  if (x < 0) return -BlackLightness(-x);
  // The linear part meets the cube at 8: 8 * 27 / 24389 and (24 / 116)^3 are both about 0.00886.
  if (x <= 8) return x * 27.0 / 24389.0;
  const double f = (x + 16) / 116;
  return f * f * f;
}

// A linear sRGB value as a byte of the sRGB curve (no linear segment), truncated.
uint8_t SRGBByte(double v) {
  // Written as a negation so that NaN also ends as 0; it would fail both v > 0 and v <= 0, and
  // converting it to a byte is undefined.
  if (!(v > 0)) return 0;
  // For example 0.5 gives about 187.5, stored as 187. Values below roughly 0.0008 come out
  // negative here and are caught by the next test.
  const double encoded = (1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255;
  if (!(encoded > 0)) return 0;
  return encoded >= 255 ? 255 : static_cast<uint8_t>(encoded);
}

// ---- Lab ----

// The XYZ-to-linear-sRGB matrix as CKLFixed raw values, rows R, G, B.
constexpr int64_t kXYZToRGB[3][3] = {{217462848, -103155448, -33455850},
                                     {-65046272, 125896968, 2788776},
                                     {3734138, -13691953, 70949440}};

// The channel byte of v: floor(sqrt(16 v)), 0 from v <= 0 and 255 once 16 v reaches 65025.
// Entry 4065 is the first of those 255s, so a clamped v indexes the table without a branch.
constexpr int kSqrtLast = 65025 / 16 + 1;
constexpr std::array<uint8_t, kSqrtLast + 1> kSqrt16 = [] {
  std::array<uint8_t, kSqrtLast + 1> table{};
  int root = 0;
  // root carries over from one entry to the next, as 16 v only grows. Entry 1024 is sqrt(16384) =
  // 128; the last one computed, 4064, is 254 because 65024 is just short of 255 squared.
  for (int v = 0; v < kSqrtLast; ++v) {
    while ((root + 1) * (root + 1) <= 16 * v) ++root;
    table[v] = static_cast<uint8_t>(root);
  }
  table[kSqrtLast] = 255;
  return table;
}();

// v has 12 fractional bits, so full intensity is 4096, which lies past the end of the table and is
// held at entry 4065, 255.
inline uint32_t LabChannel(int64_t v) {
  const int64_t i = v < 0 ? 0 : v > kSqrtLast ? kSqrtLast : v;
  return kSqrt16[i];
}

// The inverse of the lightness curve in 12-bit fixed point.
constexpr int64_t LabInverseOf(int64_t t) {
  // The linear part of the curve; 847 is 6/29, 564 is 16/116 and 526 is 108/841, each times 4096.
  if (t <= 847) return ((t - 564) * 526) >> 12;
  // The cube of t, shifted by 24 bits in two steps to return to 12 fractional bits: t = 4096 gives
  // 16384 after the first shift and 4096 after the second.
  return (((t * t) >> 10) * t) >> 14;
}

// The same for every t that sample bytes give (-2036 to 6717), and what each byte adds to it:
// f(L*) of an L* byte, and the a* and b* terms, with the divisions of Convert.
constexpr int kInverseFirst = -2048;
constexpr int kInverseLast = 6720;
// Entry 0 of inverse belongs to t = kInverseFirst, so an index is t minus that. The other three
// arrays are indexed by the sample byte itself.
struct LabTables {
  int32_t inverse[kInverseLast - kInverseFirst + 1];
  int32_t fL[256];
  int32_t fA[256];
  int32_t fB[256];
};
constexpr LabTables kLab = [] {
  LabTables t{};
  for (int i = kInverseFirst; i <= kInverseLast; ++i) t.inverse[i - kInverseFirst] = static_cast<int32_t>(LabInverseOf(i));
  for (int i = 0; i < 256; ++i) {
    // i * 100 / 255 truncates to a whole L*, the unit Convert takes: byte 128 is L* 50, and (50 +
    // 16) * 4096 / 116 gives 2330.
    t.fL[i] = ((i * 100 / 255 + 16) * 4096) / 116;
    t.fA[i] = ((i - 128) * 4096) / 500;
    t.fB[i] = ((i - 128) * 4096) / 200;
  }
  return t;
}();

inline int64_t LabInverse(int64_t t) {
  // Single colours can bring a t outside the table, as their components are not limited to a
  // byte's range; those are computed.
  if (t >= kInverseFirst && t <= kInverseLast) return kLab.inverse[t - kInverseFirst];
  return LabInverseOf(t);
}

const CPDFCSLab* LabOf(const CPDFCSBase* space) { return static_cast<const CPDFCSLab*>(space); }

void LabToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  const uint32_t p = LabOf(space)->Convert(color->comps[0], color->comps[1], color->comps[2]);
  // The pixel is 0xAARRGGBB, so its lowest byte is blue.
  bgra[0] = static_cast<uint8_t>(p);
  bgra[1] = static_cast<uint8_t>(p >> 8);
  bgra[2] = static_cast<uint8_t>(p >> 16);
  bgra[3] = 255;
}

void LabToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  *gray = GrayOfPixel(LabOf(space)->Convert(color->comps[0], color->comps[1], color->comps[2]));
}

void LabToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const uint32_t p = LabOf(space)->Convert(color->comps[0], color->comps[1], color->comps[2]);
  CMYKOfRGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, cmyk);
}

// A Lab sample of three bytes: L* 0 to 100, a* and b* -128 to 127.
inline uint32_t LabSample(const CPDFCSLab* lab, const uint8_t* p) {
  const int32_t fy = kLab.fL[p[0]];
  // No clamp is needed as in Convert: byte samples keep all three arguments within -2036 to 6717,
  // inside the inverse table.
  return lab->ConvertCurve(fy + kLab.fA[p[1]], fy, fy - kLab.fB[p[2]]);
}

// length counts bytes; one or two left over at the end are ignored. Each output holds gray in the
// low byte and an opaque alpha in the high one.
void LabRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSLab* lab = LabOf(space);
  const int32_t pixels = length / 3;
  for (int32_t i = 0; i < pixels; ++i, src += 3) out[i] = static_cast<uint16_t>(0xFF00 | GrayOfPixel(LabSample(lab, src)));
}

// Writes every step-th pixel, starting with the first, for full, half and quarter width. The count
// rounds up: 10 pixels at step 4 take pixels 0, 4 and 8, so out needs room for 3.
template <int step>
void LabRow(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSLab* lab = LabOf(space);
  const int32_t pixels = length / 3;
  for (int32_t i = 0; i < pixels; i += step) *out++ = LabSample(lab, src + i * 3);
}

// ---- ICCBased ----

const CPDFCSBase* AlternateOf(const CPDFCSBase* space) {
  return static_cast<const CPDFCSICCBased*>(space)->alternate;
}

// The alternate is passed as the space in place of the ICCBased one, because its procedures cast
// that argument to their own class. The same holds for the six forwarders below.
void ICCToGray(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->ToGray(alt, color, gray);
}
void ICCToBGRA(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->ToBGRA(alt, color, bgra);
}
void ICCToCMYK(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->ToCMYK(alt, color, cmyk);
}
void ICCRowToGrayAlpha(const CPDFCSBase* space, uint16_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->RowToGrayAlpha(alt, out, src, length);
}
void ICCRowToBGRA(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->RowToBGRA(alt, out, src, length);
}
void ICCRowToBGRAHalf(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->RowToBGRAHalf(alt, out, src, length);
}
void ICCRowToBGRAQuarter(const CPDFCSBase* space, uint32_t* out, const uint8_t* src, int32_t length) {
  const CPDFCSBase* alt = AlternateOf(space);
  alt->RowToBGRAQuarter(alt, out, src, length);
}

}  // namespace

// ---- CalGray ----

CPDFCSCalGray::CPDFCSCalGray()
    : CPDFCSBase(GrayToGray, GrayToBGRA, GrayToCMYK, GrayRowToGrayAlpha, GrayRowToBGRA, GrayRowToBGRAHalf,
                 GrayRowToBGRAQuarter, 1, kCalGray) {}

// The parameter has to be a dictionary, but no entry of it is used: the gray procedures need
// nothing from the space.
bool CPDFCSCalGray::Load(const CPDFArray* array, CPDFParser* parser) {
  CPDFObj dict;
  ParameterOf(array, parser, dict);
  return dict.tag == PDFOBJ_DICT;
}

// ---- CalRGB ----

CPDFCSCalRGB::CPDFCSCalRGB()
    : CPDFCSBase(CalRGBToGray, CalRGBToBGRA, CalRGBToCMYK, RGBRowToGrayAlpha, RGBRowToBGRA, RGBRowToBGRAHalf,
                 RGBRowToBGRAQuarter, 3, kCalRGB) {}

// Fails only when the parameter is no dictionary. An entry that is missing or has the wrong count
// leaves the member as it was, or the gamma at 1. Everything derived from the entries is computed
// here once, so Convert only reads.
bool CPDFCSCalRGB::Load(const CPDFArray* array, CPDFParser* parser) {
  CPDFObj value;
  ParameterOf(array, parser, value);
  if (value.tag != PDFOBJ_DICT) return false;
  const CPDFDict* dict = value.dict;

  CKLFixed numbers[9];
  if (ReadNumbers(parser, dict, "WhitePoint", 3, numbers)) {
    // Convert divides by these, so zero and negative values are replaced by 1. The white's Y is
    // not kept; it counts as 1.
    whiteX = numbers[0] > 0 ? ToDouble(numbers[0]) : 1.0;
    whiteZ = numbers[2] > 0 ? ToDouble(numbers[2]) : 1.0;
  }
  if (ReadNumbers(parser, dict, "BlackPoint", 3, numbers)) {
    for (int i = 0; i < 3; ++i) black[i] = ToDouble(numbers[i]);
  }
  double gamma[3] = {1.0, 1.0, 1.0};
  if (ReadNumbers(parser, dict, "Gamma", 3, numbers)) {
    for (int i = 0; i < 3; ++i) gamma[i] = ToDouble(numbers[i]);
  }
  if (ReadNumbers(parser, dict, "Matrix", 9, numbers)) {
    for (int i = 0; i < 9; ++i) matrix[i] = ToDouble(numbers[i]);
  }
  for (int c = 0; c < 3; ++c) {
    // Component bytes are the only input, so 256 powers per channel replace a pow call for every
    // colour.
    for (int i = 0; i < 256; ++i) gammaTable[c][i] = std::pow(i / 255.0, gamma[c]);
    // With B the lightness inverse of the black component, Convert computes v * scale + 1 - scale:
    // v = 1 stays 1 and v = B becomes 0.
    blackScale[c] = 1 / (1 - BlackLightness(black[c]));
  }
  // These flags let Convert skip steps that would change nothing apart from rounding.
  whiteIsUnit = whiteX == 1.0 && whiteZ == 1.0;
  blackIsZero = black[0] == 0 && black[1] == 0 && black[2] == 0;
  return true;
}

// Decodes the components through the gamma tables, goes to XYZ by the matrix, scales white to 1,
// 1, 1, applies the black point, adapts to D65 and encodes as sRGB. The order matters: the
// black-point step holds 1.0 fixed and so expects white to be there already.
void CPDFCSCalRGB::Convert(const int32_t* components, uint8_t rgb[3]) const {
  const double a = gammaTable[0][ClampByte(components[0])];
  const double b = gammaTable[1][ClampByte(components[1])];
  const double c = gammaTable[2][ClampByte(components[2])];
  // The matrix is stored by component: its first three numbers are the X, Y and Z of the first
  // component at full strength.
  double xyz[3] = {matrix[0] * a + matrix[3] * b + matrix[6] * c,
                   matrix[1] * a + matrix[4] * b + matrix[7] * c,
                   matrix[2] * a + matrix[5] * b + matrix[8] * c};
  double cone[3];
  if (!whiteIsUnit) {
    Bradford(xyz[0], xyz[1], xyz[2], cone);
    InverseBradford(cone[0] / whiteX, cone[1], cone[2] / whiteZ, xyz);
  }
  if (!blackIsZero) {
    for (int i = 0; i < 3; ++i) xyz[i] = xyz[i] * blackScale[i] + 1 - blackScale[i];
  }
  // Adapted to the D65 white of sRGB.
  Bradford(xyz[0], xyz[1], xyz[2], cone);
  InverseBradford(cone[0] * 0.95047, cone[1], cone[2] * 1.08883, xyz);
  rgb[0] = SRGBByte(3.2404542 * xyz[0] - 1.5371385 * xyz[1] - 0.4985314 * xyz[2]);
  rgb[1] = SRGBByte(-0.969266 * xyz[0] + 1.8760108 * xyz[1] + 0.041556 * xyz[2]);
  rgb[2] = SRGBByte(0.0556434 * xyz[0] - 0.2040259 * xyz[1] + 1.0572252 * xyz[2]);
}

// ---- Lab ----

CPDFCSLab::CPDFCSLab()
    : CPDFCSBase(LabToGray, LabToBGRA, LabToCMYK, LabRowToGrayAlpha, LabRow<1>, LabRow<2>, LabRow<4>, 3,
                 kLab),
      whitePoint{CKLFixed::kOne, CKLFixed::kOne, CKLFixed::kOne} {}

bool CPDFCSLab::Load(const CPDFArray* array, CPDFParser* parser) {
  CPDFObj value;
  ParameterOf(array, parser, value);
  if (value.tag != PDFOBJ_DICT) return false;
  // Read straight into the member: without a valid entry the 1, 1, 1 of the constructor stays.
  ReadNumbers(parser, value.dict, "WhitePoint", 3, whitePoint);
  for (int i = 0; i < 3; ++i) {
    // Each row is scaled so that the white point gives 1.0 in every channel.
    int64_t s = 0;
    // s is what this channel would give for the white point before scaling; for white 1, 1, 1 the
    // first row adds up to 80851550, about 1.205.
    for (int j = 0; j < 3; ++j) s = KLWrapAdd(s, CKLFixed::Mul(kXYZToRGB[i][j], whitePoint[j]));
    // The reciprocal of s with 26 fractional bits, about 0.830 for that row. A sum of 0 has none,
    // and the largest value avoids the division.
    const int64_t k = s == 0 ? INT64_MAX : (int64_t{1} << 52) / s;
    // Dropping 14 of the 26 fractional bits leaves 12; the first entry of that row becomes 11016,
    // about 2.69.
    for (int j = 0; j < 3; ++j) matrix12[i][j] = SaturateInt32(CKLFixed::Mul(kXYZToRGB[i][j], k) >> 14);
    // Here i selects X, Y or Z, not a channel. ConvertCurve multiplies by this white, which the
    // row scaling above cancels, so L* 100 with a* and b* 0 comes out white.
    white12[i] = SaturateInt32(whitePoint[i] >> 14);
  }
  return true;
}

// Takes whole L*, a* and b* values, not sample bytes. The divisions truncate as those of the
// tables do, so a single colour and a row sample of equal values give the same pixel.
uint32_t CPDFCSLab::Convert(int32_t l, int32_t a, int32_t b) const {
  // Components far outside their ranges are held where the arithmetic stays in 64 bits.
  constexpr int64_t kLimit = int64_t{1} << 15;
  const int64_t fy = ((int64_t{l} + 16) * 4096) / 116;
  return ConvertCurve(Clamp64(fy + (int64_t{a} * 4096) / 500, kLimit), Clamp64(fy, kLimit),
                      Clamp64(fy - (int64_t{b} * 4096) / 200, kLimit));
}

uint32_t CPDFCSLab::ConvertCurve(int64_t fx, int64_t fy, int64_t fz) const {
  const int64_t f[3] = {fx, fy, fz};
  int64_t xyz[3];
  // The clamp bounds each factor of the matrix products below to 32 bits, so the products fit in
  // 64.
  for (int i = 0; i < 3; ++i) xyz[i] = Clamp64((LabInverse(f[i]) * white12[i]) >> 12, INT32_MAX);
  uint32_t rgb[3];
  for (int c = 0; c < 3; ++c) {
    const int64_t v = ((xyz[0] * matrix12[c][0]) >> 12) + ((xyz[1] * matrix12[c][1]) >> 12) +
                      ((xyz[2] * matrix12[c][2]) >> 12);
    rgb[c] = LabChannel(v);
  }
  return Pixel(rgb[0], rgb[1], rgb[2]);
}

// ---- ICCBased ----

CPDFCSICCBased::CPDFCSICCBased()
    : CPDFCSBase(ICCToGray, ICCToBGRA, ICCToCMYK, ICCRowToGrayAlpha, ICCRowToBGRA, ICCRowToBGRAHalf,
                 ICCRowToBGRAQuarter, 0, kICCBased) {}

// The space owns its alternate, whether it came from the file or was made by Load.
CPDFCSICCBased::~CPDFCSICCBased() { delete alternate; }

// Fails without a stream, with N missing or below 1, or when no alternate can be had. N above 4
// counts as 4. For N = 2 there is no device space to fall back on, so the file's own alternate
// must have two components.
bool CPDFCSICCBased::Load(const CPDFArray* array, CPDFParser* parser, int depth) {
  CPDFObj value;
  ParameterOf(array, parser, value);
  if (value.tag != PDFOBJ_STREAM) return false;
  const CPDFDict& dict = value.stream->dict;
  int32_t n = CPDFParser::GetInt(parser, dict.Find("N"), 0);
  if (n <= 0) return false;
  if (n > 4) n = 4;
  components = static_cast<int16_t>(n);

  // An alternate of another component count would step rows by the wrong pixel size.
  alternate = KLCreateColorSpace(dict.Find("Alternate"), parser, depth + 1);
  if (alternate && alternate->components != n) {
    delete alternate;
    // Cleared so that the fallback below runs and the destructor does not delete it again.
    alternate = nullptr;
  }
  if (!alternate) {
    if (n == 1) alternate = new (std::nothrow) CPDFCSDeviceGray;
    else if (n == 3) alternate = new (std::nothrow) CPDFCSDeviceRGB;
    else if (n == 4) alternate = new (std::nothrow) CPDFCSDeviceCMYK;
    if (!alternate) return false;
  }
  // Device procedures read nothing of their space, so they can be called directly.
  const uint8_t t = alternate->type;
  // CalRGB and Lab are left out because their procedures read matrices and tables from the space
  // they are given; for them the forwarders set in the constructor stay.
  if (t == kDeviceGray || t == kCalGray || t == kDeviceRGB || t == kDeviceCMYK) {
    ToGray = alternate->ToGray;
    ToBGRA = alternate->ToBGRA;
    ToCMYK = alternate->ToCMYK;
    RowToGrayAlpha = alternate->RowToGrayAlpha;
    RowToBGRA = alternate->RowToBGRA;
    RowToBGRAHalf = alternate->RowToBGRAHalf;
    RowToBGRAQuarter = alternate->RowToBGRAQuarter;
  }
  return true;
}
