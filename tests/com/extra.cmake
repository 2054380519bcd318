# The COM tests load the built module Kelvo.so, and run separate host programs (a test host and
# kelvo-host) that activate it through the registry as any host would.
target_link_libraries(${target} PRIVATE kelvo_idl)
target_compile_definitions(${target} PRIVATE KELVO_MODULE_PATH="$<TARGET_FILE:Kelvo>"
                           KELVO_HOST="$<TARGET_FILE:kelvo-host>")
add_dependencies(${target} Kelvo kelvo-host)
# The pictures kelvo-host view takes are read back.
target_link_libraries(${target} PRIVATE PNG::PNG)
if(kind STREQUAL "unit")
  add_executable(kelvo_test_host ${CMAKE_CURRENT_LIST_DIR}/host/kelvo_test_host.cpp)
  target_link_libraries(kelvo_test_host PRIVATE kelvo_platform kelvo_idl)
  target_compile_definitions(kelvo_test_host PRIVATE KL_JPEG_SONAME="${KELVO_JPEG_SONAME}"
                             KL_OPENJPEG_SONAME="${KELVO_OPENJPEG_SONAME}" KL_WEBP_SONAME="${KELVO_WEBP_SONAME}"
                             KL_PNG_SONAME="${KELVO_PNG_SONAME}" KL_FREETYPE_SONAME="${KELVO_FREETYPE_SONAME}")
  # The IStream adapter, the shared document and the document, page and annotation objects are
  # tested directly as well as through the module: an annotation object is made only inside the
  # module, by the viewer.
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/com/module_dir.cpp
                 ${CMAKE_SOURCE_DIR}/com/stream_win.cpp ${CMAKE_SOURCE_DIR}/com/shared_doc.cpp
                 ${CMAKE_SOURCE_DIR}/com/str_bstr.cpp ${CMAKE_SOURCE_DIR}/com/kelvo_doc.cpp
                 ${CMAKE_SOURCE_DIR}/com/save_failure.cpp ${CMAKE_SOURCE_DIR}/com/error_object.cpp
                 ${CMAKE_SOURCE_DIR}/com/kelvo_page.cpp ${CMAKE_SOURCE_DIR}/com/kelvo_annot.cpp)
  target_compile_definitions(${target} PRIVATE KELVO_TEST_HOST="$<TARGET_FILE:kelvo_test_host>")
  add_dependencies(${target} kelvo_test_host)
endif()

# The viewer's layouts, tile jobs, render thread and search are tested directly.
target_link_libraries(${target} PRIVATE kelvo_viewer)
if(kind STREQUAL "unit" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KELVO_SANITIZE)
  # The same sources and their thread tests under ThreadSanitizer. Only this program is
  # instrumented: the engine and platform libraries it links are the normal ones (the sanitizer
  # intercepts pthread and malloc in them all the same), so what it watches is the hand-over
  # between the window thread and the render thread.
  # The page device and the bitmap device's flush hand a tile's bitmap to the window thread by an
  # atomic store: built in here too, instrumented, so that the sanitizer sees that hand-over (the
  # archive's copies are then never linked).
  add_executable(render_thread_tsan_tests ${KELVO_VIEWER_SOURCES} ${CMAKE_SOURCE_DIR}/render/page_device.cpp
                 ${CMAKE_SOURCE_DIR}/raster/bmp_device.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/render_ring_test.cpp ${CMAKE_CURRENT_LIST_DIR}/viewer_layout_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/search_step_test.cpp)
  target_compile_options(render_thread_tsan_tests PRIVATE -fsanitize=thread "${KELVO_TEST_COMPILE_OPTIONS}")
  target_link_options(render_thread_tsan_tests PRIVATE -fsanitize=thread)
  target_link_libraries(render_thread_tsan_tests PRIVATE kelvo_engine kelvo_platform kelvo_test_support
                        GTest::gtest_main)
  target_compile_definitions(render_thread_tsan_tests PRIVATE KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(render_thread_tsan_tests kelvo_resources)
  kelvo_add_gtests(render_thread_tsan_tests suite unit tsan)
endif()
