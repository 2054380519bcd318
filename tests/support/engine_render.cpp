/*
 * Draws PDF pages with the engine and measures them against other renderers. CompareWithPeers gets
 * the first page from RenderWithKelvo, which opens the bytes with the shared resource environment
 * and passes the document to RenderPage; that draws over a white bitmap and converts it to an
 * RgbImage. A failure to open or set up travels back as nullopt.
 */
#include "tests/support/engine_render.h"

#include <cmath>
#include <cstdlib>

#include "content/page.h"
#include "core/pdf_doc.h"
#include "core/stream.h"
#include "fonts/res_env.h"
#include "raster/bitmap.h"
#include "render/page_device.h"
#include "render/rgba_target.h"
#include "security/sec_hand_std.h"

namespace kltest {

const CPDFResEnv* ProcessResEnv() {
  // The installed fonts and the resource files, as the module loads them once per process.
  static CPDFResEnv* env = [] {
    auto* e = new CPDFResEnv;
    e->SetResourceDir(KELVO_BINARY_DIR);
    return e;
  }();
  return env;
}

std::optional<RgbImage> RenderWithKelvo(const std::vector<uint8_t>& pdf, int pageIndex, int dpi,
                                       const std::string* password, bool annots) {
  // The source and the handler are declared before doc and so destroyed after it, which keeps them
  // valid while the document uses them.
  CKLStreamMemFix source(const_cast<uint8_t*>(pdf.data()), static_cast<int32_t>(pdf.size()));
  const std::string text = password ? *password : "";
  CPDFSecHandStd handler(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  CPDFDoc doc;
  if (doc.Open(&source, password ? &handler : nullptr, 0) != CPDFDoc::KLERR_OK || doc.LoadCatalog(ProcessResEnv()) != CPDFDoc::KLERR_OK)
    return std::nullopt;
  return RenderPage(doc, pageIndex, dpi, annots);
}

std::optional<RgbImage> RenderPage(CPDFDoc& doc, int pageIndex, int dpi, bool annots) {
  CPDFPage* page = doc.GetPage(pageIndex);
  if (!page) return std::nullopt;
  std::optional<RgbImage> image;
  // UnlockContent runs only after a successful lock, but ReleasePage is due either way, so
  // failures from here on leave image empty and fall through instead of returning.
  if (page->LockContent(nullptr)) {
    CKLFixed w, h;
    page->GetSize(w, h);
    const double scale = dpi / 72.0;
    const double pw = static_cast<double>(w) / CKLFixed::kOne * scale;
    const double ph = static_cast<double>(h) / CKLFixed::kOne * scale;
    // Taking off 1e-6 keeps floating-point noise from adding a pixel: 826.39 gives 827, but
    // 1275.0000000001 stays 1275.
    const int width = static_cast<int>(std::ceil(pw - 1e-6)), height = static_cast<int>(std::ceil(ph - 1e-6));
    CKLBmp32 output(width, height);
    if (output.IsUsable()) {
      for (int y = 0; y < height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(output.Row(y)), width, 0xFFFFFFFFu);
      CPDFPageDevice device(&output, 0xFFFFFFFF);
      if (device.IsUsable()) {
        CPDFGRenderRGBA target;
        target.SetDevice(&device.device);
        const int64_t s = static_cast<int64_t>(std::llround(scale * CKLFixed::kOne));
        // PDF's y axis points up and bitmap rows run down, hence -s and the shift by ph. With 792
        // points at 144 dpi ph is 1584, so y = 792 maps to 0 and y = 0 to 1584.
        const CKLMatrix toDevice{s, 0, 0, -s, 0, static_cast<int64_t>(std::llround(ph * CKLFixed::kOne))};
        page->Render(&target, toDevice, annots ? 1 : 0, nullptr);
        image = RgbFromBgra(output.pixels, width, height, output.stride);
      }
    }
    page->UnlockContent();
  }
  doc.ReleasePage(page);
  return image;
}

PeerComparison CompareWithPeers(const std::string& path, const std::vector<uint8_t>& pdf, int dpi,
                                const std::vector<Peer>& peers, bool interiors, bool annots) {
  PeerComparison r;
  const std::optional<RgbImage> ours = RenderWithKelvo(pdf, 0, dpi, nullptr, annots);
  if (!ours) {
    r.detail = "not rendered";
    return r;
  }
  const char* dump = std::getenv("KELVO_RENDER_DUMP");
  const std::string tag = dump ? std::string(dump) + "/" + path.substr(path.rfind('/') + 1) + "-" + std::to_string(dpi) : "";
  if (dump) WritePpm(tag + "-ours.ppm", *ours);
  for (Peer peer : peers) {
    const std::optional<RgbImage> theirs = RenderWithPeer(peer, path, 1, dpi);
    if (!theirs) continue;
    if (dump) WritePpm(tag + "-" + PeerName(peer) + ".ppm", *theirs);
    const PixelAgreement a = ComparePixels(*ours, *theirs);
    r.detail += std::string(" ") + PeerName(peer) + ": " + a.Describe() + ";";
    // One agreeing peer is enough, yet the loop goes on so that the detail covers each peer that
    // rendered; if none did, agrees stays false.
    if (interiors ? a.AgreesWithInteriors() : a.Agrees()) r.agrees = true;
  }
  return r;
}

}  // namespace kltest
