# Shared helpers for the project's targets.

# Applies the project's warning set to a target.
function(halvix_warnings target)
  target_compile_options(${target} PRIVATE ${HALVIX_WARNINGS})
endfunction()

# Puts the sample config.ini beside an executable after it is built, so that
# every binary of the build finds a device table the way an installed one does.
function(halvix_copy_config target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${PROJECT_SOURCE_DIR}/res/config.ini $<TARGET_FILE_DIR:${target}>/config.ini
    VERBATIM)
endfunction()
