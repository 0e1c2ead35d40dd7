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
  if(DARODU_STRICT)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
