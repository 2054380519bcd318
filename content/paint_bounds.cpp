/*
 * Walks a content stream's operations in order and gathers a rectangle for what they fill and
 * stroke. Path points collect untransformed in one box, and a painting operator maps that box
 * through the current matrix into the result. Strokes whose width and miter limit the content has
 * both set are widened at once. The others are kept unwidened with a scale, so that KLPaintedBox
 * can finish them later for whatever width and limit the caller runs with. Every estimate errs
 * toward a larger box, and an operation that cannot be bounded ends the walk with false.
 */
#include "content/paint_bounds.h"

#include <algorithm>

#include "content/op_list.h"
#include "core/matrix.h"

namespace {

constexpr int32_t kMaxSaves = 64;

// The part of the graphics state that the walk follows; q copies it whole. The width and limit
// mean something only once their flags are set.
struct BoundsState {
  CKLMatrix ctm{CKLFixed::kOne, 0, 0, CKLFixed::kOne, 0, 0};
  CKLFixed lineWidth = 0;
  CKLFixed miterLimit = 0;
  bool hasWidth = false;      // set by w
  bool hasMiterLimit = false; // set by M
  bool unknownWidth = false;  // an ExtGState may have set the width
};

// Saturating negation keeps the most negative value from overflowing.
CKLFixed Magnitude(CKLFixed v) { return v < 0 ? CKLFixed(KLSatSub(0, v)) : v; }

void Include(CKLRect& box, const CKLRect& r) {
  // An inverted rectangle is an empty one and must not stretch the box; a single point, with equal
  // edges, still counts.
  if (r.x0 > r.x1 || r.y0 > r.y1) return;
  box.x0 = std::min(box.x0, r.x0);
  box.y0 = std::min(box.y0, r.y0);
  box.x1 = std::max(box.x1, r.x1);
  box.y1 = std::max(box.y1, r.y1);
}

void IncludePoint(CKLRect& box, CKLFixed x, CKLFixed y) { Include(box, CKLRect{x, y, x, y}); }

// How far a stroke reaches beyond its path, in line widths: half the width, a miter up to the
// limit, a square cap's corner.
CKLFixed Reach(CKLFixed lineWidth, CKLFixed miterLimit) {
  const float width = CKLFixed::ToFloat(lineWidth);
  // The floor of 1.5 covers a square cap's corner, which lies about 1.414 half widths away. Width
  // 2 with limit 10 reaches 10; with limit 1 it reaches 1.5.
  const float factor = std::max(CKLFixed::ToFloat(miterLimit), 1.5f);
  return CKLFixed::FromFloat(std::min(width * 0.5f * factor, 1.0e9f));
}

CKLRect Widened(CKLRect r, CKLFixed by) {
  r.x0 = KLSatSub(r.x0, by);
  r.y0 = KLSatSub(r.y0, by);
  r.x1 = KLSatAdd(r.x1, by);
  r.y1 = KLSatAdd(r.y1, by);
  return r;
}

// The path operators read their first operands as numbers; a short one adds nothing, as it
// draws nothing.
bool AddPathPoints(const CPDFContentOp& op, CKLRect& path) {
  int32_t count;
  switch (op.opcode) {
    case PDFOP_m:
    case PDFOP_l: count = 2; break;
    case PDFOP_v:
    case PDFOP_y:
    case PDFOP_re: count = 4; break;
    case PDFOP_c: count = 6; break;
    default: return false;
  }
  if (op.operandCount < count) return true;
  CKLFixed v[6];
  for (int32_t i = 0; i < count; ++i) v[i] = PDFOperandNumber(op.Operand(i));
  if (op.opcode == PDFOP_re) {
    // Two opposite corners are enough, and adding them as points copes with negative sizes: 10 10
    // -5 20 gives x 5 to 10 and y 10 to 30.
    IncludePoint(path, v[0], v[1]);
    IncludePoint(path, KLWrapAdd(v[0], v[2]), KLWrapAdd(v[1], v[3]));
  } else {
    // A curve lies inside the hull of its control points.
    for (int32_t i = 0; i < count; i += 2) IncludePoint(path, v[i], v[i + 1]);
  }
  return true;
}

bool Strokes(uint8_t opcode) {
  return opcode == PDFOP_S || opcode == PDFOP_s || opcode == PDFOP_B || opcode == PDFOP_Bstar ||
         opcode == PDFOP_b || opcode == PDFOP_bstar;
}

bool Fills(uint8_t opcode) {
  return opcode == PDFOP_f || opcode == PDFOP_F || opcode == PDFOP_fstar || opcode == PDFOP_B ||
         opcode == PDFOP_Bstar || opcode == PDFOP_b || opcode == PDFOP_bstar;
}

// The largest stretch of the CTM in any direction, or more.
CKLFixed Scale(const CKLMatrix& m) {
  // The root of the sum of all four squares is never below the true largest stretch; a sixteenth
  // is added on top. The identity gives about 1.5.
  const CKLFixed frobenius = KLVectorLength(KLVectorLength(m.a, m.b), KLVectorLength(m.c, m.d));
  return KLSatAdd(frobenius, frobenius >> 4);
}

class BoundsWalk {
 public:
  explicit BoundsWalk(CKLPaintBounds* bounds) : bounds_(bounds) {
    bounds_->box.SetEmpty();
    bounds_->inheritedStrokes.SetEmpty();
    bounds_->inheritedScale = 0;
    bounds_->ownWidth = 0;
    bounds_->ownMiterLimit = 0;
    path_.SetEmpty();
  }

  // False where the walk cannot bound what the operation paints.
  bool Step(const CPDFContentOp& op) {
    if (AddPathPoints(op, path_)) return true;
    switch (op.opcode) {
      case PDFOP_q:
        // Slot 0 is the starting state, so 63 nested saves are followed and the next one refuses.
        if (depth_ + 1 >= kMaxSaves) return false;
        saves_[depth_ + 1] = saves_[depth_];
        ++depth_;
        return true;
      case PDFOP_Q:
        // A Q without a matching q leaves the state alone.
        if (depth_ > 0) --depth_;
        return true;
      case PDFOP_cm: {
        if (op.operandCount < 6) return true;
        CKLMatrix m = op.GetMatrix();
        // The operator's matrix applies first, then the CTM that was in force.
        m.Concat(State().ctm);
        State().ctm = m;
        return true;
      }
      case PDFOP_w:
        if (op.operandCount >= 1) {
          State().lineWidth = Magnitude(PDFOperandNumber(op.Operand(0)));
          State().hasWidth = true;
        }
        return true;
      case PDFOP_M:
        if (op.operandCount >= 1) {
          State().miterLimit = PDFOperandNumber(op.Operand(0));
          State().hasMiterLimit = true;
        }
        return true;
      case PDFOP_gs:
        // A later w does not clear this; only a Q back to a state saved before the gs does. Fills
        // stay bounded meanwhile.
        State().unknownWidth = true;
        return true;
      case PDFOP_n:
        path_.SetEmpty();
        return true;
      case PDFOP_Do:
      case PDFOP_sh:
      case PDFOP_BI:
      case PDFOP_Tj:
      case PDFOP_TJ:
      case PDFOP_Quote:
      case PDFOP_DoubleQuote:
        return false;
      default:
        break;
    }
    // Other operators are passed over; ignoring a clip can only leave the box too large.
    if (!Strokes(op.opcode) && !Fills(op.opcode)) return true;
    return Paint(op.opcode);
  }

 private:
  BoundsState& State() { return saves_[depth_]; }

  bool Paint(uint8_t opcode) {
    const BoundsState& s = State();
    if (path_.x0 > path_.x1) return true;
    if (Fills(opcode)) Include(bounds_->box, Transformed(path_, s.ctm));
    if (Strokes(opcode)) {
      if (s.unknownWidth) return false;
      if (s.hasWidth && s.hasMiterLimit) {
        // Widening comes before the transform, because the line width is in user space and scales
        // with the CTM.
        Include(bounds_->box, Transformed(Widened(path_, Reach(s.lineWidth, s.miterLimit)), s.ctm));
      } else {
        Include(bounds_->inheritedStrokes, Transformed(path_, s.ctm));
        // These boxes are widened only after their transform, so the scale must be remembered. One
        // maximum serves all of them.
        bounds_->inheritedScale = std::max(bounds_->inheritedScale, Scale(s.ctm));
        if (s.hasWidth) bounds_->ownWidth = std::max(bounds_->ownWidth, s.lineWidth);
        if (s.hasMiterLimit) bounds_->ownMiterLimit = std::max(bounds_->ownMiterLimit, s.miterLimit);
      }
    }
    path_.SetEmpty();
    return true;
  }

  static CKLRect Transformed(CKLRect r, const CKLMatrix& m) {
    m.TransformRect(r);
    return r;
  }

  CKLPaintBounds* bounds_;
  CKLRect path_;
  BoundsState saves_[kMaxSaves];
  int32_t depth_ = 0;
};

}  // namespace

// Resets `bounds` first. On false it holds only what was gathered before the walk gave up, so use
// it only on true.
bool KLFindPaintBounds(const CPDFOpList& ops, CKLPaintBounds* bounds) {
  BoundsWalk walk(bounds);
  for (const CPDFOpChunk* chunk = ops.firstOps; chunk; chunk = chunk->next) {
    for (uint16_t i = 0; i < chunk->count; ++i) {
      if (!walk.Step(chunk->ops[i])) return false;
    }
  }
  return true;
}

CKLRect KLPaintedBox(const CKLPaintBounds& bounds, CKLFixed lineWidth, CKLFixed miterLimit) {
  CKLRect box = bounds.box;
  // Widening an empty, inverted box could turn it into a real one, so it is skipped.
  if (bounds.inheritedStrokes.x0 <= bounds.inheritedStrokes.x1) {
    // Some of these strokes may have set their own width or limit, so the larger of each value
    // covers them all. Width 1, limit 10 and scale 1.5 widen by 5 x 1.5 = 7.5.
    const CKLFixed width = std::max<CKLFixed>(Magnitude(lineWidth), bounds.ownWidth);
    const CKLFixed limit = std::max<CKLFixed>(miterLimit, bounds.ownMiterLimit);
    const float reach = CKLFixed::ToFloat(Reach(width, limit)) * CKLFixed::ToFloat(bounds.inheritedScale);
    Include(box, Widened(bounds.inheritedStrokes, CKLFixed::FromFloat(std::min(reach, 1.0e9f))));
  }
  return box;
}
