# DARODU_SANITIZE builds everything with address and undefined-behaviour
# checks, and with the standard library's own bounds and precondition checks
# (an out-of-range operator[] on a vector or string_view stops there); the
# test command runs the whole suite in such a build too.
if(DARODU_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build instruments every library for libFuzzer's coverage.
if(DARODU_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
