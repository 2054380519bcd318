// Functions and colour spaces made from objects written in PDF syntax in a store held in memory;
// functions evaluated on plain numbers.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "content/color_space.h"
#include "content/function.h"
#include "tests/core/mem_store_util.h"

namespace kltest {

inline CKLFixed ToFixed(double v) { return static_cast<int64_t>(std::llround(v * 67108864.0)); }
inline double FromFixed(CKLFixed v) { return static_cast<double>(static_cast<int64_t>(v)) / 67108864.0; }

// A store whose objects the test adds first, then functions created from values or references.
class ObjectStore {
 public:
  void Add(int32_t number, const std::string& body) { mem_.Add(number, body); }
  void AddStream(int32_t number, const std::string& entries, const std::string& data) {
    mem_.AddStream(number, entries, data);
  }
  // Opens the store at its first use; objects added later are not seen.
  CPDFParser& Store() {
    if (!open_) {
      mem_.Open();
      open_ = true;
    }
    return mem_.store;
  }
  // The function of the value written in PDF syntax (a reference, a name or a dictionary).
  std::unique_ptr<CPDFFunction> Create(const std::string& valueText) {
    CPDFObj value;
    ParseValue(value, valueText);
    return std::unique_ptr<CPDFFunction>(CPDFFunction::Create(&value, &Store()));
  }
  // The colour space of the value written in PDF syntax.
  std::unique_ptr<CPDFCSBase> Space(const std::string& valueText) {
    CPDFObj value;
    ParseValue(value, valueText);
    return std::unique_ptr<CPDFCSBase>(CPDFCSBase::Create(&value, &Store()));
  }

 private:
  MemStore mem_;
  bool open_ = false;
};

// A calculator function over the program text (the function keeps nothing of its store).
inline std::unique_ptr<CPDFFunction> Calculator(const std::string& program,
                                                const std::string& domain = "[0 1]",
                                                const std::string& range = "[-100 100]") {
  ObjectStore store;
  store.AddStream(1, "/FunctionType 4 /Domain " + domain + " /Range " + range, program);
  return store.Create("1 0 R");
}

// Evaluates the function on the inputs (the rest 0) and returns the first `n` outputs.
inline std::vector<double> Eval(const CPDFFunction& f, const std::vector<double>& inputs, int n) {
  CKLFixed in[CPDFFunction::kMaxInputs] = {};
  CKLFixed out[CPDFFunction::kMaxOutputs] = {};
  for (size_t i = 0; i < inputs.size(); ++i) in[i] = ToFixed(inputs[i]);
  f.Evaluate(in, out);
  std::vector<double> result;
  for (int j = 0; j < n; ++j) result.push_back(FromFixed(out[j]));
  return result;
}

}  // namespace kltest
