// Parsed content as text, for tests: each operation as its operator name followed by its
// operands, an inline image as "BI" with its data length.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "content/op_list.h"
#include "core/buf_reader.h"
#include "core/pdf_obj.h"

namespace kltest {

// Arrays and dictionaries recurse for their elements, so nested values print whole; a tag without
// a case of its own prints as "?".
inline std::string ValueText(const CPDFObj* v) {
  char buf[64];
  switch (v->tag) {
    case PDFOBJ_BOOL: return v->w[0] ? "true" : "false";
    case PDFOBJ_INT: return std::to_string(v->w[0]);
    case PDFOBJ_REAL:
      // Reals are fixed point with 26 fraction bits, and 67108864 is 2^26: a stored 33554432
      // prints as 0.500.
      std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v->real) / 67108864.0);
      return buf;
    case PDFOBJ_NAME: return std::string("/") + v->name;
    case PDFOBJ_STRING:
      // The explicit length keeps zero bytes inside the string; parentheses and backslashes are
      // not escaped.
      return "(" + std::string(reinterpret_cast<const char*>(v->str.data), static_cast<size_t>(v->str.length)) + ")";
    case PDFOBJ_ARRAY: {
      std::string s = "[";
      for (int32_t i = 0; i < v->array->count; ++i) s += (i ? " " : "") + ValueText(v->array->At(i));
      return s + "]";
    }
    case PDFOBJ_DICT: {
      // Each entry brings its own leading space, so one entry gives "<< /W 1 >>" and an empty
      // dictionary "<< >>".
      std::string s = "<<";
      for (int32_t i = 0; i < v->dict->count; ++i)
        s += std::string(" /") + v->dict->KeyAt(i) + " " + ValueText(v->dict->ValueAt(i));
      return s + " >>";
    }
    default: return "?";
  }
}

inline std::string OpText(const CPDFContentOp& op) {
  std::string s = PDFOpNameStrings[op.opcode];
  // For a BI without operands, firstOperand is an index into the list's inlineImages, not into its
  // operands.
  if (op.opcode == PDFOP_BI && op.operandCount == 0) {
    const CPDFInlineImage& image = op.list->inlineImages[op.firstOperand];
    return s + " " + std::to_string(image.length);
  }
  for (int32_t i = 0; i < op.operandCount; ++i) s += " " + ValueText(op.Operand(i));
  return s;
}

inline std::vector<std::string> Dump(const CPDFOpList& list) {
  std::vector<std::string> out;
  // Operations sit in linked chunks, each with its own count; walking both in order keeps content
  // order.
  for (const CPDFOpChunk* c = list.firstOps; c; c = c->next)
    for (int32_t i = 0; i < c->count; ++i) out.push_back(OpText(c->ops[i]));
  return out;
}

// Tokenizes `text` through a memory reader into `list`; returns the parse result.
inline int32_t TokenizeText(const std::string& text, CPDFOpList* list, int32_t* cancel = nullptr) {
  CKLBufReader reader;
  reader.InitMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  return CPDFOpList::Tokenize(&reader, list, cancel);
}

}  // namespace kltest
