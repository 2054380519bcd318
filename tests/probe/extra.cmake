# The probe tests run kelvo-text as a user does.
include(${CMAKE_SOURCE_DIR}/bench/probe/kelvo_text.cmake)
target_compile_definitions(${target} PRIVATE KELVO_TEXT="$<TARGET_FILE:kelvo-text>")
add_dependencies(${target} kelvo-text)
