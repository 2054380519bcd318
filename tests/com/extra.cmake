# The COM tests load the built module Kelvo.so, and run separate host programs (a test host and
# kelvo-host) that activate it through the registry as any host would.
target_link_libraries(${target} PRIVATE kelvo_idl)
target_compile_definitions(${target} PRIVATE KELVO_MODULE_PATH="$<TARGET_FILE:Kelvo>"
                           KELVO_HOST="$<TARGET_FILE:kelvo-host>")
add_dependencies(${target} Kelvo kelvo-host)
# Text search is tested directly, on hand-made records and on corpus pages.
target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/com/text_search.cpp ${CMAKE_SOURCE_DIR}/com/arabic_forms.cpp)
if(kind STREQUAL "unit")
  add_executable(kelvo_test_host ${CMAKE_CURRENT_LIST_DIR}/host/kelvo_test_host.cpp)
  target_link_libraries(kelvo_test_host PRIVATE kelvo_platform kelvo_idl)
  # The IStream adapter, the shared document and the document, page and annotation objects are
  # tested directly as well as through the module: an annotation object is made only inside the
  # module, by the viewer.
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/com/module_dir.cpp
                 ${CMAKE_SOURCE_DIR}/com/stream_win.cpp ${CMAKE_SOURCE_DIR}/com/shared_doc.cpp
                 ${CMAKE_SOURCE_DIR}/com/str_bstr.cpp ${CMAKE_SOURCE_DIR}/com/kelvo_doc.cpp
                 ${CMAKE_SOURCE_DIR}/com/kelvo_page.cpp ${CMAKE_SOURCE_DIR}/com/kelvo_annot.cpp)
  target_compile_definitions(${target} PRIVATE KELVO_TEST_HOST="$<TARGET_FILE:kelvo_test_host>")
  add_dependencies(${target} kelvo_test_host)
endif()
