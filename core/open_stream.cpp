// A stream object's decoded bytes: raw data from the store, decrypted when the document is, then
// the chain of decoder stages that the dictionary's Filter and DecodeParms entries ask for.
#include <cstring>
#include <new>

#include "core/limits.h"
#include "core/memory.h"
#include "core/pdf_parser.h"
#include "filters/filter_chain.h"
#include "security/sec_hand.h"

namespace {

// The decode parameters of a filter from its parameter dictionary (references followed);
// missing entries keep their defaults.
KLFilterParams ParamsOf(CPDFParser* store, const CPDFDict* dict) {
  KLFilterParams p;
  if (!dict) return p;
  p.predictor = CPDFParser::GetInt(store, dict->Find("Predictor"), p.predictor);
  p.columns = CPDFParser::GetInt(store, dict->Find("Columns"), p.columns);
  p.colors = CPDFParser::GetInt(store, dict->Find("Colors"), p.colors);
  p.bitsPerComponent =
      CPDFParser::GetInt(store, dict->Find("BitsPerComponent"), p.bitsPerComponent);
  p.earlyChange = CPDFParser::GetInt(store, dict->Find("EarlyChange"), p.earlyChange);
  p.k = CPDFParser::GetInt(store, dict->Find("K"), p.k);
  p.encodedByteAlign =
      CPDFParser::GetBool(store, dict->Find("EncodedByteAlign"), p.encodedByteAlign) != 0;
  p.faxColumns = CPDFParser::GetInt(store, dict->Find("Columns"), p.faxColumns);
  p.rows = CPDFParser::GetInt(store, dict->Find("Rows"), p.rows);
  p.blackIs1 = CPDFParser::GetBool(store, dict->Find("BlackIs1"), p.blackIs1) != 0;
  p.colorTransform = CPDFParser::GetInt(store, dict->Find("ColorTransform"), p.colorTransform);
  p.alpha = CPDFParser::GetBool(store, dict->Find("Alpha"), p.alpha) != 0;
  // Streams are always indirect, so the globals are named by their reference.
  const CPDFObj* globals = dict->Find("JBIG2Globals");
  if (globals && globals->tag == PDFOBJ_REF) {
    p.store = store;
    p.jbig2Globals = globals->ref;
  }
  return p;
}

// The name of a filter given as a name or as a string; false for any other value.
bool FilterName(const CPDFObj& v, KLFilterStep& step) {
  if (v.tag == PDFOBJ_NAME) {
    step.name = v.name;
    step.nameLength = std::strlen(v.name);
    return true;
  }
  if (v.tag == PDFOBJ_STRING) {
    step.name = v.str.data ? reinterpret_cast<const char*>(v.str.data) : "";
    step.nameLength = v.str.length > 0 ? static_cast<size_t>(v.str.length) : 0;
    return true;
  }
  return false;
}

}  // namespace

CPDFStream* CPDFParser::CreateFilter(uint8_t* input, int64_t length, const char* name,
                                     const CPDFDict* params) {
  if (!name) {
    KLFree(input);
    return nullptr;
  }
  KLFilterStep step;
  step.name = name;
  step.nameLength = std::strlen(name);
  step.params = ParamsOf(this, params);
  return KLCreateFilterStage(input, length, step);
}

CPDFStream* CPDFParser::OpenStream(const CPDFStreamObj* stream) {
  if (!stream || !stream->source || stream->rawLength < 0) return nullptr;
  // An embedded file of a document opened without its password stays encrypted: its data does
  // not decrypt.
  int32_t length = 0;
  uint8_t* data = ReadPlainStream(stream, &length);
  if (!data || length <= 0) {
    KLFree(data);
    return nullptr;
  }
  const int64_t hint = stream->decodedLength > 0 ? stream->decodedLength : 0;

  // A null value means the entry is absent (written so by some producers, also for
  // cross-reference streams).
  const CPDFObj* filterEntry = stream->dict.Find("Filter");
  if (!filterEntry || filterEntry->tag == PDFOBJ_NULL) return KLOpenChain(data, length, nullptr, 0, hint);
  CPDFObj filter;
  CopyResolved(this, filter, filterEntry);
  CPDFObj parms;
  CopyResolved(this, parms, stream->dict.Find("DecodeParms"));

  if (filter.tag == PDFOBJ_NAME || filter.tag == PDFOBJ_STRING) {
    KLFilterStep step;
    FilterName(filter, step);
    // A parameter array given with a single filter is ignored.
    step.params = ParamsOf(this, parms.tag == PDFOBJ_DICT ? parms.dict : nullptr);
    return KLOpenChain(data, length, &step, 1, hint);
  }
  if (filter.tag != PDFOBJ_ARRAY) {
    KLFree(data);
    return nullptr;
  }
  CPDFArray& names = *filter.array;
  if (names.count == 0) return KLOpenChain(data, length, nullptr, 0, hint);
  if (names.count > kl_limits::kMaxFilterStages) {
    KLFree(data);
    return nullptr;
  }
  // A single parameter dictionary given with an array of filters is ignored.
  const CPDFArray* parmList = parms.tag == PDFOBJ_ARRAY ? parms.array : nullptr;
  KLFilterStep* steps = new (std::nothrow) KLFilterStep[names.count];
  if (!steps) {
    KLFree(data);
    return nullptr;
  }
  for (int32_t i = 0; i < names.count; ++i) {
    if (names.items[i].tag == PDFOBJ_REF) {
      // A name given by reference; the copy keeps it alive while the chain is built.
      CPDFObj resolved;
      CopyResolved(this, resolved, &names.items[i]);
      names.items[i] = std::move(resolved);
    }
    if (!FilterName(names.items[i], steps[i])) {
      delete[] steps;
      KLFree(data);
      return nullptr;
    }
    if (parmList && i < parmList->count) {
      CPDFObj p;
      CopyResolved(this, p, &parmList->items[i]);
      steps[i].params = ParamsOf(this, p.tag == PDFOBJ_DICT ? p.dict : nullptr);
    }
  }
  CPDFStream* stage = KLOpenChain(data, length, steps, names.count, hint);
  delete[] steps;
  return stage;
}
