# Test registration: one GoogleTest program per area, each run with the
# offscreen Qt platform so that no test ever needs a display.

option(SUITE_UNITY_TESTS "Compile each test program in batches of files" ON)
set(SUITE_UNITY_BATCH 8 CACHE STRING "Test files per batch of a test program")
option(SUITE_TESTS_PER_SUITE "Register one CTest test per GoogleTest suite instead of one per case" OFF)

set(SUITE_TEST_PCH
  <gtest/gtest.h>
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
  <functional> <memory> <string> <thread> <vector>)

# Test code is compiled without optimization: it halves the compile time of
# the test programs, and the code under test keeps the build's own flags.
function(suite_test_code_options target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# suite_add_tests(<area> [GUI [SANITIZE]] SOURCES ... LIBS ...)
# Builds <area>_tests (or <area>_gui_tests with GUI) from the sources, with a
# QCoreApplication main (QApplication for GUI), and registers every test with
# CTest under the label <area>, and "gui" for GUI programs. SANITIZE marks a
# GUI program whose windows drive threads or much memory of their own: it
# also runs under the sanitizers (SUITE_GUI_TESTS=SANITIZE builds only
# these) and its tests carry the label "gui-sanitize" as well.
function(suite_add_tests area)
  cmake_parse_arguments(ARG "GUI;SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_GUI AND (NOT SUITE_GUI_TESTS OR (SUITE_GUI_TESTS STREQUAL "SANITIZE" AND NOT ARG_SANITIZE)))
    return()
  endif()
  set(labels ${area})
  if(ARG_GUI)
    set(target ${area}_gui_tests)
    set(main_lib suite_test_main_gui)
    list(APPEND labels gui)
    if(ARG_SANITIZE)
      list(APPEND labels gui-sanitize)
    endif()
  else()
    set(target ${area}_tests)
    set(main_lib suite_test_main_core)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  # The sanitizer pass builds only what its tests run, not every program.
  if(NOT TARGET suite_tests)
    add_custom_target(suite_tests)
  endif()
  add_dependencies(suite_tests ${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${main_lib} suite_test_support
    GTest::gtest)
  suite_test_code_options(${target})
  if(CMAKE_CXX_FLAGS MATCHES "fuzzer-no-link")
    # The fuzz targets' coverage counters serve no test program (the fuzz
    # targets link the libraries and the shared test helpers, never these),
    # and cost a sixth of a test batch's compile time.
    target_compile_options(${target} PRIVATE
      -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
  endif()
  # The framework and Qt headers dominate a test file's compile time: every
  # test program shares one parse of them.
  if(SUITE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${main_lib})
  endif()
  if(SUITE_UNITY_TESTS)
    # Most of a test file's compile time is the headers it shares with its
    # neighbours, so a program compiles in batches: each batch is one
    # translation unit (build/.../Unity/unity_<n>_cxx.cxx names its files).
    # A file-local name must therefore be unique within its program: keep a
    # test file's helpers in a namespace named after the file. A clash is a
    # redefinition error that names both files.
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SUITE_UNITY_BATCH})
    # GCC takes every file of a batch for a header and warns when a class
    # there uses a type of its anonymous namespace, which is only a risk for
    # a header included by several translation units.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(SUITE_TESTS_PER_SUITE)
    # One process per suite: under the sanitizers each process costs about
    # two seconds before its first test and again in the leak scan at exit.
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    string(CONCAT content
      "set(SUITE_TEST_PROGRAM \"$<TARGET_FILE:${target}>\")\n"
      "set(SUITE_TEST_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")\n"
      "set(SUITE_TEST_LABELS \"${labels}\")\n"
      "include(\"${PROJECT_SOURCE_DIR}/cmake/SuiteTestSuites.cmake\")\n")
    file(GENERATE OUTPUT ${suites_file} CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
    return()
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${area}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
  if(ARG_GUI)
    # The discovery script flattens a list-valued property into separate
    # arguments, so a second label given there is lost. This file runs after
    # the discovered tests are defined and gives each of them all its labels.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(test IN LISTS ${target}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# suite_add_fuzzer(<name> SOURCES ... LIBS ... [RUNS n] [ARGS ...])
# A libFuzzer target; registered with CTest (label "fuzz") to run a bounded
# number of inputs from its seed corpus in fuzz/corpus/<name>. ARGS are
# further libFuzzer options (a tighter memory bound), after the defaults.
function(suite_add_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 5000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/corpus-work/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND ${name} -runs=${ARG_RUNS} -max_total_time=20 -max_len=8192 -timeout=10 -rss_limit_mb=2048 ${ARG_ARGS} ${work} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
