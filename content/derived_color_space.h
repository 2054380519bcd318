// The special colour spaces that convert through another space: Indexed through a palette into
// its base space, Separation and DeviceN through a tint transform into their alternate space.
// (Pattern is with the device spaces.) Each is made by CPDFCSBase::Create from its array.
#pragma once

#include <cstdint>

#include "content/color_space.h"

class CPDFArray;
class CPDFFunction;

class CPDFCSIndexed : public CPDFCSBase {
 public:
  CPDFCSIndexed();
  ~CPDFCSIndexed() override;
  bool IsGray() const override { return base->IsGray(); }
  bool IsRGB() const override { return base->IsRGB(); }
  bool IsCMYK() const override { return base->IsCMYK(); }
  bool IsLab() const override { return base->IsLab(); }
  // [/Indexed base hival lookup]; `depth` is the nesting of the base space.
  bool Load(const CPDFArray* array, CPDFParser* parser, int depth);

  // The base colour of a palette index; indexes below 0 count as 0, above hival as hival.
  void BaseColor(int32_t index, CPDFColor* color) const;

  uint16_t hival = 0;           // at most 255
  uint8_t baseComponents = 0;
  uint8_t baseIsLab = 0;        // palette bytes become L*, a*, b*
  CPDFCSBase* base = nullptr;   // owned
  uint8_t* palette = nullptr;   // (hival + 1) x baseComponents bytes, or none
  // What the base space makes of every index (those past hival as hival), computed at load:
  // the four bytes of its ToBGRA as a pixel, and its ToGray.
  uint32_t pixels[256];
  uint8_t grays[256];
};

// One tint converted through the tint transform; the tint enters as t / 256.
class CPDFCSSeparation : public CPDFCSBase {
 public:
  CPDFCSSeparation();
  ~CPDFCSSeparation() override;
  void GetInitialColor(CPDFColor* color) const override;
  bool IsGray() const override { return alternate->IsGray(); }
  bool IsRGB() const override { return alternate->IsRGB(); }
  bool IsCMYK() const override { return alternate->IsCMYK(); }
  bool IsLab() const override { return alternate->IsLab(); }
  // [/Separation name alternate tintTransform].
  bool Load(const CPDFArray* array, CPDFParser* parser, int depth);

  // The alternate colour of a tint.
  void AlternateColor(int32_t tint, CPDFColor* color) const;

  CPDFCSBase* alternate = nullptr;  // owned
  CPDFFunction* tint = nullptr;     // owned
  uint8_t alternateIsLab = 0;
  // The alternate's ToBGRA (as a pixel) and ToGray of every tint 0 to 255, computed at load.
  uint32_t pixels[256];
  uint8_t grays[256];
};

// Up to 16 colorants converted through the tint transform; each enters as c / 255.
class CPDFCSDeviceN : public CPDFCSBase {
 public:
  CPDFCSDeviceN();
  ~CPDFCSDeviceN() override;
  void GetInitialColor(CPDFColor* color) const override;
  bool IsGray() const override { return alternate->IsGray(); }
  bool IsRGB() const override { return alternate->IsRGB(); }
  bool IsCMYK() const override { return alternate->IsCMYK(); }
  // [/DeviceN names alternate tintTransform attributes?].
  bool Load(const CPDFArray* array, CPDFParser* parser, int depth);

  // The alternate colour of the first `components` values.
  void AlternateColor(const int32_t* values, CPDFColor* color) const;

  CPDFCSBase* alternate = nullptr;  // owned
  CPDFFunction* tint = nullptr;     // owned
  uint8_t alternateIsLab = 0;
};
