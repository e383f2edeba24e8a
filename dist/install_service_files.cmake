# SPDX-License-Identifier: MIT
# Installs the systemd units and the logrotate snippet. In the tree they
# name the programs, the template and the guide where the package puts them
# (under /usr); an install under another prefix gets its own paths, and its
# snippet in PREFIX/etc/logrotate.d (logrotate reads /etc/logrotate.d: link
# it there). Run by `cmake --install` with QUORVATH_DIST, QUORVATH_STAGE and
# the install's relative BINDIR, DATADIR and DOCDIR set.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc "${prefix}/etc")
endif()
file(GLOB units "${QUORVATH_DIST}/systemd/*")
file(MAKE_DIRECTORY "${QUORVATH_STAGE}")
foreach(unit ${units})
  get_filename_component(name "${unit}" NAME)
  file(READ "${unit}" text)
  string(REPLACE "/usr/bin/quorvath" "${prefix}/${QUORVATH_BINDIR}/quorvath" text "${text}")
  string(REPLACE "/usr/share/quorvath/" "${prefix}/${QUORVATH_DATADIR}/quorvath/" text "${text}")
  string(REPLACE "/usr/share/doc/quorvath/" "${prefix}/${QUORVATH_DOCDIR}/" text "${text}")
  file(WRITE "${QUORVATH_STAGE}/${name}" "${text}")
  file(INSTALL "${QUORVATH_STAGE}/${name}" DESTINATION "${prefix}/lib/systemd/system")
endforeach()
file(INSTALL "${QUORVATH_DIST}/logrotate/quorvath" DESTINATION "${etc}/logrotate.d")
