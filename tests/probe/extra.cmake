# The probe tests run kelvo-text as a user does; the test build makes it when the benchmark
# build does not.
if(NOT TARGET kelvo-text)
  add_executable(kelvo-text ${CMAKE_SOURCE_DIR}/bench/probe/kelvo_text.cpp)
  target_link_libraries(kelvo-text PRIVATE kelvo_engine)
  target_compile_definitions(kelvo-text PRIVATE KELVO_RESOURCE_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(kelvo-text kelvo_resources)
endif()
target_compile_definitions(${target} PRIVATE KELVO_TEXT="$<TARGET_FILE:kelvo-text>")
add_dependencies(${target} kelvo-text)
