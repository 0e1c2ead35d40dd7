# A Debian package of what Install.cmake installs, built from the build
# tree with `cpack -G DEB` (or `cpack`, DEB being the default here). The
# package installs under /usr whatever CMAKE_INSTALL_PREFIX says.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_VENDOR "darodu developers")
set(CPACK_PACKAGE_CONTACT "darodu developers <maintainers@darodu.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package's programs carry no symbols or debugging sections.
set(CPACK_STRIP_FILES ON)
# Directories as the Debian policy has them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The summary above is the synopsis line; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "darodu keeps one record per client of a small service business (name,
address, phone, the quoted price and the service done) on an 80-column
text screen with pull-down menus, and prints a client's form. clientdat
writes its header lines, lists, finds, exports, imports, edits and checks
the client file from the shell.")
# Printed forms go through lp when it is there. clientdat opens libical
# only to write a calendar (due --format ics), and libxlsxwriter and libzip
# only to write and read xlsx, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cups-client)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libical3, libxlsxwriter4, libzip4")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Both programs link the C++ library in, and zlib where its archive is
  # there.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libtinfo6")
  if(NOT ZLIB_ARCHIVE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", zlib1g")
  endif()
endif()

include(CPack)
