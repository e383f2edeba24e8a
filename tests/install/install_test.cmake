# Installs the build into a scratch DESTDIR with a prefix of its own, as
# `make install DESTDIR=... PREFIX=...` does, and checks that every file a
# sysop needs is there, is the file it should be, and that the programs run.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P install_test.cmake
set(dest ${BUILD_DIR}/install-test)
set(prefix /opt/quorvath-test)
set(root ${dest}${prefix})
file(REMOVE_RECURSE ${dest})

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${dest} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

set(failures "")
macro(expect_same installed source)
  if(NOT EXISTS ${root}/${installed})
    string(APPEND failures "missing: ${installed}\n")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${root}/${installed} ${source} RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      string(APPEND failures "differs from ${source}: ${installed}\n")
    endif()
  endif()
endmacro()

expect_same(share/man/man1/quorvath.1 ${SOURCE_DIR}/docs/man/quorvath.1)
expect_same(share/man/man1/qzquest.1 ${SOURCE_DIR}/docs/man/qzquest.1)
expect_same(share/doc/quorvath/boards.md ${SOURCE_DIR}/docs/boards.md)
file(GLOB demo_files RELATIVE ${SOURCE_DIR}/demo ${SOURCE_DIR}/demo/*)
list(LENGTH demo_files demo_count)
if(demo_count LESS 10)
  string(APPEND failures "demo/ holds only ${demo_count} files\n")
endif()
foreach(f ${demo_files})
  expect_same(share/quorvath/template/${f} ${SOURCE_DIR}/demo/${f})
endforeach()

# The programs must be the real ones and run from where they landed.
execute_process(COMMAND ${root}/bin/qzquest RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: qzquest build")
  string(APPEND failures "bin/qzquest without arguments: exit ${rc}, said: ${err}\n")
endif()
execute_process(COMMAND ${root}/bin/quorvath --no-such-option RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage: quorvath")
  string(APPEND failures "bin/quorvath --no-such-option: exit ${rc}, said: ${err}\n")
endif()

# Nothing may land outside the prefix.
file(GLOB top RELATIVE ${dest} ${dest}/*)
if(NOT top STREQUAL "opt")
  string(APPEND failures "installed outside the prefix: ${top}\n")
endif()

if(failures)
  message(FATAL_ERROR "the install under ${root} is wrong:\n${failures}")
endif()
file(REMOVE_RECURSE ${dest})
