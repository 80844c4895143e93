# Run by CTest for one test program (SUITE_TEST_PROGRAM, run in
# SUITE_TEST_DIR): registers one test per GoogleTest suite, named
# <program>.<suite>, that runs every case of the suite in one process. The
# suite list is read again whenever the program is newer than it.

get_filename_component(program_name "${SUITE_TEST_PROGRAM}" NAME)
if(NOT EXISTS "${SUITE_TEST_PROGRAM}")
  add_test("${program_name}_NOT_BUILT" "${program_name}_NOT_BUILT")
  return()
endif()
set(list_file "${SUITE_TEST_DIR}/${program_name}_suites.txt")
if(NOT EXISTS "${list_file}" OR "${SUITE_TEST_PROGRAM}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND "${SUITE_TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${SUITE_TEST_DIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status EQUAL 0)
    # A program that cannot list its tests is one failing test, not none.
    message(WARNING "${SUITE_TEST_PROGRAM} --gtest_list_tests: ${status}\n${errors}")
    add_test("${program_name}_NOT_LISTED" "${SUITE_TEST_PROGRAM}" --gtest_list_tests)
    return()
  endif()
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  #
  # TypeParam = ..."); case lines are indented. Brackets and semicolons in
  # parameter comments would upset the list split.
  string(REGEX REPLACE "[][;]" " " listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ .]+)\\.")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${list_file}" "${suites}")
endif()
file(READ "${list_file}" suites)
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  add_test("${program_name}.${suite}" "${SUITE_TEST_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${program_name}.${suite}" PROPERTIES
    LABELS "${SUITE_TEST_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    WORKING_DIRECTORY "${SUITE_TEST_DIR}")
endforeach()
