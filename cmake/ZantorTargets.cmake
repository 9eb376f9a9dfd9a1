# Helpers that every folder uses to declare its library and its tests.

# zantor_library(<name> [SOURCES ...] [GLOB] DEPS ...)
#   A static library of one source folder. With GLOB, every .cpp/.c/.h of the
#   folder (not its sub-folders) is taken, so files can be added without
#   touching the CMakeLists.
function(zantor_library name)
  cmake_parse_arguments(ARG "GLOB" "" "SOURCES;DEPS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
      "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
    list(APPEND srcs ${globbed})
  endif()
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON AUTOUIC ON)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zantor_warnings)
endfunction()

# zantor_plugin(<name> SOURCES ... DEPS ...)
#   A plug-in: <name>.so without the "lib" prefix in bin/plugins, only
#   get_interface (and what the plug-in exports on purpose) visible.
function(zantor_plugin name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${ZANTOR_PLUGIN_DIR}")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zantor_warnings)
endfunction()

# zantor_test(<name> [GUI] SOURCES ... DEPS ...)
#   One GoogleTest executable of a tests/ folder, registered test by test.
#   GUI tests get a QApplication (offscreen), the others a QCoreApplication.
function(zantor_test name)
  cmake_parse_arguments(ARG "GUI;GLOB" "" "SOURCES;DEPS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(APPEND srcs ${globbed})
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(ARG_GUI)
    set(main zantor_test_main_gui)
  else()
    set(main zantor_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zantor_test_support ${main}
    GTest::gtest GTest::gmock zantor_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "${ZANTOR_TEST_ENVIRONMENT}")
endfunction()

# zantor_test_beside(<test> <library>...)
#   Test programs find what they load by name (the RP1210 adapter libraries)
#   in their own folder, as the program does in its folder. Before <test> is
#   built, a current copy of each library target is put there; one copy step
#   per library serves every test that asks for it, and it runs on every
#   build, so a rebuilt library never leaves a stale copy behind.
function(zantor_test_beside test)
  set(folder "${CMAKE_BINARY_DIR}/tests")
  foreach(library IN LISTS ARGN)
    set(copy "${library}_beside_tests")
    if(NOT TARGET ${copy})
      add_custom_target(${copy}
        COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${library}>" "${folder}/$<TARGET_FILE_NAME:${library}>"
        VERBATIM)
      add_dependencies(${copy} ${library})
    endif()
    add_dependencies(${test} ${copy})
  endforeach()
endfunction()
