# The test build runs under AddressSanitizer and UndefinedBehaviorSanitizer.
if(ZANTOR_SANITIZE)
  set(_zantor_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_zantor_san_flags})
  add_link_options(-fsanitize=address,undefined)
endif()
