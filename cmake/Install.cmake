# Installation: both programs and their manual pages, under the usual
# GNU directories of the prefix (bin/, share/man/man1/).
include(GNUInstallDirs)

install(TARGETS darodu clientdat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/darodu.1 ${PROJECT_SOURCE_DIR}/man/clientdat.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
