// Fuzzes the content parser and the interpreter: the input is content, cut into up to four
// streams of a Contents array at points the first byte chooses, parsed, and run against the
// target that draws nothing and against the recording target of the tests (which runs forms
// nested), with resources that hold forms (one drawing itself), an image, ExtGStates with and
// without a soft mask, optional-content properties, a pattern and a shading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "filters/pdf_stream.h"
#include "render/render_target.h"
#include "tests/content/recording_target.h"
#include "tests/core/mem_store_util.h"

namespace {

struct Fixture {
  Fixture() {
    mem.Add(1, "<< /XObject << /Fm 2 0 R /Im 3 0 R /Self 4 0 R >> /ExtGState << /GS << /CA 0.5 /LW 3 /D [[1 2] 0] "
               "/SMask << /S /Luminosity /G 2 0 R /BC [1] >> /BM /Multiply >> /None << /SMask /None >> >> "
               "/Properties << /OC1 5 0 R >> /Pattern << /P0 6 0 R >> /Shading << /Sh 6 0 R >> >>");
    mem.AddStream(2, "/Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 2 2]", "0 0 m 5 5 l S /Self Do");
    mem.AddStream(3, "/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abcd");
    mem.AddStream(4, "/Subtype /Form /BBox [0 0 1 1] /Resources 1 0 R", "/Self Do /Fm Do 0 0 1 1 re f");
    mem.Add(5, "<< /Type /OCG /Name (Layer) >>");
    mem.Add(6, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>");
    CPDFParser& store = mem.Open();
    CPDFObj ref;
    ref.SetRef(1, 0);
    res.Load(&store, &ref);
    res.Lock(&store);
  }
  kltest::MemStore mem;
  CPDFResources res;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const uint8_t cuts = data[0];
  ++data;
  --size;
  std::vector<CPDFStream*> stages;
  size_t start = 0;
  for (int i = 0; i < 3 && size > 0; ++i) {
    const size_t cut = start + ((cuts >> (2 * i)) & 3) * (size / 8);
    if (cut <= start || cut >= size) continue;
    stages.push_back(new CPDFStream(const_cast<uint8_t*>(data) + start, static_cast<int64_t>(cut - start), true));
    start = cut;
  }
  stages.push_back(new CPDFStream(const_cast<uint8_t*>(data) + start, static_cast<int64_t>(size - start), true));

  CPDFOpList ops;
  int32_t cancel = 0;
  CPDFOpList::Parse(stages.data(), static_cast<int32_t>(stages.size()), &ops, &cancel);
  for (CPDFStream* stage : stages) delete stage;

  CPDFGRenderEmpty empty;
  kltest::RecordingTarget recording;
  CPDFContentRun run;
  run.matrix = CKLMatrix{CKLFixed::kOne, 0, 0, -CKLFixed::kOne, 0, 792 * CKLFixed::kOne};
  run.ops = &ops;
  run.resources = &fixture.res;
  run.cancel = &cancel;
  run.target = &empty;
  CPDFOpList::Run(&run);
  run.target = &recording;
  CPDFOpList::Run(&run);
  return 0;
}
