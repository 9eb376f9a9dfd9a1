# The plug-in host of the tests and the fuzz harnesses (plugin_host.h): made
# here once, for whichever of tests/ and fuzz/ is built first.
if(NOT TARGET zantor_plugin_host)
  add_library(zantor_plugin_host STATIC
    "${CMAKE_CURRENT_LIST_DIR}/plugin_host.cpp" "${CMAKE_CURRENT_LIST_DIR}/plugin_host.h"
    "${CMAKE_CURRENT_LIST_DIR}/write_all.h")
  target_include_directories(zantor_plugin_host PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(zantor_plugin_host PRIVATE zantor_warnings)
endif()
