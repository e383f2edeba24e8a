# SPDX-License-Identifier: MIT
# The shipped systemd units must pass systemd-analyze verify without a word,
# and each service must score at most 2.0 in systemd-analyze security.
# verify wants the programs the units run: the units are checked with
# /usr/bin/quorvath pointed at the built one.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DQUORVATH=... -P units_test.cmake
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message("SKIP: systemd-analyze is not installed")
  return()
endif()
set(max_exposure 20)  # tenths: 2.0
set(units_dir ${BUILD_DIR}/units-test)
file(REMOVE_RECURSE ${units_dir})
file(MAKE_DIRECTORY ${units_dir})
file(GLOB units RELATIVE ${SOURCE_DIR}/dist/systemd ${SOURCE_DIR}/dist/systemd/*)
set(services "")
foreach(unit ${units})
  file(READ ${SOURCE_DIR}/dist/systemd/${unit} text)
  string(REPLACE "/usr/bin/quorvath" "${QUORVATH}" text "${text}")
  file(WRITE ${units_dir}/${unit} "${text}")
  if(unit MATCHES "[.]service$")
    list(APPEND services ${units_dir}/${unit})
  endif()
endforeach()
list(TRANSFORM units PREPEND ${units_dir}/)

set(failures "")
execute_process(COMMAND ${ANALYZE} verify --man=no ${units} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  string(APPEND failures "systemd-analyze verify (exit ${rc}):\n${out}${err}\n")
endif()
foreach(service ${services})
  execute_process(COMMAND ${ANALYZE} security --offline=yes --threshold=${max_exposure} ${service}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "Overall exposure level for [^\n]*" score "${out}")
  message("${score}")
  if(NOT rc EQUAL 0 OR NOT score)
    string(APPEND failures "systemd-analyze security ${service} (exit ${rc}):\n${out}${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE ${units_dir})
