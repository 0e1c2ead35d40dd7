# cmake -DCPACK=... -DDPKG_DEB=... -DCONFIG=CPackConfig.cmake -DOUT_DIR=...
#       -DEXPECTED=a;b -P check_package.cmake
# Builds the Debian package of the build tree and checks its name and that
# it holds every expected file under /usr.
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -B "${OUT_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${output}")
endif()
file(GLOB packages "${OUT_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUT_DIR}, found: ${packages}")
endif()
execute_process(COMMAND "${DPKG_DEB}" --field ${packages} Package
                OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT name STREQUAL "darodu")
  message(FATAL_ERROR "the package is called '${name}', not darodu")
endif()
execute_process(COMMAND "${DPKG_DEB}" --contents ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE contents)
foreach(relative IN LISTS EXPECTED)
  if(NOT contents MATCHES "\\./usr/${relative}(\\.gz)?\n")
    message(FATAL_ERROR "the package lacks /usr/${relative}:\n${contents}")
  endif()
endforeach()
file(REMOVE_RECURSE "${OUT_DIR}")
