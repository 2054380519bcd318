// A render target for tests that records every drawing call instead of painting: fills, strokes
// and clips with their CTM, points, colour and line state, images, soft masks and shadings. Forms
// run nested as the painting targets run them: a copy of the state, the form matrix, a clip to
// the form's box, the form's content.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/content_run.h"
#include "content/image.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "content/xobject.h"
#include "core/path.h"
#include "render/gstate.h"
#include "render/render_target.h"

namespace kltest {

struct PathPoint {
  double x, y;
};

// The defaults are what an event holds when nothing filled a field in. Event copies only the CTM
// and blend mode from the graphics state; colour and alpha come from RecordFill and RecordStroke,
// line width and dash from RecordStroke alone. An alpha of 255 on a clip or image event therefore
// says nothing about the state at that moment.
struct TraceEvent {
  std::string kind;  // fill, stroke, clip, image, softmask, shading, form, marked, endmarked, optional
  int nonzero = 1;
  double ctm[6] = {1, 0, 0, 1, 0, 0};
  std::vector<PathPoint> points;  // on-path and control points in user space, closes left out
  int elementCount = 0;
  // 0 when the state had no colour space, in which case color stays empty too.
  int space = 0;  // type code of the colour space
  std::vector<int> color;
  int alpha = 255;
  double lineWidth = 0;
  std::vector<double> dash;
  int blendMode = 1;
  int width = 0, height = 0;  // images
  std::string text;           // marked-content tag, soft-mask subtype
  bool fromText = false;      // a glyph outline or the text clip
  bool fromType3 = false;     // drawn by the procedure of a Type3 glyph
};

// Fixed values carry 26 fractional bits: 67108864 becomes 1.0 and 33554432 becomes 0.5.
inline double ToDouble(int64_t fixed) { return static_cast<double>(fixed) / 67108864.0; }

class RecordingTarget : public CPDFGRender {
 public:
  // Fills and strokes are reached through function pointers, not virtual methods, so overriding
  // cannot catch them. The static recorders installed here cast the target back to
  // RecordingTarget.
  RecordingTarget() {
    FillPathOp = &RecordFill;
    StrokePathOp = &RecordStroke;
  }

  // What DrawImage answers (nonzero: drawn).
  int32_t drawImageResult = 0;
  // Record marked-content brackets too.
  bool recordMarked = false;
  // In call order. Forms run with this same target, so their events land between those of the
  // content around them.
  std::vector<TraceEvent> events;

  // One line per event, for compact expectations: "fill nz [x y ...]" and the like.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const TraceEvent& e : events) out.push_back(Line(e));
    return out;
  }

  // Six significant digits with trailing zeros dropped, so 0.5 gives "0.5" but 1234567 gives
  // "1.23457e+06". Expectations that need more precision have to read events directly.
  static std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }

  // A nonzero fill through (0,0) and (10,0) reads "fill nz [0,0 10,0]". Colour, alpha, CTM and
  // line state are not printed, so two events that differ only there give equal lines.
  static std::string Line(const TraceEvent& e) {
    std::string s = e.kind;
    if (e.kind == "fill" || e.kind == "clip") s += e.nonzero ? " nz" : " eo";
    if (e.kind == "fill" || e.kind == "stroke" || e.kind == "clip") {
      s += " [";
      for (size_t i = 0; i < e.points.size(); ++i)
        s += (i ? " " : "") + Num(e.points[i].x) + "," + Num(e.points[i].y);
      s += "]";
    }
    if (e.kind == "image") s += " " + std::to_string(e.width) + "x" + std::to_string(e.height);
    if (!e.text.empty()) s += " " + e.text;
    return s;
  }

  // Only notes the request; no mask is built and the group is not loaded. " group" is added only
  // if the group's value is a stream, which tells a real group from a record whose value is null.
  void SetSoftMask(CPDFForm* group, uint8_t luminosity, const CKLFixed*, int32_t backdropCount, CPDFFunction*,
                   CPDFResources*) override {
    TraceEvent e = Event("softmask");
    e.text = std::string(luminosity ? "luminosity" : "alpha") + " bc" + std::to_string(backdropCount) +
             (group && group->value.tag == PDFOBJ_STREAM ? " group" : "");
    events.push_back(e);
  }
  // Makes no event of its own: the value goes into the state, where the next RecordFill picks it
  // up.
  void SetFillAlpha(const CKLFixed* alpha) override {
    if (state && alpha) state->fillAlpha = AlphaByte(alpha);
  }
  // The event is added before the answer is given, so an image shows up in the list even when
  // drawImageResult is 0 and the caller is told it was not drawn.
  int32_t DrawImage(CPDFImage* image) override {
    TraceEvent e = Event("image");
    e.width = image->width;
    e.height = image->height;
    if (image->flags & CPDFImage::kInline) e.text = "inline";
    events.push_back(e);
    return drawImageResult;
  }
  // Hidden content returns before the form is even loaded. EnterNested is tried only for a valid
  // form, and once it succeeds each way out has to call LeaveNested, including the one where the
  // state copy fails.
  void DrawForm(CPDFForm* form, CPDFResources* res) override {
    if (IsContentHidden()) return;
    form->Load();
    if (!form->IsValid() || !EnterNested()) return;
    CPDFGState* saved = nullptr;
    CPDFGMask savedMask;
    if (!BeginNestedState(&saved, &savedMask)) {
      LeaveNested();
      return;
    }
    // The matrix goes in before the clip, so the box is recorded in form space under a CTM that
    // already includes the form matrix.
    ConcatCTM(form->matrix);
    CKLPath box;
    box.AddRect(form->bbox);
    ClipPath(&box, 1);
    CPDFContentRun run;
    run.keepState = 1;
    run.ops = form->ops;
    // A form that brings no resources of its own looks its names up in those of the content that
    // draws it.
    run.resources = form->resources ? form->resources : res;
    run.target = this;
    CPDFOpList::Run(&run);
    // Undone in the reverse order of the setup: first the state, then the nesting level.
    RestoreStates(saved, savedMask);
    LeaveNested();
  }
  // Records without calling the base class. The text clip is recognised by its address because it
  // may arrive when no show call is running and textDepth is 0.
  void ClipPath(const CKLPath* p, int32_t nonzero) override {
    TraceEvent e = PathEvent("clip", p);
    e.nonzero = nonzero;
    e.fromText = e.fromText || p == &textClip;
    events.push_back(e);
  }
  // The base class does the showing; the fills, strokes and clips it issues on the way come back
  // to the recorders while the depth is raised, and so get marked as text.
  void ShowString(CPDFFont* f, const CKLBytes* s) override { InText([&] { CPDFGRender::ShowString(f, s); }); }
  void ShowArray(CPDFFont* f, const CPDFArray* a) override { InText([&] { CPDFGRender::ShowArray(f, a); }); }
  void ShowStringV(CPDFFont* f, const CKLBytes* s) override { InText([&] { CPDFGRender::ShowStringV(f, s); }); }
  void ShowArrayV(CPDFFont* f, const CPDFArray* a) override { InText([&] { CPDFGRender::ShowArrayV(f, a); }); }
  // Type3 glyphs count on their own depth, so a path in a glyph procedure is marked fromType3 and
  // not fromText, unless that procedure shows text itself.
  void ShowType3String(CPDFFont* f, const CKLBytes* s) override { InType3([&] { CPDFGRender::ShowType3String(f, s); }); }
  void ShowType3Array(CPDFFont* f, const CPDFArray* a) override { InType3([&] { CPDFGRender::ShowType3Array(f, a); }); }
  void ShowType3StringV(CPDFFont* f, const CKLBytes* s) override { InType3([&] { CPDFGRender::ShowType3StringV(f, s); }); }
  void ShowType3ArrayV(CPDFFont* f, const CPDFArray* a) override { InType3([&] { CPDFGRender::ShowType3ArrayV(f, a); }); }
  void DrawShading(CPDFShading*) override { events.push_back(Event("shading")); }
  // The base call runs whether or not the bracket is recorded, so turning recordMarked on changes
  // the list of events and not what is hidden.
  int32_t BeginOptionalContent(CPDFProperty* property) override {
    if (recordMarked && property) events.push_back(Event("optional"));
    return CPDFGRender::BeginOptionalContent(property);
  }
  int32_t BeginMarkedContent(const char* tag, const CPDFDict* properties) override {
    if (recordMarked) {
      TraceEvent e = Event("marked");
      e.text = tag;
      events.push_back(e);
    }
    return CPDFGRender::BeginMarkedContent(tag, properties);
  }
  void EndMarkedContent() override {
    if (recordMarked) events.push_back(Event("endmarked"));
    CPDFGRender::EndMarkedContent();
  }

 private:
  // Counters and not flags, because a glyph procedure can show text in turn: the end of the inner
  // call must not clear the mark of the outer one.
  int textDepth = 0, type3Depth = 0;

  template <typename Show>
  void InText(Show show) {
    ++textDepth;
    show();
    --textDepth;
  }
  template <typename Show>
  void InType3(Show show) {
    ++type3Depth;
    show();
    --type3Depth;
  }

  // Without a state the event keeps the identity matrix and blend mode 1.
  TraceEvent Event(const char* kind) const {
    TraceEvent e;
    e.kind = kind;
    e.fromText = textDepth > 0;
    e.fromType3 = type3Depth > 0;
    if (state) {
      const CKLMatrix& m = state->ctm;
      const int64_t v[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
      for (int i = 0; i < 6; ++i) e.ctm[i] = ToDouble(v[i]);
      e.blendMode = state->blendMode;
    }
    return e;
  }

  // elementCount takes in all elements, also those left out of points: move, move, line, close
  // gives a count of 4 but only two points.
  TraceEvent PathEvent(const char* kind, const CKLPath* p) const {
    TraceEvent e = Event(kind);
    e.elementCount = p->count;
    for (int32_t i = 0; i < p->count; ++i) {
      if (p->elements[i].op == CKLPath::kClose) continue;
      // A move followed by a move draws nothing: left out, as other tracers leave it out.
      if (p->elements[i].op == CKLPath::kMoveTo && i + 1 < p->count && p->elements[i + 1].op == CKLPath::kMoveTo)
        continue;
      e.points.push_back({ToDouble(p->elements[i].x), ToDouble(p->elements[i].y)});
    }
    return e;
  }

  // The space decides how many components are read, so leftover values beyond its count never
  // reach the event.
  static void Colour(TraceEvent& e, const CPDFCSBase* space, const CPDFColor& color) {
    e.space = space ? space->type : 0;
    const int n = space ? space->components : 0;
    for (int i = 0; i < n; ++i) e.color.push_back(color.comps[i]);
  }

  static void RecordFill(CPDFGRender* t, const CKLPath* p, int32_t nonzero, int32_t) {
    RecordingTarget* self = static_cast<RecordingTarget*>(t);
    TraceEvent e = self->PathEvent("fill", p);
    e.nonzero = nonzero;
    if (self->state) {
      Colour(e, self->state->fillSpace, self->state->fillColor);
      e.alpha = self->state->fillAlpha;
    }
    self->events.push_back(e);
  }

  // The event copies the values, so later state changes leave it alone. Only the first dashCount
  // entries of the dash array are in use, and the dash phase is not recorded.
  static void RecordStroke(CPDFGRender* t, const CKLPath* p, int32_t) {
    RecordingTarget* self = static_cast<RecordingTarget*>(t);
    TraceEvent e = self->PathEvent("stroke", p);
    if (const CPDFGState* s = self->state) {
      Colour(e, s->strokeSpace, s->strokeColor);
      e.alpha = s->strokeAlpha;
      e.lineWidth = ToDouble(s->lineWidth);
      for (int32_t i = 0; i < s->dashCount; ++i) e.dash.push_back(ToDouble(s->dash[i]));
    }
    self->events.push_back(e);
  }
};

}  // namespace kltest
