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

# Who made the programs and under which licence, as the version resources and
# the packages say it.
set(HALVIX_VENDOR "The Halvix developers")
set(HALVIX_LEGAL_COPYRIGHT "Copyright (c) 2026 ${HALVIX_VENDOR}; MIT licence")

# Gives a Windows program its version resource: the project's version, its
# file name and what it is. ICON also gives it the application icon, for a
# program whose other resources do not bring it.
function(halvix_version_resource target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ICON" "" "")
  set(HALVIX_INTERNAL_NAME ${target})
  set(HALVIX_FILE_DESCRIPTION "${description}")
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
            ${PROJECT_VERSION_TWEAK})
  set(numbers "")
  foreach(part IN LISTS parts)
    list(APPEND numbers ${part})
  endforeach()
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," HALVIX_VERSION_COMMAS)
  if(arg_ICON)
    set(HALVIX_ICON_LINE "128 ICON \"${PROJECT_SOURCE_DIR}/res/win32/halvix.ico\"")
  else()
    set(HALVIX_ICON_LINE "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
