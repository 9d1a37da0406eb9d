# Shared helpers for the project's targets.

# Applies the project's warning set to a target.
function(halvix_warnings target)
  target_compile_options(${target} PRIVATE ${HALVIX_WARNINGS})
endfunction()

# Puts the sample config.ini beside an executable after it is built, so that
# every binary of the build finds a device table the way an installed one does.
# Only where there is none yet: the one there holds the settings the program
# remembered and the device sections its developer added.
function(halvix_copy_config target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/res/config.ini
            -DTARGET=$<TARGET_FILE_DIR:${target}>/config.ini
            -P ${PROJECT_SOURCE_DIR}/cmake/CopyIfAbsent.cmake
    VERBATIM)
endfunction()
