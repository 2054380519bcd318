// The JBIG2Decode stage: decodes every segment of the stream (with its JBIG2Globals) at the
// first read and delivers the first complete page as rows of packed 1-bit pixels, inverted so
// that black is 0, the black of a DeviceGray image.
#pragma once

#include <cstdint>

#include "filters/jbig2_decoder.h"
#include "filters/pdf_stream.h"
#include "filters/stage_factory.h"

class CPDFStreamJBIG2 : public CPDFStream {
 public:
  // Parses `globals` (decoded JBIG2Globals bytes, may be null) at once; the stream's own
  // segments wait for the first read.
  CPDFStreamJBIG2(uint8_t* input, int64_t length, bool inputNotOwned, const uint8_t* globals,
                  int64_t globalsLength);
  ~CPDFStreamJBIG2() override;

  static void Close(CPDFStream* stage);
  static int32_t Read(CPDFStream* stage, uint8_t* buffer, int32_t length);

 private:
  CKLJBig2Decoder data_;
  CKLJBig2Decoder globals_;
  CKLJBig2Bitmap* page_ = nullptr;
  int64_t cursor_ = 0;
  int64_t size_ = 0;  // -1 when nothing can be delivered
};

// The JBIG2 images drawn on one page share the part of their allowances that does not grow with
// their pages (kl_limits::kJBig2AllowanceBase), so that a page of many small images is bounded
// as one image is. A scope opens that share on this thread for its lifetime, unless one is open
// already; streams decoded without one each have their own.
class CKLJBig2PageScope {
 public:
  CKLJBig2PageScope();
  ~CKLJBig2PageScope();
  CKLJBig2PageScope(const CKLJBig2PageScope&) = delete;
  CKLJBig2PageScope& operator=(const CKLJBig2PageScope&) = delete;

  // What is left of the open share, or a whole one without a scope.
  static int64_t Left();
  // Leaves the open share no more than `left`.
  static void Keep(int64_t left);

 private:
  int64_t left_;
  bool opened_;
};

// The stage over `input`, with the globals of `params` read through its store (bounded when a
// globals stream is itself JBIG2 coded); null without memory, the input then untouched.
CPDFStream* KLCreateJBig2Stage(uint8_t* input, int64_t length, bool inputNotOwned,
                               const KLFilterParams& params);
