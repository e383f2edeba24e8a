# SPDX-License-Identifier: MIT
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

# A compressed file must unpack to its source.
macro(expect_gzip_of installed source)
  if(NOT EXISTS ${root}/${installed})
    string(APPEND failures "missing: ${installed}\n")
  else()
    execute_process(COMMAND gzip -dc ${root}/${installed} OUTPUT_FILE ${BUILD_DIR}/install-test-unpacked RESULT_VARIABLE rc)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILD_DIR}/install-test-unpacked ${source} RESULT_VARIABLE same)
    if(NOT rc EQUAL 0 OR NOT same EQUAL 0)
      string(APPEND failures "does not unpack to ${source}: ${installed}\n")
    endif()
  endif()
endmacro()

expect_gzip_of(share/man/man1/quorvath.1.gz ${SOURCE_DIR}/docs/man/quorvath.1)
expect_gzip_of(share/man/man1/qzquest.1.gz ${SOURCE_DIR}/docs/man/qzquest.1)
expect_gzip_of(share/doc/quorvath/changelog.gz ${SOURCE_DIR}/dist/debian/changelog)
expect_same(share/doc/quorvath/boards.md ${SOURCE_DIR}/docs/boards.md)
expect_same(share/doc/quorvath/copyright ${SOURCE_DIR}/dist/debian/copyright)
expect_same(share/quorvath/template/GENERIC.SYS ${SOURCE_DIR}/dist/template/GENERIC.SYS)
expect_same(etc/logrotate.d/quorvath ${SOURCE_DIR}/dist/logrotate/quorvath)

# The units name the programs and the template under this prefix, not /usr.
file(GLOB units RELATIVE ${SOURCE_DIR}/dist/systemd ${SOURCE_DIR}/dist/systemd/*)
if(NOT units)
  string(APPEND failures "dist/systemd holds no units\n")
endif()
foreach(unit ${units})
  set(installed lib/systemd/system/${unit})
  if(NOT EXISTS ${root}/${installed})
    string(APPEND failures "missing: ${installed}\n")
    continue()
  endif()
  file(READ ${root}/${installed} text)
  if(text MATCHES "/usr/(bin|share)/quorvath")
    string(APPEND failures "${installed} still names /usr\n")
  endif()
  if(unit MATCHES "[.]service$" AND NOT text MATCHES "\nExecStart=${prefix}/bin/quorvath ")
    string(APPEND failures "${installed} does not run ${prefix}/bin/quorvath\n")
  endif()
  if(unit MATCHES "[.]service$" AND NOT text MATCHES " ${prefix}/share/quorvath/template/")
    string(APPEND failures "${installed} does not copy ${prefix}/share/quorvath/template\n")
  endif()
endforeach()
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
# The server finds its SSH helper in libexec/quorvath, beside bin/.
execute_process(COMMAND ${root}/bin/quorvath serve --show-host-key --host-key=${dest}/no-key
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "no host key ${dest}/no-key yet")
  string(APPEND failures "bin/quorvath serve --show-host-key did not run libexec/quorvath/quorvath-ssh: exit ${rc}, said: ${err}\n")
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
file(REMOVE ${BUILD_DIR}/install-test-unpacked)
