# mirl_unity_sources(TARGET): the libraries' own files compile in batches too.
# Two full builds (debug and sanitizers) of a hundred-odd files made most of a
# test run's time; a batch shares the standard headers' parsing.
function(mirl_unity_sources target)
  if(MIRL_UNITY_SOURCES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# mirl_discover_test_suites(TARGET LABEL): like gtest_discover_tests, but one
# ctest test per GoogleTest suite ("Suite.*"), its tests in one process. Under
# the sanitizers a process start costs most of a second of CPU, more than most
# tests do; per test, the starts alone took a quarter of a full test run.
set(MIRL_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/mirl_gtest_suites.cmake)
function(mirl_discover_test_suites target label)
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D TEST_LABEL=${label}
            -D CTEST_FILE=${listed} -P ${MIRL_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# mirl_add_test_suites(NAME DIR LIBS...)
# Every tests/*_test.cpp joins NAME-unit (label "unit"), every *_itest.cpp joins
# NAME-integration (label "integration"). Shared helpers: tests/support/*.cpp.
function(mirl_add_test_suites name dir)
  if(NOT MIRL_BUILD_TESTS)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  foreach(kind unit integration)
    if(kind STREQUAL "unit")
      file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    else()
      file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
    endif()
    if(NOT srcs)
      continue()
    endif()
    set(target ${name}-${kind})
    add_executable(${target} ${srcs} ${support})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_include_directories(${target} PRIVATE ${dir})
    # Test files share one framework header set that dominates their compile time;
    # compiling them in batches cuts a full build's test compile about threefold.
    # Suites opt in with MIRL_UNITY_SUITES once their files' helpers do not clash.
    if(MIRL_UNITY_TESTS AND name IN_LIST MIRL_UNITY_SUITES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock mirl_warnings)
    target_compile_definitions(${target} PRIVATE MIRL_TEST_FIXTURES="${dir}/fixtures")
    if(MIRL_TESTS_PER_SUITE)
      mirl_discover_test_suites(${target} ${kind})
    else()
      gtest_discover_tests(${target} PROPERTIES LABELS ${kind} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
