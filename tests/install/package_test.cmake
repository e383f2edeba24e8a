# SPDX-License-Identifier: MIT
# Builds the .deb as `make package` does, in a release build of its own,
# and runs lintian on it: any error or warning fails, and so does any note
# that a binary lacks a hardening feature.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCPACK=... -P package_test.cmake
find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message("SKIP: lintian is not installed")
  return()
endif()
set(pkg_build ${BUILD_DIR}/pkgtest)

macro(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}${err}")
  endif()
endmacro()

run("configuring the release build" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${pkg_build}
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "-DQUORVATH_MAINTAINER=Packager Test <packager@example.org>")
run("the release build" ${CMAKE_COMMAND} --build ${pkg_build} -j4)
file(GLOB old_debs ${pkg_build}/*.deb)
if(old_debs)
  file(REMOVE ${old_debs})
endif()
execute_process(COMMAND ${CPACK} -G DEB WORKING_DIRECTORY ${pkg_build}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB debs ${pkg_build}/*.deb)
if(NOT rc EQUAL 0 OR NOT debs)
  message(FATAL_ERROR "cpack made no .deb (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND dpkg-deb --field ${debs} Maintainer OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT maintainer STREQUAL "Packager Test <packager@example.org>")
  message(FATAL_ERROR "QUORVATH_MAINTAINER did not reach the package: Maintainer: ${maintainer}")
endif()

# Root is warned about on standard error; only the tags count.
execute_process(COMMAND ${LINTIAN} --info ${debs} OUTPUT_VARIABLE tags ERROR_VARIABLE ignored)
message("${tags}")
string(REGEX MATCHALL "(^|\n)([EW]: [^\n]*|I: [^\n]*hardening-[^\n]*)" bad "${tags}")
if(bad)
  message(FATAL_ERROR "lintian on ${debs}:${bad}")
endif()
