# Run after a test program is built: asks it for its tests and writes the file that adds them to
# ctest. With GROUP=suite each test suite is one ctest test, its tests run in one process (a
# process of the sanitizer build takes about 0.1 s to start and end, longer than most unit tests
# run); with GROUP=test each test is one. `${NAME}_TESTS` lists the ctest names, for the scripts
# ctest reads after this one.
# -D PROGRAM= NAME= OUTPUT= WORKDIR= GROUP=suite|test LABELS=a,b
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()
string(REPLACE "," ";" labels "${LABELS}")

# Lines are "Suite." then "  Test", either followed by "  # " and the parameter's value; other lines
# (what the program prints first) are neither.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names)
set(filters)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(GROUP STREQUAL "suite")
      list(APPEND names "${NAME}/${suite}")
      list(APPEND filters "${suite}.*")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND suite AND GROUP STREQUAL "test")
    list(APPEND names "${suite}.${CMAKE_MATCH_1}")
    list(APPEND filters "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
set(all "")
foreach(name filter IN ZIP_LISTS names filters)
  string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
                       " LABELS [==[${labels}]==]")
  # A suite's run is never marked skipped: a skipped test would hide a failure beside it.
  if(GROUP STREQUAL "test")
    string(APPEND script " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND script ")\n")
  string(APPEND all " [==[${name}]==]")
endforeach()
string(APPEND script "set(${NAME}_TESTS${all})\n")
file(WRITE "${OUTPUT}" "${script}")
