# SPDX-License-Identifier: MIT
# The Debian package, for the package preset (QUORVANE_PACKAGE). Build the deb target rather than
# running cpack by hand: it sets the umask that the package's directories take, and the time its
# members carry, so that every build of one commit on one Debian release gives the same bytes.

# CPack works out the package's Depends with dpkg-shlibdeps, which needs file(1). Without either
# it would build a package that names no dependency and so installs where it cannot run.
find_program(QUORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUORVANE_FILE file)
if(NOT QUORVANE_DPKG_SHLIBDEPS OR NOT QUORVANE_FILE)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps (from dpkg-dev) and file to work "
                      "out its dependencies. Install them with:\n"
                      "  sudo apt-get install -y --no-install-recommends dpkg-dev file")
endif()

# The release the package is built for, as a suffix of its version: two packages built on two
# releases depend on different library versions, so they must never share a name. Debian gives
# "+deb12", "+deb13", or on testing and unstable, which have no VERSION_ID, the codename of the
# next release ("+debforky"); another distribution gives its ID and version ("+ubuntu24.04"); a
# machine without /etc/os-release gives no suffix. The version stays a native one, with no "-".
function(quorvane_release_suffix out)
  set(suffix "")
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
    foreach(entry IN LISTS os_release)
      string(REGEX REPLACE "^([A-Z_]+)=\"?([^\"]*)\"?$" "\\1;\\2" pair "${entry}")
      list(GET pair 0 key)
      list(LENGTH pair fields)
      set(value "")
      if(fields GREATER 1)
        list(GET pair 1 value)
      endif()
      set(os_${key} "${value}")
    endforeach()
    set(release "${os_VERSION_ID}")
    if(release STREQUAL "")
      set(release "${os_VERSION_CODENAME}")
    endif()
    set(distribution "${os_ID}")
    if(distribution STREQUAL "debian")
      set(distribution "deb")
    endif()
    string(REGEX REPLACE "[^A-Za-z0-9.~]" "" suffix "${distribution}${release}")
    string(TOLOWER "${suffix}" suffix)
    if(NOT suffix STREQUAL "")
      set(suffix "+${suffix}")
    endif()
  endif()
  set(${out} "${suffix}" PARENT_SCOPE)
endfunction()

# The time every member of the package carries, first found of: SOURCE_DATE_EPOCH, as Debian's
# tools set it; the last commit's time, when the source folder is itself the top of a git work
# tree (an enclosing repository is someone else's); the commit time that git archive wrote into
# cmake/commit-time; the newest changelog entry's date.
function(quorvane_source_date_epoch out)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    if(NOT failed AND top STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(epoch MATCHES "^[0-9]+$")
        set(${out} "${epoch}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/commit-time epoch LIMIT_COUNT 1)
  if(epoch MATCHES "^[0-9]+$")
    set(${out} "${epoch}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND dpkg-parsechangelog -l ${PROJECT_SOURCE_DIR}/doc/changelog -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the package's members: doc/changelog has no date that "
                        "dpkg-parsechangelog can read")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

quorvane_release_suffix(QUORVANE_RELEASE_SUFFIX)
quorvane_source_date_epoch(QUORVANE_SOURCE_DATE_EPOCH)
message(STATUS "Package version ${PROJECT_VERSION}${QUORVANE_RELEASE_SUFFIX}, members dated "
               "${QUORVANE_SOURCE_DATE_EPOCH}")

# lintian's overrides belong to the package alone, not to a plain cmake --install: they are a
# component of their own that only CPack installs, next to everything else.
install(FILES doc/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME quorvane COMPONENT package-only EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};package-only;/")

# The summary is project(DESCRIPTION); the long description is doc/description, which the
# README's first paragraph repeats (package.documents-agree holds them together).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
file(READ ${PROJECT_SOURCE_DIR}/doc/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvane maintainers <maintainers@quorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}${QUORVANE_RELEASE_SUFFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
configure_file(cmake/cpack_config.cmake.in cpack_config.cmake @ONLY)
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
