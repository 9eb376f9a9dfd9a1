# The test build runs under AddressSanitizer and UndefinedBehaviorSanitizer;
# a second, small build runs the threaded libraries' tests under
# ThreadSanitizer (the two cannot share one build).
option(ZANTOR_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(ZANTOR_SANITIZE AND ZANTOR_SANITIZE_THREAD)
  message(FATAL_ERROR "ZANTOR_SANITIZE and ZANTOR_SANITIZE_THREAD exclude each other")
endif()
if(ZANTOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZANTOR_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
