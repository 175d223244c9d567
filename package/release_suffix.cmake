# SPDX-License-Identifier: MIT
# The release a package is built for, as a suffix of its version: two packages built on two
# releases depend on different library versions, so they must never share a name, and a user who
# moves from one release to the next must be offered the newer one. A Debian release gives
# "+deb12", "+deb13"; testing and unstable, which have no VERSION_ID, give the number of the
# coming release and its codename, "+deb14~forky", which sorts above every build for Debian 13 and
# below the one made once forky is out as Debian 14. The number comes from distro-info-data's
# debian.csv, which Debian keeps current. Another distribution gives its ID and version
# ("+ubuntu24.04"); a machine without an os-release file gives no suffix. The version stays a
# native one, with no "-".
#
# Included by packaging.cmake, or run alone to print the suffix for any os-release file:
#   cmake -DOS_RELEASE=FILE [-DDEBIAN_CSV=FILE] -P package/release_suffix.cmake

# Sets out to the suffix for the os-release file os_release, numbering Debian's coming release
# from debian_csv.
function(quorvane_release_suffix out os_release debian_csv)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${os_release}")
    return()
  endif()
  foreach(key ID VERSION_ID VERSION_CODENAME)
    set(os_${key} "")
  endforeach()
  file(STRINGS "${os_release}" os_entries REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
  foreach(entry IN LISTS os_entries)
    if(entry MATCHES "^([A-Z_]+)=[\"']?([^\"']*)[\"']?$")
      set(os_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()

  if(os_ID STREQUAL "debian" AND NOT os_VERSION_ID STREQUAL "")
    set(suffix "deb${os_VERSION_ID}")
  elseif(os_ID STREQUAL "debian")
    if(NOT EXISTS "${debian_csv}")
      message(FATAL_ERROR "On Debian testing or unstable the package's version names the coming "
                          "release, which distro-info-data numbers in ${debian_csv}. Install "
                          "what the package needs with:\n  scripts/need-packages.sh package")
    endif()
    # version,codename,series,created,release,eol,...: the series named in os-release, and the
    # first with a number but no release date, for a series (sid) that has no number of its own.
    file(STRINGS "${debian_csv}" rows)
    set(number "")
    set(coming "")
    set(found FALSE)
    foreach(row IN LISTS rows)
      if(NOT row MATCHES "^([^,]*),[^,]*,([^,]*),[^,]*,?([^,]*)")
        continue()
      endif()
      set(row_number "${CMAKE_MATCH_1}")
      set(row_released "${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_2 STREQUAL os_VERSION_CODENAME)
        set(number "${row_number}")
        set(found TRUE)
      endif()
      if(coming STREQUAL "" AND row_released STREQUAL "" AND row_number MATCHES "^[0-9]+$")
        set(coming "${row_number}")
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${debian_csv} does not know the Debian series '${os_VERSION_CODENAME}' "
                          "that ${os_release} names: upgrade distro-info-data")
    endif()
    if(number STREQUAL "")
      set(number "${coming}")
    endif()
    set(suffix "deb${number}~${os_VERSION_CODENAME}")
  else()
    set(release "${os_VERSION_ID}")
    if(release STREQUAL "")
      set(release "${os_VERSION_CODENAME}")
    endif()
    set(suffix "${os_ID}${release}")
  endif()
  string(TOLOWER "${suffix}" suffix)
  string(REGEX REPLACE "[^a-z0-9.~]" "" suffix "${suffix}")
  if(NOT suffix STREQUAL "")
    set(${out} "+${suffix}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
  if(NOT DEFINED DEBIAN_CSV)
    set(DEBIAN_CSV /usr/share/distro-info/debian.csv)
  endif()
  quorvane_release_suffix(suffix "${OS_RELEASE}" "${DEBIAN_CSV}")
  message("${suffix}")
endif()
