# SPDX-License-Identifier: MIT
# The manual pages must render without a single groff warning, through
# groff itself and through man -l where man-db is installed.
#   cmake -DSOURCE_DIR=... -P man_pages_test.cmake
find_program(GROFF groff)
if(NOT GROFF)
  message("SKIP: groff is not installed")
  return()
endif()
find_program(MAN man)

set(failures "")
foreach(page quorvath.1 qzquest.1)
  set(file ${SOURCE_DIR}/docs/man/${page})
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${file} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    string(APPEND failures "groff on ${page} (exit ${rc}):\n${err}")
  endif()
  if(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 ${MAN} --warnings=w -l ${file}
      RESULT_VARIABLE rc OUTPUT_VARIABLE shown ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      string(APPEND failures "man -l on ${page} (exit ${rc}):\n${err}")
    endif()
    foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO")
      if(NOT shown MATCHES "\n${section}\n")
        string(APPEND failures "${page} has no ${section} section\n")
      endif()
    endforeach()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
