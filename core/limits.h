// Bounds applied to every size, count, number and depth that comes from a file. Input is
// untrusted: a value beyond one of these is refused (a failure code or fewer bytes), never
// allocated or recursed into.
#pragma once

#include <cstdint>

#include "platform/registry_limits.h"

namespace kl_limits {

// Largest object number a document may use; cross-reference data naming a larger one is unusable.
inline constexpr int64_t kMaxObjectNumber = 8388607;

// Deepest nesting of arrays and dictionaries the object parser follows.
inline constexpr int kMaxParseDepth = 512;

// Cross-reference entries a source may fill: kXRefEntriesPerByte per byte of it (objects take
// more, but writers number them sparsely: real files reach numbers up to 1.5 times their size),
// plus one per row of the cross-reference streams and per object of the object-stream headers
// read (which hold objects in decoded data), never fewer than kMinXRefEntries (a table of 1 MiB).
// Table headers, Size values and object numbers beyond it allocate nothing.
inline constexpr int64_t kXRefEntriesPerByte = 4;
inline constexpr int64_t kMinXRefEntries = 65536;

// Most cross-reference sections one document reads (its Prev and XRefStm chain).
inline constexpr int64_t kMaxXRefSections = 65536;

// Values one parse may store beyond one a byte read: the parse stops once it has made more
// values than the bytes it consumed allow, so nesting past the depth cap cannot multiply them.
inline constexpr int64_t kParseValueSlack = 16;

// Deepest recursion of a walk that recurses (optional content, XFA subforms), and the longest
// chain of links one follows (references to references, Parent links up from a field or a
// page). The object graph and the page tree are walked with stacks of their own, at any depth.
inline constexpr int kMaxTreeDepth = 256;

// Most values one resolved copy (references replaced by what they name) makes: objects shared
// many times over would otherwise expand into an exponential tree.
inline constexpr int64_t kMaxCopiedValues = int64_t{1} << 18;

// Deepest nesting of actions in one chain (Next inside Next), of target dictionaries (T inside T)
// and of selector renditions (SR inside SR); deeper ones are not read.
inline constexpr int kMaxActionNesting = 100;

// Most actions one chain holds, its Next arrays included; further ones are left out.
inline constexpr int32_t kMaxChainActions = 10000;

// Bytes the actions of one chain may hold (names, strings, scripts, copied arrays): once they
// reach it no action is added, so data that many actions share is not copied without bound.
inline constexpr int64_t kMaxActionChainBytes = int64_t{32} << 20;  // 32 MiB

// Largest single allocation whose size is taken from a file value (a length, a count, a hint).
inline constexpr int64_t kMaxFileAllocation = int64_t{1} << 30;  // 1 GiB

// Most items one parsed array, and most keys one parsed dictionary, may hold: as many 24-byte
// values as one block of kMaxFileAllocation takes. Below it a container is read whole, its memory
// following the bytes read (kParseValueSlack); a larger one is given up (left empty).
inline constexpr int32_t kMaxContainerItems = static_cast<int32_t>(kMaxFileAllocation / 24);

// Largest pixel block of one bitmap (stride x height); a larger or overflowing size leaves the
// bitmap without pixels.
inline constexpr int64_t kMaxBitmapBytes = int64_t{1} << 30;  // 1 GiB

// Largest row of a predictor (bytes); larger parameters install no predictor.
inline constexpr int64_t kMaxPredictorRow = int64_t{1} << 24;  // 16 MiB

// Most filters one stream's chain may name; a longer chain is not decoded.
inline constexpr int32_t kMaxFilterStages = 16;

// Most bytes the intermediate stages of one stream's chain may produce together; the rest is cut,
// so layers that each multiply the data cost no more than this.
inline constexpr int64_t kMaxChainBytes = int64_t{256} << 20;  // 256 MiB

// Widest row of a CCITT fax image (pixels); wider Columns give a stage that delivers nothing.
inline constexpr int32_t kMaxFaxColumns = int32_t{1} << 20;

// Largest width x height of an image that a codec stage decodes (DCT, JPX, WebP), and the most
// memory such a stage lets its library hold for one image.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
inline constexpr int64_t kMaxImageMemory = kMaxFileAllocation;

// Largest width x height of an image XObject or inline image that is loaded for drawing; a
// larger one draws nothing. Its decoded bitmaps are smaller (kMaxBitmapBytes).
inline constexpr int64_t kMaxImageDrawPixels = int64_t{1} << 32;

// Largest magnitude of a Decode or Matte entry of an Indexed image once rounded to a palette
// index: far past the palette's 256 entries, and small enough that the sample map's sums stay
// exact.
inline constexpr int64_t kMaxIndexDecode = int64_t{1} << 24;

// Decoded object-stream bytes a document keeps cached; past it the least recently used streams
// are dropped, to be decoded again when asked for.
inline constexpr int64_t kMaxObjStmCache = int64_t{64} << 20;  // 64 MiB

// Largest source the repair scan reads.
inline constexpr int64_t kMaxRepairSource = 524288000;

// Largest registry hive file that is read, and deepest key nesting in a hive file or registry
// script: the registry's own bounds (platform/registry_limits.h).
inline constexpr int64_t kMaxRegistryFile = kKLRegMaxFile;
inline constexpr int kMaxRegistryDepth = kKLRegMaxDepth;

// Deepest nesting of functions inside functions (stitching functions and their sub-functions),
// and the most functions one function value may make in all, so that shared sub-functions
// cannot multiply.
inline constexpr int kMaxFunctionNesting = 16;
inline constexpr int kMaxFunctionCount = 1024;

// Most samples (outputs times the product of the sizes) of one sampled function's table.
inline constexpr int64_t kMaxFunctionSamples = int64_t{1} << 23;

// Deepest nesting of colour spaces inside colour spaces (Indexed bases, alternates of ICCBased,
// Separation and DeviceN spaces, underlying spaces of Pattern spaces).
inline constexpr int kMaxColorSpaceNesting = 8;

// Deepest nesting of conditional blocks in a calculator function program.
inline constexpr int kMaxCalculatorNesting = 64;

// Deepest nesting of drawing runs inside one another (form XObjects, transparency groups, soft
// masks, pattern cells, Type3 glyphs), counted along the whole chain of render targets; deeper
// content draws nothing, so a form that draws itself ends.
inline constexpr int kMaxDrawNesting = 32;

// Longest chain of parent character maps ("usecmap") that is loaded or followed.
inline constexpr int kMaxCMapChain = 16;

// Most mappings of one kind (ranges or single codes) that one character map holds, and most
// codespace ranges.
inline constexpr int64_t kMaxCMapEntries = int64_t{1} << 20;
inline constexpr int64_t kMaxCodespaceRanges = 1024;

// Most faces of a font collection that are read.
inline constexpr int64_t kMaxCollectionFaces = 1024;

// JBIG2: most symbols in a dictionary or available to a text region, and most page slots of one
// stream (each page information segment takes one).
inline constexpr int64_t kMaxJBig2Symbols = int64_t{1} << 20;
inline constexpr int32_t kMaxJBig2Pages = 16384;
// Most pixels one JBIG2 stream may allocate, decode or draw (pages, regions, symbols, placed
// instances): twice an A0 page at 600 dpi, and a bound on the memory and time any input can take.
inline constexpr int64_t kMaxJBig2Pixels = int64_t{1} << 30;
// Most pixels the dictionaries and regions of a JBIG2 stream may decode together (symbols,
// patterns, text instances and refinements, gray-scale planes and halftone cells): so many per
// pixel of its first page, which shows them, and a base more that all the JBIG2 images drawn on
// one page share.
inline constexpr int64_t kJBig2AllowancePerPixel = 16;
inline constexpr int64_t kJBig2AllowanceBase = int64_t{1} << 24;

// Most decoded bytes of one mesh shading's stream (free-form, lattice, Coons and tensor meshes);
// longer data is cut there.
inline constexpr int64_t kMaxMeshData = 0x800000;  // 8 MiB

// Most triangles one triangle mesh keeps and most patches one patch mesh keeps; elements beyond
// them are not read.
inline constexpr int64_t kMaxMeshTriangles = int64_t{1} << 20;
inline constexpr int64_t kMaxMeshPatches = int64_t{1} << 18;

// Work of one mesh fill, in units of about a pixel painted: so much per triangle or patch of the
// mesh, whatever the size it is drawn at, plus so much per pixel of the destination, counted as
// at least kMinMeshFillPixels (256 x 256) however small the destination: a small clip of a large
// mesh still computes the patch grids that reach into it. The meshes of the corpus use a tenth
// of it at most, at any scale; a mesh made to stack large elements on one another stops there,
// after about a second for a page of 612 x 792 pixels.
inline constexpr int64_t kMaxMeshFillWorkPerElement = 128;
inline constexpr int64_t kMinMeshFillPixels = int64_t{1} << 16;
inline constexpr int64_t kMaxMeshFillWorkPerPixel = 192;

// Most tiles one tiling-pattern fill places; a fill that needs more paints nothing.
inline constexpr int64_t kMaxTilesPerFill = 1000000;

// Largest decoded font program that a font descriptor reads (FontFile, FontFile2, FontFile3).
inline constexpr int64_t kMaxFontProgram = int64_t{1} << 24;

// Fonts that a document keeps loaded after their last page gave them back, and the most program
// and glyph mask bytes they hold together.
inline constexpr int64_t kMaxUnusedFonts = 64;
inline constexpr int64_t kMaxUnusedFontBytes = int64_t{32} << 20;

// Most values (widths, or vertical metrics) that the W or W2 array of one CIDFont gives; groups
// beyond them are not read.
inline constexpr int64_t kMaxCIDMetrics = int64_t{1} << 20;

// UTF-16 units that one layout of appearance text (CKLStrBuf::WriteText) shapes to measure the
// rest of a word split across lines; past it a rest's width is the sum of its characters'
// widths. Each rest is shaped whole, so a long word in a narrow box would otherwise cost time
// quadratic in its length (20000 units took 24 s).
inline constexpr int64_t kMaxSplitRestUnits = int64_t{1} << 18;

// Largest font size, in points, that a default appearance (DA) gives the text of an appearance
// (a FreeText's, a field's); one that asks for more gets this. It is far past any page, and the
// layouts' arithmetic on it (a size times a line count, an ascent) stays far from overflow.
inline constexpr int64_t kMaxAppearanceFontSize = int64_t{1} << 20;
// Smallest font size that a default appearance gives such text, in fixed-point units (2^-26
// point): 2^-16 point. A size written above zero that reads as less (1e-30, 0.000000001) gets it,
// not the size 0 that asks for text fitted to the box; it shows nothing on any page, and a box's
// extent divided by it stays far from overflow.
inline constexpr int64_t kMinAppearanceFontSizeUnits = int64_t{1} << 10;

// Most entries (configurations and the items of their Instances arrays) one RichMedia annotation
// reads, and most bytes its FlashVars texts hold together; the rest is left out, so that one
// configuration listed many times, or one large stream named by every instance, is not copied
// without bound.
inline constexpr int64_t kMaxRichMediaEntries = 4096;
inline constexpr int64_t kMaxRichMediaFlashVars = int64_t{16} << 20;  // 16 MiB

}  // namespace kl_limits
