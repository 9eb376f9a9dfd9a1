# Warnings for our own code; third-party headers come in as system headers.
add_library(zantor_warnings INTERFACE)
target_compile_options(zantor_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
