// Parses arbitrary bytes as one PDF value, through a memory reader and through a stream reader,
// writes what came out and parses that again.
#include <cstddef>
#include <cstdint>

#include "core/buf_reader.h"
#include "core/obj_parser.h"
#include "core/obj_writer.h"
#include "core/pdf_obj.h"
#include "core/stream.h"
#include "security/sec_hand.h"

namespace {

class XorHandler : public CPDFSecHand {
 public:
  int32_t Decrypt(int32_t, int32_t, uint8_t* in, int32_t n, uint8_t* out, int32_t* outLength) override {
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] ^ 0x5A;
    *outLength = n > 16 ? n - 16 : n;
    return 1;
  }
  CPDFEncrypt* CreateEncrypt() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  XorHandler handler;
  CPDFDecryptCtx ctx{1, 0, &handler};
  const CPDFDecryptCtx* use = size && (data[0] & 1) ? &ctx : nullptr;

  CPDFObj fromMemory;
  {
    CKLBufReader r;
    r.InitMemory(data, static_cast<int32_t>(size));
    fromMemory.Parse(&r, use);
    // Keep reading values, as a content parser does.
    for (int i = 0; i < 64 && r.Available(); ++i) {
      CPDFObj next;
      next.Parse(&r, use);
      if (next.IsUnrecognised()) r.Skip(1);
    }
  }

  CKLStreamMemFix source(const_cast<uint8_t*>(data), static_cast<int32_t>(size));
  CKLBufReader r;
  r.InitStream(&source);
  CPDFObj fromStream;
  fromStream.Parse(&r, use);

  CKLStreamMem out;
  CPDFWriteCtx wctx{3, 0, 1, nullptr};
  fromStream.Write(&out, &wctx);
  fromMemory.Write(&out, nullptr);

  CKLBufReader again;
  again.InitMemory(out.data, out.size);
  CPDFObj back;
  back.Parse(&again, nullptr);
  back.Compare(&fromMemory);
  return 0;
}
