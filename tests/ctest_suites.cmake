# SPDX-License-Identifier: MIT
# Run after a test program is linked: lists its cases and writes the ctest
# file that registers them. Each test suite is one ctest, one process, so
# the ASan start-up is paid once a suite rather than once a case. The
# suites of the files in BY_CASE are registered one ctest a case instead,
# so their long cases run side by side; those of the files in SLOW are
# also labelled `slow`, which `ctest -LE slow` leaves out.
#
#   cmake -DTEST_EXECUTABLE=... -DOUTPUT=... -DWORKING_DIRECTORY=...
#         -DSOURCE_DIR=... -DSLOW=a.cpp,b.cpp -DBY_CASE=c.cpp -P ctest_suites.cmake
#
# A suite's ctest passes only when gtest says every one of its cases ran
# and passed: a case that ended the process early (an exit in the program
# under test) would otherwise leave the rest unrun behind a zero exit code.

cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)

foreach(var TEST_EXECUTABLE OUTPUT WORKING_DIRECTORY SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ctest_suites.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "," ";" slow_files "${SLOW}")
string(REPLACE "," ";" by_case_files "${BY_CASE}")
list(APPEND by_case_files ${slow_files})

set(listing "${OUTPUT}.json")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${listing}"
  OUTPUT_QUIET RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its cases (${result})")
endif()
file(READ "${listing}" json)

# The sanitizers' reports and gtest's failure line: with a pass expression
# set, ctest looks at the output alone.
set(failed [==[\[  FAILED  \]|ERROR: [A-Za-z]+Sanitizer|runtime error:]==])
set(program_args "--gtest_also_run_disabled_tests")
set(out "")

string(JSON suite_count LENGTH "${json}" testsuites)
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${s} name)
  string(JSON case_count LENGTH "${json}" testsuites ${s} testsuite)
  math(EXPR last_case "${case_count} - 1")
  # A suite whose cases are in more than one file goes by any of them.
  set(labels "")
  set(by_case FALSE)
  foreach(c RANGE ${last_case})
    string(JSON file GET "${json}" testsuites ${s} testsuite ${c} file)
    file(RELATIVE_PATH file "${SOURCE_DIR}/tests" "${file}")
    if(file IN_LIST slow_files)
      set(labels "LABELS slow")
    endif()
    if(file IN_LIST by_case_files)
      set(by_case TRUE)
    endif()
  endforeach()
  if(by_case)
    foreach(c RANGE ${last_case})
      string(JSON case GET "${json}" testsuites ${s} testsuite ${c} name)
      set(name "${suite}.${case}")
      string(APPEND out
        "add_test([==[${name}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${name}]==] ${program_args})\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
        "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${labels})\n")
    endforeach()
  else()
    if(case_count EQUAL 1)
      set(all_passed "\\[  PASSED  \\] 1 test\\.")
    else()
      set(all_passed "\\[  PASSED  \\] ${case_count} tests\\.")
    endif()
    string(APPEND out
      "add_test([==[${suite}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==] ${program_args})\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" "
      "PASS_REGULAR_EXPRESSION [==[${all_passed}]==] FAIL_REGULAR_EXPRESSION [==[${failed}]==] ${labels})\n")
  endif()
endforeach()

file(WRITE "${OUTPUT}" "${out}")
file(REMOVE "${listing}")
