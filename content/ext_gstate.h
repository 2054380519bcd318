// CPDFExtGState: one graphics-state parameter dictionary (an ExtGState resource) read once. The
// gs operator applies every field that is set; a field at its unset value leaves the state alone.
#pragma once

#include <cstdint>

#include "core/fixed.h"
#include "core/pdf_obj.h"

class CPDFFont;
class CPDFForm;
class CPDFFunction;
class CPDFParser;

class CPDFExtGState {
 public:
  static constexpr int64_t kUnsetWidth = -0x20000000000;  // -32768.0: line width, miter limit
  static constexpr int64_t kUnsetAlpha = -0x4000000;      // -1.0: CA, ca
  static constexpr uint8_t kUnsetByte = 255;              // LC, LJ, AIS, OP, op, OPM

  CPDFExtGState() = default;
  ~CPDFExtGState();
  CPDFExtGState(const CPDFExtGState&) = delete;
  CPDFExtGState& operator=(const CPDFExtGState&) = delete;

  // Reads a dictionary given directly or by reference; anything else leaves every field unset.
  void Load(CPDFParser* store, const CPDFObj* value);

  CPDFRef ref = {};
  CKLFixed lineWidth = kUnsetWidth;
  CKLFixed miterLimit = kUnsetWidth;
  // D: present (possibly with no entries), the dash lengths and the phase.
  int32_t hasDash = 0;
  CKLFixed* dash = nullptr;  // owned (KLAlloc)
  int32_t dashCount = 0;
  CKLFixed dashPhase = 0;
  uint8_t blendMode = 0;  // 1 to 16, 0 when not given or not known
  uint8_t softMaskLuminosity = 0;
  uint8_t lineCap = kUnsetByte;
  uint8_t lineJoin = kUnsetByte;
  uint8_t alphaIsShape = kUnsetByte;
  uint8_t strokeOverprint = kUnsetByte;
  uint8_t fillOverprint = kUnsetByte;
  uint8_t overprintMode = kUnsetByte;
  CKLFixed strokeAlpha = kUnsetAlpha;
  CKLFixed fillAlpha = kUnsetAlpha;
  CPDFFont* font = nullptr;  // a counted reference
  CKLFixed fontSize = 0;
  int32_t softMaskNone = 0;            // SMask /None
  CPDFForm* softMaskGroup = nullptr;   // owned; the G form, loaded by the target that uses it
  CKLFixed* backdrop = nullptr;        // owned (KLAlloc); BC
  int32_t backdropCount = 0;
  CPDFFunction* transfer = nullptr;    // owned; TR

 private:
  void ReadDash(CPDFParser* store, const CPDFObj* value);
  void ReadOverprint(CPDFParser* store, const CPDFDict* dict);
  void ReadSoftMask(CPDFParser* store, const CPDFObj* value);
};

// The blend index of a blend-mode name: Normal and Compatible 1, Multiply 2 ... Luminosity 16;
// any other name 0.
uint8_t PDFBlendModeFromName(const char* name);
