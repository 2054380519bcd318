// Colour spaces: the common base CPDFCSBase with its seven conversion procedures held in the
// object (called per colour or per image row without a virtual dispatch), the colour value
// CPDFColor, the three device spaces, the Pattern space, and the process-wide shared instances
// that content operators and graphics states use for device colours.
#pragma once

#include <cstdint>

class CPDFObj;
class CPDFParser;

// A colour value: 16 components. Process spaces hold intensities 0 to 255; Indexed holds the
// palette index in component 0; Lab holds L*, a*, b* as integers; Separation and DeviceN tints.
struct CPDFColor {
  static constexpr int kMaxComponents = 16;
  int32_t comps[kMaxComponents];
};

class CPDFCSBase {
 public:
  // Type codes.
  enum : uint8_t {
    kDeviceGray = 1,
    kCalGray = 2,
    kDeviceRGB = 3,
    kCalRGB = 4,
    kDeviceCMYK = 5,
    kLab = 6,
    kICCBased = 7,
    kIndexed = 8,
    kSeparation = 9,
    kDeviceN = 10,
    kPattern = 11,
    kDeviceCMYKExt = 12,
  };

  // Device gray of a colour value (one byte).
  typedef void (*ToGrayFn)(const CPDFCSBase* space, const CPDFColor* color, uint8_t* gray);
  // Bytes B, G, R, A.
  typedef void (*ToBGRAFn)(const CPDFCSBase* space, const CPDFColor* color, uint8_t* bgra);
  // C, M, Y, K into the first four components of `cmyk`.
  typedef void (*ToCMYKFn)(const CPDFCSBase* space, const CPDFColor* color, CPDFColor* cmyk);
  // One 16-bit pixel (gray low, 255 high) per source pixel of `length` source bytes.
  typedef void (*RowToGrayAlphaFn)(const CPDFCSBase* space, uint16_t* out, const uint8_t* src,
                                   int32_t length);
  // One pixel 0xFF000000 | R << 16 | G << 8 | B per taken source pixel.
  typedef void (*RowToBGRAFn)(const CPDFCSBase* space, uint32_t* out, const uint8_t* src,
                              int32_t length);

  CPDFCSBase(const CPDFCSBase&) = delete;
  CPDFCSBase& operator=(const CPDFCSBase&) = delete;
  virtual ~CPDFCSBase() = default;

  // A new colour space for a name, an array or a reference to either (color_space_factory.cpp);
  // null when the value makes none. Always a new object owned by the caller, also for the device
  // spaces. Without a parser references are not followed.
  static CPDFCSBase* Create(const CPDFObj* value, CPDFParser* parser);

  // Writes the first four components of the colour a space starts with.
  virtual void GetInitialColor(CPDFColor* color) const;
  virtual bool IsDeviceCMYK() const { return false; }
  virtual bool IsGray() const { return false; }
  virtual bool IsRGB() const { return false; }
  virtual bool IsCMYK() const { return false; }
  // True: colour operands reach the space unscaled (as integers).
  virtual bool IsLab() const { return false; }

  ToGrayFn ToGray;
  ToBGRAFn ToBGRA;
  ToCMYKFn ToCMYK;
  RowToGrayAlphaFn RowToGrayAlpha;
  RowToBGRAFn RowToBGRA;
  RowToBGRAFn RowToBGRAHalf;     // source pixels 0, 2, 4, ...
  RowToBGRAFn RowToBGRAQuarter;  // source pixels 0, 4, 8, ...
  int16_t components;
  uint8_t type;

 protected:
  constexpr CPDFCSBase(ToGrayFn toGray, ToBGRAFn toBGRA, ToCMYKFn toCMYK,
                       RowToGrayAlphaFn rowToGrayAlpha, RowToBGRAFn rowToBGRA,
                       RowToBGRAFn rowToBGRAHalf, RowToBGRAFn rowToBGRAQuarter,
                       int16_t componentCount, uint8_t typeCode)
      : ToGray(toGray), ToBGRA(toBGRA), ToCMYK(toCMYK), RowToGrayAlpha(rowToGrayAlpha),
        RowToBGRA(rowToBGRA), RowToBGRAHalf(rowToBGRAHalf), RowToBGRAQuarter(rowToBGRAQuarter),
        components(componentCount), type(typeCode) {}
};

// The procedures of the device spaces, shared by the spaces that convert as they do.
namespace kl_device_color {
void GrayToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray);
void GrayToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra);
void GrayToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk);
void GrayRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length);
void GrayRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void GrayRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void GrayRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);

void RGBToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray);
void RGBToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra);
void RGBToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk);
void RGBRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length);
void RGBRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void RGBRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void RGBRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);

void CMYKToGray(const CPDFCSBase*, const CPDFColor* color, uint8_t* gray);
void CMYKToBGRA(const CPDFCSBase*, const CPDFColor* color, uint8_t* bgra);
void CMYKToCMYK(const CPDFCSBase*, const CPDFColor* color, CPDFColor* cmyk);
void CMYKRowToGrayAlpha(const CPDFCSBase*, uint16_t* out, const uint8_t* src, int32_t length);
void CMYKRowToBGRA(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void CMYKRowToBGRAHalf(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);
void CMYKRowToBGRAQuarter(const CPDFCSBase*, uint32_t* out, const uint8_t* src, int32_t length);

// B, G, R of one CMYK pixel (components 0 to 255) as 0xFF000000 | R << 16 | G << 8 | B.
uint32_t CMYKToPixel(uint32_t c, uint32_t m, uint32_t y, uint32_t k);
}  // namespace kl_device_color

class CPDFCSDeviceGray : public CPDFCSBase {
 public:
  constexpr CPDFCSDeviceGray()
      : CPDFCSBase(kl_device_color::GrayToGray, kl_device_color::GrayToBGRA,
                   kl_device_color::GrayToCMYK, kl_device_color::GrayRowToGrayAlpha,
                   kl_device_color::GrayRowToBGRA, kl_device_color::GrayRowToBGRAHalf,
                   kl_device_color::GrayRowToBGRAQuarter, 1, kDeviceGray) {}
  bool IsGray() const override { return true; }
};

class CPDFCSDeviceRGB : public CPDFCSBase {
 public:
  constexpr CPDFCSDeviceRGB()
      : CPDFCSBase(kl_device_color::RGBToGray, kl_device_color::RGBToBGRA,
                   kl_device_color::RGBToCMYK, kl_device_color::RGBRowToGrayAlpha,
                   kl_device_color::RGBRowToBGRA, kl_device_color::RGBRowToBGRAHalf,
                   kl_device_color::RGBRowToBGRAQuarter, 3, kDeviceRGB) {}
  bool IsRGB() const override { return true; }
};

class CPDFCSDeviceCMYK : public CPDFCSBase {
 public:
  constexpr CPDFCSDeviceCMYK()
      : CPDFCSBase(kl_device_color::CMYKToGray, kl_device_color::CMYKToBGRA,
                   kl_device_color::CMYKToCMYK, kl_device_color::CMYKRowToGrayAlpha,
                   kl_device_color::CMYKRowToBGRA, kl_device_color::CMYKRowToBGRAHalf,
                   kl_device_color::CMYKRowToBGRAQuarter, 4, kDeviceCMYK) {}
  void GetInitialColor(CPDFColor* color) const override;
  bool IsDeviceCMYK() const override { return true; }
  bool IsCMYK() const override { return true; }
};

// Colours painted with a pattern; the optional underlying space gives the colour of an uncoloured
// pattern. Every conversion forwards to it; without one a colour converts to nothing (black, no
// alpha).
class CPDFCSPattern : public CPDFCSBase {
 public:
  // Takes over `underlying` (may be null).
  explicit CPDFCSPattern(CPDFCSBase* underlying = nullptr);
  ~CPDFCSPattern() override;

  bool IsGray() const override { return base && base->IsGray(); }
  bool IsRGB() const override { return base && base->IsRGB(); }
  bool IsCMYK() const override { return base && base->IsCMYK(); }
  bool IsLab() const override { return base && base->IsLab(); }

  CPDFCSBase* base;  // owned
};

// The shared instances: they live for the whole process and are never deleted by their users.
extern CPDFCSDeviceGray g_PDFCSDeviceGray;
extern CPDFCSDeviceRGB g_PDFCSDeviceRGB;
extern CPDFCSDeviceCMYK g_PDFCSDeviceCMYK;
extern CPDFCSPattern g_PDFCSPattern;
// The device CMYK space of the k and K operators and the CMYK names of cs and CS.
extern CPDFCSBase* const g_PDFCSCMYK;
