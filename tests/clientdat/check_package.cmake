# cmake -DCPACK=... -DDPKG_DEB=... -DLINTIAN=... -DCONFIG=CPackConfig.cmake -DOUT_DIR=...
#       -DEXPECTED=a;b -DLICENSE=.../LICENSE -DCHANGELOG=.../CHANGELOG -DVERSION=x.y.z
#       -P check_package.cmake
# Builds the Debian package of the build tree and checks its name and
# version (the newest entry of CHANGELOG's too), that it holds every expected file under /usr, that its copyright
# file carries the licence, and that lintian finds neither an error nor a
# warning in it.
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
foreach(field Package Version)
  execute_process(COMMAND "${DPKG_DEB}" --field ${packages} ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(package_${field} "${value}")
endforeach()
if(NOT package_Package STREQUAL "darodu")
  message(FATAL_ERROR "the package is called '${package_Package}', not darodu")
endif()
if(NOT package_Version STREQUAL "${VERSION}")
  message(FATAL_ERROR "the package has version '${package_Version}', not ${VERSION}")
endif()
execute_process(COMMAND dpkg-parsechangelog -l "${CHANGELOG}" -S Version
                OUTPUT_VARIABLE changelog_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT changelog_version STREQUAL "${VERSION}")
  message(FATAL_ERROR "CHANGELOG's newest entry is '${changelog_version}', the project ${VERSION}")
endif()
execute_process(COMMAND "${DPKG_DEB}" --contents ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE contents)
foreach(relative IN LISTS EXPECTED)
  if(NOT contents MATCHES "\\./usr/${relative}\n")
    message(FATAL_ERROR "the package lacks /usr/${relative}:\n${contents}")
  endif()
endforeach()

execute_process(COMMAND "${DPKG_DEB}" --extract ${packages} "${OUT_DIR}/root" RESULT_VARIABLE status)
file(READ "${OUT_DIR}/root/usr/share/doc/darodu/copyright" copyright)
file(READ "${LICENSE}" license)
string(FIND "${copyright}" "${license}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the copyright file does not hold LICENSE:\n${copyright}")
endif()

if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is not installed (scripts/deps.sh lists it among the test packages)")
endif()
# --no-cfg: the verdict is lintian's defaults, not a profile of this machine.
# lintian leaves files (mldbm-elf-*) in its temporary folder; a private one
# here goes when the test ends instead of piling up in /tmp.
file(MAKE_DIRECTORY "${OUT_DIR}/tmp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${OUT_DIR}/tmp"
                        "${LINTIAN}" --no-cfg --fail-on error,warning ${packages}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${OUT_DIR}/tmp")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian failed (${status}):\n${output}${errors}")
endif()
file(REMOVE_RECURSE "${OUT_DIR}")
