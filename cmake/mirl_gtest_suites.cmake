# Run after a test program is built (cmake -P): lists its GoogleTest suites and
# writes CTEST_FILE with one ctest test per suite, every test of the suite in
# one process.
#   -D TEST_EXECUTABLE=... -D TEST_WORKING_DIR=... -D TEST_LABEL=... -D CTEST_FILE=...
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${rc}):\n${out}${err}")
endif()
# Parameter comments may hold list separators; suite names never do.
string(REPLACE ";" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(script "")
set(count 0)
# Each suite's COST is its number of tests: a fresh build has no timings of
# earlier runs, and the larger suites, started first, do not finish alone.
set(suite "")
set(tests 0)
macro(add_suite)
  if(NOT suite STREQUAL "" AND NOT suite MATCHES "^(.*/)?DISABLED_")
    string(APPEND script "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABEL}]==] COST ${tests})\n")
    math(EXPR count "${count} + 1")
  endif()
endmacro()
foreach(line IN LISTS lines)
  # Suite lines start at the margin and end in a dot (an optional type comment
  # follows); test lines are indented. A disabled suite stays unregistered.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(next "${CMAKE_MATCH_1}.*")
    add_suite()
    set(suite "${next}")
    set(tests 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR tests "${tests} + 1")
  endif()
endforeach()
add_suite()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests:\n${out}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
