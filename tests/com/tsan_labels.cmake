# Read by ctest after the discovered tests: the ThreadSanitizer program's tests are labelled tsan
# besides unit.
foreach(test IN LISTS render_thread_tsan_tests_TESTS)
  set_tests_properties(${test} PROPERTIES LABELS "unit;tsan")
endforeach()
