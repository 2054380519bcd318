// A form XObject over a stream object of a store, read as a draw reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "content/xobject.h"
#include "core/pdf_parser.h"

namespace kltest {

inline std::unique_ptr<CPDFForm> LoadedForm(CPDFParser& store, int32_t number) {
  auto form = std::make_unique<CPDFForm>();
  form->store = &store;
  store.FetchObject(form->value, CPDFRef{number, 0});
  form->Load();
  return form;
}

}  // namespace kltest
