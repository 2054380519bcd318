// The CIE-based colour spaces CalGray, CalRGB and Lab, and ICCBased, which converts through its
// alternate space (no profile is read). Each is made by CPDFCSBase::Create from an array whose
// item 1 holds its parameters.
#pragma once

#include <cstdint>

#include "content/color_space.h"
#include "core/fixed.h"

class CPDFArray;

// Converts as DeviceGray: its parameters change no conversion.
class CPDFCSCalGray : public CPDFCSBase {
 public:
  CPDFCSCalGray();
  bool IsGray() const override { return true; }
  // Item 1 must be a dictionary.
  bool Load(const CPDFArray* array, CPDFParser* parser);
};

// Single colours are calibrated through the white and black points to sRGB; image rows convert
// as DeviceRGB.
class CPDFCSCalRGB : public CPDFCSBase {
 public:
  CPDFCSCalRGB();
  bool IsRGB() const override { return true; }
  bool Load(const CPDFArray* array, CPDFParser* parser);
  // R, G, B of a colour whose components are clamped to 0 to 255.
  void Convert(const int32_t* components, uint8_t rgb[3]) const;

  double gammaTable[3][256];      // (i / 255) ^ gamma of components A, B, C
  double blackScale[3] = {1, 1, 1};
  uint8_t whiteIsUnit = 1;        // WhitePoint X and Z both 1.0: the adaptation is skipped
  uint8_t blackIsZero = 1;        // BlackPoint 0, 0, 0: its step is skipped
  double whiteX = 1.0, whiteZ = 1.0;
  double black[3] = {0, 0, 0};
  double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // XA YA ZA XB YB ZB XC YC ZC
};

// L*, a*, b* colours (integers) converted in 12-bit fixed point through the white point and a
// row-scaled XYZ-to-linear-sRGB matrix; the output curve is a square root.
class CPDFCSLab : public CPDFCSBase {
 public:
  CPDFCSLab();
  bool IsLab() const override { return true; }
  bool Load(const CPDFArray* array, CPDFParser* parser);
  // 0xFF000000 | R << 16 | G << 8 | B of L*, a*, b*.
  uint32_t Convert(int32_t l, int32_t a, int32_t b) const;
  // The same from the lightness-curve values fx, fy, fz (12 fraction bits, at most 2^15).
  uint32_t ConvertCurve(int64_t fx, int64_t fy, int64_t fz) const;

  CKLFixed whitePoint[3];
  int32_t white12[3];       // 12 fraction bits
  int32_t matrix12[3][3];   // rows R, G, B; columns X, Y, Z; 12 fraction bits
};

// N components converted by the alternate space, which has N components too (a device space for
// N when the file gives none that fits).
class CPDFCSICCBased : public CPDFCSBase {
 public:
  CPDFCSICCBased();
  ~CPDFCSICCBased() override;
  bool IsDeviceCMYK() const override { return alternate->IsDeviceCMYK(); }
  bool IsGray() const override { return alternate->IsGray(); }
  bool IsRGB() const override { return alternate->IsRGB(); }
  bool IsCMYK() const override { return alternate->IsCMYK(); }
  bool IsLab() const override { return alternate->IsLab(); }
  // Item 1 must be a stream; `depth` is the nesting of the Alternate.
  bool Load(const CPDFArray* array, CPDFParser* parser, int depth);

  CPDFCSBase* alternate = nullptr;  // owned; never null once loaded
};
