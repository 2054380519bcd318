# The COM tests load the built module Kelvo.so, and run a separate host program that activates
# it through the registry as any host would.
if(kind STREQUAL "unit")
  add_executable(kelvo_test_host ${CMAKE_CURRENT_LIST_DIR}/host/kelvo_test_host.cpp)
  target_link_libraries(kelvo_test_host PRIVATE kelvo_platform kelvo_idl)
  target_link_libraries(${target} PRIVATE kelvo_idl)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/com/module_dir.cpp)
  target_compile_definitions(${target} PRIVATE
    KELVO_MODULE_PATH="$<TARGET_FILE:Kelvo>"
    KELVO_TEST_HOST="$<TARGET_FILE:kelvo_test_host>")
  add_dependencies(${target} Kelvo kelvo_test_host)
endif()
if(kind STREQUAL "unit")
  # The IStream adapter is tested directly as well as through the module.
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/com/stream_win.cpp)
endif()
