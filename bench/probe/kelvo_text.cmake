# kelvo-text prints the characters of a document's pages as the text target collects them; it
# reads the resource files (character maps) that the build writes beside it. The benchmarks and
# the probe tests both run it; whichever comes first makes it.
if(NOT TARGET kelvo-text)
  add_executable(kelvo-text ${CMAKE_CURRENT_LIST_DIR}/kelvo_text.cpp)
  target_link_libraries(kelvo-text PRIVATE kelvo_engine)
  target_compile_definitions(kelvo-text PRIVATE KELVO_RESOURCE_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kelvo-text kelvo_resources)
endif()
