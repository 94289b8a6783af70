# Installing like a Linux library and program: the pkg-config file, the man
# pages, the check that an install can be built against, and the Debian
# package (scripts/package). Every version below is PROJECT_VERSION, set once
# by project() in CMakeLists.txt.

# ---- pkg-config ----------------------------------------------------------
# The prefix is taken from where the .pc file lies, so the same file is right
# for the prefix given at configure time, at install time and under DESTDIR.
# Only a directory given as an absolute path pins the file to that path.
set(FTNMSG_PC_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(FTNMSG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${FTNMSG_PC_INSTALL_DIR}" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(FTNMSG_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(FTNMSG_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(FTNMSG_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(cmake/ftnmsg.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ftnmsg.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ftnmsg.pc
  DESTINATION ${FTNMSG_PC_INSTALL_DIR})

# ---- The program's library path ------------------------------------------
# The installed program finds the library relative to itself, so an install
# under any prefix runs without LD_LIBRARY_PATH. The Debian package turns
# this off: there the library lies in the system's own search path.
option(FTNMSG_RELATIVE_RPATH
  "Installed program looks for the library relative to itself" ON)
if(FTNMSG_RELATIVE_RPATH AND TARGET ftnmsg_cli
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}"
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH bin_to_lib "/${CMAKE_INSTALL_BINDIR}"
       "/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(ftnmsg_cli PROPERTIES
    INSTALL_RPATH "\$ORIGIN/${bin_to_lib}")
endif()

# ---- Man pages -----------------------------------------------------------
# Every man/*.1 and man/*.3 is installed into its section, with
# @PROJECT_VERSION@ replaced by the version, and gzipped without a name or
# time stamp (as Debian packages carry them; man reads either form).
option(FTNMSG_GZIP_MAN_PAGES "Install the man pages gzipped" ON)
find_program(FTNMSG_GZIP gzip)
file(GLOB FTNMSG_MAN_PAGES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/man/*.1 ${CMAKE_CURRENT_SOURCE_DIR}/man/*.3)
set(FTNMSG_MAN_OUTPUTS)
foreach(page ${FTNMSG_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  set(destination ${CMAKE_INSTALL_MANDIR}/man${section})
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
  configure_file(${page} ${configured} @ONLY)
  if(FTNMSG_GZIP_MAN_PAGES AND FTNMSG_GZIP)
    add_custom_command(OUTPUT ${configured}.gz
      COMMAND ${FTNMSG_GZIP} -9nkf ${configured}
      DEPENDS ${configured} VERBATIM)
    list(APPEND FTNMSG_MAN_OUTPUTS ${configured}.gz)
    install(FILES ${configured}.gz DESTINATION ${destination})
  else()
    install(FILES ${configured} DESTINATION ${destination})
  endif()
endforeach()
if(FTNMSG_MAN_OUTPUTS)
  add_custom_target(ftnmsg_man_pages ALL DEPENDS ${FTNMSG_MAN_OUTPUTS})
endif()

# ---- Checks --------------------------------------------------------------
if(FTNMSG_BUILD_TESTS)
  # Installs in each of the three ways and builds a C program against each
  # install, with pkg-config and with find_package. The library under test
  # is this build's; a sanitizer build's library needs its runtime in the
  # program too.
  set(consumer_flags "")
  if(FTNMSG_SANITIZE)
    set(consumer_flags "-fsanitize=address,undefined")
  elseif(FTNMSG_TSAN)
    set(consumer_flags "-fsanitize=thread")
  endif()
  add_test(NAME install
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testing/install/install_test.sh
            ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
            ${CMAKE_INSTALL_PREFIX} ${PROJECT_VERSION} "${consumer_flags}")
  set_tests_properties(install PROPERTIES TIMEOUT 900
    ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CC=${CMAKE_C_COMPILER};CMAKE_GENERATOR=${CMAKE_GENERATOR}")

  # The library's man page declares every exported function as the header
  # does, and names every result code.
  add_test(NAME man_page.matches_header
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testing/install/man_matches_header.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/include/ftnmsg.h
            ${CMAKE_CURRENT_SOURCE_DIR}/man/ftnmsg.3 ${CMAKE_C_COMPILER})

  # The man pages format without a warning (the check Debian's lintian runs).
  find_program(FTNMSG_MAN man)
  if(FTNMSG_MAN)
    foreach(page ${FTNMSG_MAN_PAGES})
      get_filename_component(name ${page} NAME)
      add_test(NAME man_page.${name}
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testing/install/man_lint.sh
                ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
    endforeach()
  endif()
endif()

# ---- Debian package ------------------------------------------------------
# One package with the library and its SONAME link, the header, the
# pkg-config and CMake files, the program and the man pages. Its
# dependencies are computed from the binaries by dpkg-shlibdeps, and it
# declares the library's own shlibs entry, so packages built against it
# depend on it in turn. scripts/package configures for /usr and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ftnmsg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ftnmsg developers <ftnmsg@localhost>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "message library and tool for FTN mail readers and editors")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"ftnmsg reads and writes FTN (FidoNet-technology) message bases in their
real on-disk formats, *.MSG directories, Squish and JAM bases, so tossers
and readers written by others work on the same bases. It gives a mail
reader or editor message numbers and UIDs, lastread positions, reading with
kludge and SEEN-BY handling, storing, replies, forwards and message
operations.
.
This package holds the shared library with its C header, pkg-config and
CMake files, the ftnmsg command-line program and their manual pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Whatever the build's prefix, the package installs under /usr (CPack's
# default for it): Debian packages never install into /usr/local.
set(CPACK_STRIP_FILES ON)
include(CPack)
