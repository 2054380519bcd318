// A store with the installed fonts and one resource dictionary (object 1), and content run on a
// target through it: the text tests of every target use it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "content/content_run.h"
#include "content/op_list.h"
#include "content/resources.h"
#include "render/render_target.h"
#include "tests/content/op_list_dump.h"
#include "tests/core/mem_store_util.h"
#include "tests/support/engine_render.h"

namespace kltest {

class TextPage {
 public:
  // `fonts` are the entries of the Font dictionary, `streams` further objects (number, body) and
  // `extra` further entries of the resource dictionary.
  explicit TextPage(const std::string& fonts, const std::vector<std::pair<int32_t, std::string>>& streams = {},
                    const std::string& extra = "") {
    mem_.Add(1, "<< /Font << " + fonts + " >> " + extra + " >>");
    for (const auto& [n, s] : streams) mem_.Add(n, s);
    mem_.Open();
    mem_.store.SetResEnv(ProcessResEnv());
    CPDFObj ref;
    ref.SetRef(1, 0);
    res_.Load(&mem_.store, &ref);
    res_.Lock(&mem_.store);
  }
  ~TextPage() { res_.Unlock(); }
  TextPage(const TextPage&) = delete;
  TextPage& operator=(const TextPage&) = delete;

  // Runs `content` keeping the final state: kept-state content in a state made first.
  void Run(const std::string& content, CPDFGRender* target) { RunContent(content, target, 1); }
  // Runs more content in the state the last run left.
  void Continue(const std::string& content, CPDFGRender* target) { RunContent(content, target, 2); }
  // Runs `content` as a page is run: ResetPage first, the states reset around it.
  void RunPage(const std::string& content, CPDFGRender* target) { RunContent(content, target, 0); }
  // The same into `ops`, which keeps what the run attached to its operations.
  void RunPage(const std::string& content, CPDFGRender* target, CPDFOpList* ops) { RunContent(content, target, 0, ops); }
  CPDFResources& Resources() { return res_; }

 private:
  void RunContent(const std::string& content, CPDFGRender* target, int32_t keepState, CPDFOpList* kept = nullptr) {
    CPDFOpList local;
    CPDFOpList& ops = kept ? *kept : local;
    TokenizeText(content, &ops);
    if (keepState == 1) target->ResetStates(target);
    constexpr int64_t kOne = CKLFixed::kOne;
    CPDFContentRun run{keepState, CKLMatrix{kOne, 0, 0, kOne, 0, 0}, &ops, &res_, target, nullptr};
    CPDFOpList::Run(&run);
  }

  MemStore mem_;
  CPDFResources res_;
};

}  // namespace kltest
