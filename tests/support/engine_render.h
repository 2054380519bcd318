// Pages rendered by our own engine, for comparison with the peers' renderings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pixel_compare.h"

class CPDFDoc;
class CPDFResEnv;

namespace kltest {

// Page `pageIndex` (0-based) of a PDF held in memory, rendered at `dpi` over white, with its
// annotations when asked: the page is ceil(size x dpi / 72) pixels each way, as the peers size it. With a
// password (an empty one too) an encrypted document opens with it; without, it does not. Nullopt
// when the document does not open or the page cannot be had.
// The resource environment of the tests' documents: the build's resource files and the installed
// fonts, loaded on first use.
const CPDFResEnv* ProcessResEnv();

std::optional<RgbImage> RenderWithKelvo(const std::vector<uint8_t>& pdf, int pageIndex, int dpi,
                                       const std::string* password = nullptr, bool annots = false);
// The same for a page of a document open already.
std::optional<RgbImage> RenderPage(CPDFDoc& doc, int pageIndex, int dpi, bool annots);

// Our rendering of the first page of `pdf` (the bytes of the file at `path`) at `dpi` against
// each peer's: `agrees` when it agrees with at least one of them (flat interiors included when
// asked), `detail` the figures per peer. With KELVO_RENDER_DUMP naming a directory, our image
// and the peers' land there as PPM files, to look at.
struct PeerComparison {
  bool agrees = false;
  std::string detail;
};
PeerComparison CompareWithPeers(const std::string& path, const std::vector<uint8_t>& pdf, int dpi,
                                const std::vector<Peer>& peers, bool interiors, bool annots = false);

}  // namespace kltest
