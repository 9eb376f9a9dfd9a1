# The fuzz build: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Every library is built with the fuzzer's
# coverage instrumentation; only the harnesses link libFuzzer's main.
# The normal (GCC) build never sees any of this.
option(ZANTOR_FUZZ "Build the libFuzzer harnesses in fuzz/ (clang only)" OFF)
if(ZANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZANTOR_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(ZANTOR_SANITIZE OR ZANTOR_SANITIZE_THREAD)
    message(FATAL_ERROR "ZANTOR_FUZZ brings its own sanitizers")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zantor_fuzzer(<name> SOURCES ... DEPS ...)
#   One harness: build/fuzz/bin/<name>, target fuzz_<name>. Its seed corpus is
#   fuzz/<name>/corpus/ and its dictionary fuzz/<name>/<name>.dict, which
#   scripts/run-fuzz.sh finds by that name.
function(zantor_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz/bin")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} zantor_warnings)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${target})
endfunction()
