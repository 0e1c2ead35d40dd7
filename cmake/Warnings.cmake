# Strict warnings for the project's own targets: darodu_warnings(target).
function(darodu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast)
  if(DARODU_STRICT)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
