# cmake -DBUILD_DIR=... -DPREFIX=... -DEXPECTED=a;b -P check_install.cmake
# Installs the build tree into a fresh PREFIX and checks that every expected
# file (relative to PREFIX) arrived and that both installed programs run.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()
foreach(relative IN LISTS EXPECTED)
  set(path "${PREFIX}/${relative}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${relative}")
  endif()
  if(relative MATCHES "^[^/]+/(darodu|clientdat)$")
    get_filename_component(program "${relative}" NAME)
    execute_process(COMMAND "${path}" --version
                    RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE version)
    if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} [0-9]")
      message(FATAL_ERROR "the installed ${relative} does not run: ${status} ${version}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
