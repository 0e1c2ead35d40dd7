# Strict warnings for the project's own targets: darodu_warnings(target).
function(darodu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast
                                           -Wconversion)
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own
  # "literal" + std::string (a known false positive of -Wrestrict).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  # Clang's -Wconversion also takes in -Wsign-conversion, which GCC's does
  # not in C++: both compilers then ask for the same.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wno-sign-conversion)
  endif()
  if(DARODU_STRICT)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
