# Manual pages and shell completion, installed where the system's man, bash
# and zsh look for them. Windows has neither.
if(WIN32)
  return()
endif()

# The pages carry the project's version; installed compressed, as man reads
# them and the system's packages ship them.
find_program(HALVIX_GZIP gzip)
set(halvix_man_dir ${PROJECT_BINARY_DIR}/man)
set(halvix_man_pages halvix-cli halvix)
if(TARGET halvix-board)
  list(APPEND halvix_man_pages halvix-board)
endif()
set(halvix_man_outputs)
foreach(page ${halvix_man_pages})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in ${halvix_man_dir}/${page}.1 @ONLY)
  if(HALVIX_GZIP)
    add_custom_command(OUTPUT ${halvix_man_dir}/${page}.1.gz
      COMMAND ${HALVIX_GZIP} -9 -n -c ${page}.1 > ${page}.1.gz
      DEPENDS ${halvix_man_dir}/${page}.1
      WORKING_DIRECTORY ${halvix_man_dir})
    list(APPEND halvix_man_outputs ${halvix_man_dir}/${page}.1.gz)
  else()
    list(APPEND halvix_man_outputs ${halvix_man_dir}/${page}.1)
  endif()
endforeach()
add_custom_target(halvix_man ALL DEPENDS ${halvix_man_outputs})
install(FILES ${halvix_man_outputs} DESTINATION share/man/man1)
if(HALVIX_BUILD_GUI AND HALVIX_GZIP)
  # The demo is described on the window's page.
  file(CREATE_LINK halvix.1.gz ${halvix_man_dir}/halvix-demo.1.gz SYMBOLIC)
  install(FILES ${halvix_man_dir}/halvix-demo.1.gz DESTINATION share/man/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/res/completion/halvix-cli.bash
        DESTINATION share/bash-completion/completions RENAME halvix-cli)
install(FILES ${PROJECT_SOURCE_DIR}/res/completion/_halvix-cli
        DESTINATION share/zsh/vendor-completions)
