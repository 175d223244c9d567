# SPDX-License-Identifier: MIT
# The Debian package, for the package preset (QUORVANE_PACKAGE). Build the deb target rather than
# running cpack by hand: it sets the umask that the package's directories take, and CPack reads
# the time its members carry as it runs (cpack_config.cmake.in), so that every build of one commit
# on one Debian release gives the same bytes, whenever the tree was configured.

# CPack works out the package's Depends with dpkg-shlibdeps, which needs file(1). Without either
# it would build a package that names no dependency and so installs where it cannot run.
find_program(QUORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUORVANE_FILE file)
if(NOT QUORVANE_DPKG_SHLIBDEPS OR NOT QUORVANE_FILE)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file to work out its "
                      "dependencies. Install what the package needs with:\n"
                      "  scripts/need-packages.sh package")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/release_suffix.cmake)

set(QUORVANE_OS_RELEASE /etc/os-release CACHE FILEPATH
  "The os-release file that names the release the package is for")
# Read again when it changes, as when the machine moves to the next release.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUORVANE_OS_RELEASE}")
quorvane_release_suffix(QUORVANE_RELEASE_SUFFIX "${QUORVANE_OS_RELEASE}"
  /usr/share/distro-info/debian.csv)
set(QUORVANE_PACKAGE_VERSION "${PROJECT_VERSION}${QUORVANE_RELEASE_SUFFIX}")
# The package's exact file name, which its checks are given, so that they read the package this
# tree built whatever else lies beside it.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUORVANE_DEB_ARCHITECTURE
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QUORVANE_DEB_FILE "quorvane_${QUORVANE_PACKAGE_VERSION}_${QUORVANE_DEB_ARCHITECTURE}.deb")
message(STATUS "Package ${QUORVANE_DEB_FILE}")

# The compiler's and the C runtime's version strings are of no use in the packaged program. CPack
# installs it before it packs it, and this runs then, in the package alone; a failure fails it.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "The Debian package needs objcopy, from binutils, to strip the program's "
                      ".comment section")
endif()
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvane\"
  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT package-only EXCLUDE_FROM_ALL)

# lintian's overrides belong to the package alone, not to a plain cmake --install: they are a
# component of their own that only CPack installs, next to everything else.
install(FILES package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME quorvane COMPONENT package-only EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};package-only;/")

# The summary is project(DESCRIPTION); the long description is doc/description, which the
# README's first paragraph repeats (package.documents-agree holds them together).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/description)
file(READ ${PROJECT_SOURCE_DIR}/doc/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUORVANE_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUORVANE_DEB_ARCHITECTURE}")
set(CPACK_DEBIAN_FILE_NAME "${QUORVANE_DEB_FILE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_config.cmake.in cpack_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_config.cmake)
include(CPack)
add_custom_target(deb
  COMMAND sh -c "umask 022 && \"$1\" -G DEB" sh ${CMAKE_CPACK_COMMAND}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS quorvane documents
  VERBATIM)

# The package's own checks, which the package workflow runs once the deb target is built.
enable_testing()
add_subdirectory(tests/package)
