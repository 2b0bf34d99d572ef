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
foreach(line IN LISTS lines)
  # Suite lines start at the margin and end in a dot (an optional type comment
  # follows); test lines are indented. A disabled suite stays unregistered.
  if(NOT line MATCHES "^([^ #][^ ]*)\\.( |$)")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}.*")
  if(NOT name MATCHES "^(.*/)?DISABLED_")
    string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABEL}]==])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests:\n${out}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
