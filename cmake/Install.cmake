# Installation: both programs, their manual pages and clientdat's bash
# completion, under the usual GNU directories of the prefix (bin/,
# share/man/man1/, share/bash-completion/completions/, share/doc/darodu/).
# `cmake --install DIR --strip` strips the programs; the package always does.
include(GNUInstallDirs)

install(TARGETS darodu clientdat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed, as man(1) and
# the Debian policy expect. gzip -n leaves the name and time stamp out, so
# the same sources always give the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed_dir ${PROJECT_BINARY_DIR}/compressed)
set(compressed_files)
foreach(source man/darodu.1 man/clientdat.1 CHANGELOG)
  get_filename_component(name ${source} NAME)
  string(TOLOWER ${name} name)
  set(output ${compressed_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${compressed_dir}/${name}
    COMMAND ${GZIP} -9nf ${compressed_dir}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND compressed_files ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})
# Building only the programs (as scripts/run.sh does) still leaves a tree
# that `cmake --install` can install from.
add_dependencies(darodu compressed_docs)
add_dependencies(clientdat compressed_docs)

install(FILES ${compressed_dir}/darodu.1.gz ${compressed_dir}/clientdat.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# clientdat's bash completion comes from the program's own table of
# commands (clientdat --completion bash), written after each build of it,
# so that it offers exactly the commands and options of that build.
set(completion_file ${PROJECT_BINARY_DIR}/completions/clientdat)
add_custom_command(OUTPUT ${completion_file}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completions
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:clientdat> -DOUTPUT=${completion_file}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteCompletion.cmake
  DEPENDS clientdat ${PROJECT_SOURCE_DIR}/cmake/WriteCompletion.cmake
  COMMENT "Writing the bash completion of clientdat"
  VERBATIM)
add_custom_target(clientdat_completion ALL DEPENDS ${completion_file})
# It needs clientdat built first; darodu, which every build of the
# programs includes, brings it along.
add_dependencies(darodu clientdat_completion)
install(FILES ${completion_file}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The copyright file of the package is the licence with a line naming what
# it covers, written anew whenever LICENSE changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright
     CONTENT "darodu, a client database for small service businesses, and its companion
command clientdat are distributed under the licence below.

@license_text@"
     @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${compressed_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
