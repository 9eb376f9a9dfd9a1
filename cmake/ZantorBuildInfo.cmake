# Build information fixed at configure time: branch, revision, build kind,
# build host, date (dd.MM.yyyy), time (hh:mm) and a suffix, written into a
# generated header that runtime/build_info.cpp includes.
#
# Included from runtime/CMakeLists.txt after the `runtime` target exists.
# It also runs in script mode, which is how the tests check it:
#   cmake -DZANTOR_BUILD_INFO_SOURCE_DIR=<dir> -DZANTOR_BUILD_INFO_HEADER=<file>
#         [-DZANTOR_GIT_EXECUTABLE=<git>] -P ZantorBuildInfo.cmake
#
# Branch and revision come from git when the source is a git checkout and
# git works; otherwise "unknown" and "0". The revision is the number of
# commits reachable from HEAD. The header is rewritten only when a value
# changed; the build reconfigures when HEAD moves (a commit, a checkout),
# never on every build.

set(ZANTOR_BUILD_KIND "build" CACHE STRING "One word naming the kind of build")
set(ZANTOR_BUILD_SUFFIX "" CACHE STRING "Text appended to the revision in the title and the start banner")
if(NOT DEFINED ZANTOR_GIT_EXECUTABLE)
  find_program(ZANTOR_GIT_EXECUTABLE git)
endif()

# Runs git in the source folder; sets <out> to its trimmed output, or empty.
function(_zantor_git out)
  set(${out} "" PARENT_SCOPE)
  if(NOT ZANTOR_GIT_EXECUTABLE OR NOT EXISTS "${ZANTOR_GIT_EXECUTABLE}")
    return()
  endif()
  execute_process(
    COMMAND "${ZANTOR_GIT_EXECUTABLE}" ${ARGN}
    WORKING_DIRECTORY "${_zantor_bi_source}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE text
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    set(${out} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# A value as the body of a C string literal, on one line.
function(_zantor_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REGEX REPLACE "[\r\n\t]" " " value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(zantor_write_build_info source_dir header)
  set(_zantor_bi_source "${source_dir}")

  # Only a checkout of this source counts: an unpacked source tree that
  # happens to lie inside some other repository must not take its values.
  _zantor_git(inside rev-parse --is-inside-work-tree)
  if(inside STREQUAL "true")
    _zantor_git(top rev-parse --show-toplevel)
    file(REAL_PATH "${source_dir}" real_source)
    if(NOT top STREQUAL "")
      file(REAL_PATH "${top}" top)
    endif()
    if(NOT top STREQUAL real_source)
      set(inside "")
    endif()
  endif()
  set(branch "")
  set(revision "")
  if(inside STREQUAL "true")
    _zantor_git(branch symbolic-ref --short -q HEAD)
    if(branch STREQUAL "")
      set(branch "detached")
    endif()
    _zantor_git(revision rev-list --count HEAD)
  endif()
  if(branch STREQUAL "")
    set(branch "unknown")
  endif()
  if(revision STREQUAL "")
    set(revision "0")
  endif()

  cmake_host_system_information(RESULT host QUERY HOSTNAME)
  if(host STREQUAL "")
    set(host "unknown")
  endif()
  string(TIMESTAMP date "%d.%m.%Y")
  string(TIMESTAMP time "%H:%M")
  set(kind "${ZANTOR_BUILD_KIND}")
  if(kind STREQUAL "")
    set(kind "build")
  endif()

  foreach(v branch revision kind host date time)
    _zantor_c_string(c_${v} "${${v}}")
  endforeach()
  _zantor_c_string(c_suffix "${ZANTOR_BUILD_SUFFIX}")

  file(CONFIGURE OUTPUT "${header}" @ONLY CONTENT [[
// Generated at configure time by cmake/ZantorBuildInfo.cmake; do not edit.
#pragma once
#define ZANTOR_BUILD_BRANCH "@c_branch@"
#define ZANTOR_BUILD_REVISION "@c_revision@"
#define ZANTOR_BUILD_KIND "@c_kind@"
#define ZANTOR_BUILD_HOST "@c_host@"
#define ZANTOR_BUILD_DATE "@c_date@"
#define ZANTOR_BUILD_TIME "@c_time@"
#define ZANTOR_BUILD_SUFFIX "@c_suffix@"
]])

  # Reconfigure when HEAD or the branch it names moves.
  if(NOT CMAKE_SCRIPT_MODE_FILE AND inside STREQUAL "true")
    set(watched "")
    _zantor_git(head_file rev-parse --path-format=absolute --git-path HEAD)
    list(APPEND watched "${head_file}")
    _zantor_git(ref symbolic-ref -q HEAD)
    if(NOT ref STREQUAL "")
      _zantor_git(ref_file rev-parse --path-format=absolute --git-path "${ref}")
      _zantor_git(packed rev-parse --path-format=absolute --git-path packed-refs)
      list(APPEND watched "${ref_file}" "${packed}")
    endif()
    foreach(f IN LISTS watched)
      if(NOT f STREQUAL "" AND EXISTS "${f}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
      endif()
    endforeach()
  endif()

  message(STATUS "Build info: ${branch} @ ${revision}, ${date} ${time}, ${kind} @ ${host}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  zantor_write_build_info("${ZANTOR_BUILD_INFO_SOURCE_DIR}" "${ZANTOR_BUILD_INFO_HEADER}")
else()
  set(_zantor_build_info_dir "${CMAKE_BINARY_DIR}/generated/build_info")
  zantor_write_build_info("${PROJECT_SOURCE_DIR}" "${_zantor_build_info_dir}/zantor_build_values.h")
  if(TARGET runtime)
    target_include_directories(runtime PRIVATE "${_zantor_build_info_dir}")
  endif()
endif()
