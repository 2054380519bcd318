// Handlers of the colour operators, sh and gs.
#include <cstring>

#include "content/color_space.h"
#include "content/ext_gstate.h"
#include "content/op_handlers.h"
#include "content/resources.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace {

using kl_ops::IntOperand;
using kl_ops::NameOperand;
using kl_ops::StateOf;

// The state whose colours a colour operator sets; null when it has none or, in a glyph that
// paints in the text's colour, takes none.
CPDFGState* ColorState(CPDFGRender* target) {
  CPDFGState* state = StateOf(target);
  return state && !(state->flags & CPDFGState::kTextColorOnly) ? state : nullptr;
}

// Components beyond those an operator gives are 0.
CPDFColor ScaledColor(const CPDFContentOp* op, int32_t n) {
  CPDFColor color{};
  for (int32_t i = 0; i < n; ++i) color.comps[i] = CKLFixed::ToByte(PDFOperandNumber(op->Operand(i)));
  return color;
}

// g, rg and k, and their stroking forms: a device space and `n` scaled components.
int32_t DeviceColor(const CPDFContentOp* op, CPDFGRender* target, CPDFCSBase* space, int32_t n, bool stroke) {
  CPDFGState* state = ColorState(target);
  // Too few operands leave the colour and space as they were, and the operator still returns 0.
  // Surplus operands are ignored, since only the first `n` are read.
  if (op->operandCount < n || !state) return 0;
  const CPDFColor color = ScaledColor(op, n);
  if (stroke) {
    state->strokeSpace = space;
    state->strokePattern = nullptr;
    target->SetStrokeColor(target, &color);
  } else {
    state->fillSpace = space;
    target->SetFillColor(target, &color);
  }
  return 0;
}

// The space a cs or CS operand names: a ColorSpace resource first, then the device names and
// Pattern; null for any other name.
CPDFCSBase* SelectSpace(const CPDFContentOp* op, CPDFResources* res) {
  const char* name = NameOperand(op->Operand(0));
  if (!name) return nullptr;
  if (res) {
    CPDFResEntry<CPDFCSBase>* entry = KLFindInScope(res, &CPDFResources::FindColorSpace, name);
    // An entry whose object is null does not end the search: the name goes on to the device names
    // below. A resource that does have an object wins even when it is called DeviceRGB.
    if (entry && entry->object) {
      ++entry->uses;
      return entry->object;
    }
  }
  // G, RGB and CMYK are the short forms PDF defines for inline images; they are accepted here as
  // well.
  if (!std::strcmp(name, "DeviceGray") || !std::strcmp(name, "G")) return &g_PDFCSDeviceGray;
  if (!std::strcmp(name, "DeviceRGB") || !std::strcmp(name, "RGB")) return &g_PDFCSDeviceRGB;
  if (!std::strcmp(name, "DeviceCMYK") || !std::strcmp(name, "CMYK")) return g_PDFCSCMYK;
  if (!std::strcmp(name, "Pattern")) return &g_PDFCSPattern;
  return nullptr;
}

// Shared body of CS and cs. An unknown name returns before anything is stored, so the old space
// and colour both stay. The lookup runs before the state test, so a resource's `uses` rises even
// when the colour is then ignored.
int32_t SelectColorSpace(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target, bool stroke) {
  CPDFGState* state = ColorState(target);
  CPDFCSBase* space = SelectSpace(op, res);
  if (!space || !state) return 0;
  // The base GetInitialColor writes only the first four components, so the braces are what zero
  // the others.
  CPDFColor initial{};
  space->GetInitialColor(&initial);
  // The space goes into the state before the colour is set, because the target's colour calls
  // receive bare components with no space attached.
  if (stroke) {
    state->strokeSpace = space;
    state->strokePattern = nullptr;
    target->SetStrokeColor(target, &initial);
  } else {
    state->fillSpace = space;
    target->SetFillColor(target, &initial);
  }
  return 0;
}

// SC and sc: a palette index for Indexed, integers for Lab, scaled bytes otherwise.
int32_t ComponentList(const CPDFContentOp* op, CPDFGRender* target, bool stroke) {
  const int32_t n = op->operandCount;
  // Checked before the loop, which writes comps[i] for each operand. The stop code reaches the
  // caller for SC and sc; ComponentListN drops it.
  if (n < 1 || n >= CPDFColor::kMaxComponents) return kContentHandlerStop;
  CPDFGState* state = ColorState(target);
  if (!state) return 0;
  // Read through without a null test, so the state must hold a space for both painting kinds. The
  // handlers here keep to that: SelectColorSpace returns before it would store a null one.
  const CPDFCSBase* space = stroke ? state->strokeSpace : state->fillSpace;
  CPDFColor color{};
  // Operand 5 in an Indexed space must stay entry 5, not be scaled as a fraction of full
  // intensity; L*, a*, b* are likewise plain numbers, and a* and b* may be negative. IsLab also
  // holds for an ICCBased space whose alternate is Lab, while the type test matches only a space
  // that is itself Indexed.
  const bool asIntegers = (n == 1 && space->type == CPDFCSBase::kIndexed) || (n == 3 && space->IsLab());
  for (int32_t i = 0; i < n; ++i) {
    if (asIntegers) {
      IntOperand(op->Operand(i), &color.comps[i]);
    } else {
      color.comps[i] = CKLFixed::ToByte(PDFOperandNumber(op->Operand(i)));
    }
  }
  if (stroke) {
    target->SetStrokeColor(target, &color);
  } else {
    target->SetFillColor(target, &color);
  }
  return 0;
}

// SCN and scn: the component list, and a pattern when the last operand names one.
int32_t ComponentListN(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target, bool stroke) {
  const int32_t n = op->operandCount;
  // Without resources even a plain list of numbers is ignored, not just a pattern name.
  if (n < 1 || !res) return 0;
  const CPDFObj* last = op->Operand(n - 1);
  if (last->tag != PDFOBJ_NAME) {
    ComponentList(op, target, stroke);
    return 0;
  }
  // Numbers before the name give the colour an uncoloured pattern is painted in. A name alone, as
  // in `/P1 scn`, leaves the current colour untouched.
  if (n > 1) ComponentList(op, target, stroke);
  CPDFGState* state = ColorState(target);
  if (!state) return 0;
  CPDFResEntry<CPDFPattern>* entry = KLFindInScope(res, &CPDFResources::FindPattern, last->name);
  // Stays null when the name is not found, and is stored all the same, so an earlier pattern does
  // not remain in force.
  CPDFPattern* pattern = nullptr;
  if (entry) {
    ++entry->uses;
    pattern = entry->object;
  }
  if (stroke) {
    state->strokePattern = pattern;
  } else {
    state->fillPattern = pattern;
  }
  return 0;
}

// Copies into the state just the parameters the dictionary set; the kUnset values mark the rest,
// which keep their current setting. The overprint bytes thus have three cases: unset, zero (clear
// the flag) and non-zero (set it).
void ApplyExtGState(const CPDFExtGState& g, CPDFResources* res, CPDFGRender* target, CPDFGState* state) {
  if (g.lineWidth != CPDFExtGState::kUnsetWidth) state->lineWidth = g.lineWidth;
  if (g.lineCap != CPDFExtGState::kUnsetByte) state->lineCap = g.lineCap;
  if (g.lineJoin != CPDFExtGState::kUnsetByte) state->lineJoin = g.lineJoin;
  if (g.strokeOverprint != CPDFExtGState::kUnsetByte) {
    if (g.strokeOverprint) {
      state->flags |= CPDFGState::kStrokeOverprint;
    } else {
      state->flags &= ~CPDFGState::kStrokeOverprint;
    }
  }
  if (g.fillOverprint != CPDFExtGState::kUnsetByte) {
    if (g.fillOverprint) {
      state->flags |= CPDFGState::kFillOverprint;
    } else {
      state->flags &= ~CPDFGState::kFillOverprint;
    }
  }
  if (g.miterLimit != CPDFExtGState::kUnsetWidth) state->miterLimit = g.miterLimit;
  // An empty dash array is legal in PDF and means a solid line, so a count of 0 cannot stand for
  // "not given"; hasDash tells the two apart.
  if (g.hasDash) target->SetDash(g.dash, g.dashCount, &g.dashPhase);
  if (g.fillAlpha != CPDFExtGState::kUnsetAlpha) target->SetFillAlpha(&g.fillAlpha);
  if (g.strokeAlpha != CPDFExtGState::kUnsetAlpha) target->SetStrokeAlpha(&g.strokeAlpha);
  // Font and size change together: without a font, the size in `g` is not looked at.
  if (g.font) {
    state->font = g.font;
    state->fontSize = g.fontSize;
  }
  // Handed over with no unset test here, unlike the values above.
  target->SetBlendMode(g.blendMode);
  if (g.softMaskNone) target->ResetSoftMask();
  // Any value other than 0 or 1 leaves the flag alone. It is settled before SetSoftMask is called
  // below.
  if (g.alphaIsShape == 0) state->flags &= ~CPDFGState::kAlphaIsShape;
  if (g.alphaIsShape == 1) state->flags |= CPDFGState::kAlphaIsShape;
  if (g.softMaskGroup)
    target->SetSoftMask(g.softMaskGroup, g.softMaskLuminosity, g.backdrop, g.backdropCount, g.transfer, res);
}

}  // namespace

namespace kl_ops {

// The six device operators differ only in space, component count and whether they stroke;
// DeviceColor does the work.
int32_t StrokeGray(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, &g_PDFCSDeviceGray, 1, true);
}
int32_t FillGray(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, &g_PDFCSDeviceGray, 1, false);
}
int32_t StrokeRGB(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, &g_PDFCSDeviceRGB, 3, true);
}
int32_t FillRGB(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, &g_PDFCSDeviceRGB, 3, false);
}
int32_t StrokeCMYK(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, g_PDFCSCMYK, 4, true);
}
int32_t FillCMYK(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return DeviceColor(op, target, g_PDFCSCMYK, 4, false);
}

int32_t StrokeSpace(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  if (op->operandCount < 1) return 0;
  return SelectColorSpace(op, res, target, true);
}

int32_t FillSpace(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  // A cs without an operand returns the stop code, where CS returns 0.
  if (op->operandCount < 1) return kContentHandlerStop;
  return SelectColorSpace(op, res, target, false);
}

int32_t StrokeColor(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return ComponentList(op, target, true);
}
int32_t FillColor(const CPDFContentOp* op, CPDFResources*, CPDFGRender* target) {
  return ComponentList(op, target, false);
}
int32_t StrokeColorN(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  return ComponentListN(op, res, target, true);
}
int32_t FillColorN(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  return ComponentListN(op, res, target, false);
}

int32_t Shade(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  if (op->operandCount < 1 || !res) return 0;
  CPDFResEntry<CPDFShading>* entry = KLFindInScope(res, &CPDFResources::FindShading, NameOperand(op->Operand(0)));
  CPDFShading* shading = nullptr;
  if (entry && entry->object) {
    ++entry->uses;
    shading = entry->object;
  }
  // Called even when the name finds no shading, in which case it receives null.
  target->DrawShading(shading);
  return 0;
}

int32_t ExtGState(const CPDFContentOp* op, CPDFResources* res, CPDFGRender* target) {
  if (op->operandCount < 1 || !res) return 0;
  CPDFResEntry<CPDFExtGState>* entry = KLFindInScope(res, &CPDFResources::FindExtGState, NameOperand(op->Operand(0)));
  // Taken from StateOf, not ColorState, so gs still takes effect in a glyph that paints in the
  // text's colour. The use is counted only once the entry, its object and the state are all known
  // to exist.
  CPDFGState* state = StateOf(target);
  if (!entry || !entry->object || !state) return 0;
  ++entry->uses;
  ApplyExtGState(*entry->object, res, target, state);
  return 0;
}

}  // namespace kl_ops
