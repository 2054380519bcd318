// Content with the text target's rewritten show operations in place, and the records to compare
// before and after, for the tests of rewriting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/op_list.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "render/text_target.h"

namespace kltest {

inline std::string StreamText(const CKLStreamMem* s) {
  return std::string(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->size));
}

// The operations of `list` in content syntax, one a line, each rewritten one in place of its
// original. Inline images are not written.
inline std::string ContentText(const CPDFOpList& list) {
  std::string out;
  for (const CPDFOpChunk* c = list.firstOps; c; c = c->next) {
    for (int32_t i = 0; i < c->count; ++i) {
      const CPDFContentOp& op = c->ops[i];
      if (const CKLStreamMem* rewritten = list.RewrittenContent(&op)) {
        out += StreamText(rewritten) + "\n";
        continue;
      }
      if (op.opcode == PDFOP_BI) continue;
      CKLStreamMem mem;
      for (int32_t k = 0; k < op.operandCount; ++k) {
        CPDFObj v;
        v.Assign(op.Operand(k));
        v.Write(&mem, nullptr);
        mem.Write(&mem, " ", 1);
      }
      out += StreamText(&mem) + PDFOpNameStrings[op.opcode] + "\n";
    }
  }
  return out;
}

struct KeptGlyph {
  int32_t code, x0, y0, x1, y1;
};

// The records that are not white space (inserted spaces and line breaks depend on the
// neighbours), leaving out those the target excluded.
inline std::vector<KeptGlyph> KeptGlyphs(const CPDFGRenderText& t) {
  std::vector<KeptGlyph> out;
  for (int32_t i = 0; i < t.Count(); ++i) {
    const CPDFTextChar& r = t.records[i];
    if (r.code == 32 || r.code == 13 || r.code == 10 || t.IsExcluded(i)) continue;
    out.push_back({r.code, r.x0, r.y0, r.x1, r.y1});
  }
  return out;
}

}  // namespace kltest
