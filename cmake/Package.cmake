# The packages people install: `cpack --preset package` after a build of the
# `package` preset (scripts/package.sh does both). Every package carries the
# version of project().

set(CPACK_PACKAGE_NAME halvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${HALVIX_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "write firmware into microcontrollers through their USB HID boot loader")
set(HALVIX_PACKAGE_MAINTAINER "Halvix developers <maintainers@halvix.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

if(WIN32)
  # A ZIP of the programs, config.ini and the sample image, in a folder
  # named after the version.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "halvix-${PROJECT_VERSION}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # What the programs link against, as dpkg-shlibdeps finds it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The summary above is the first line; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Halvix programs the application flash (APROM) of a microcontroller through
the chip's USB HID boot loader, from a raw binary or Intel HEX image.
It reports PASS only when every packet was acknowledged and the chip's
checksum of the written range equals the image's.
.
This package holds the window (halvix), the same window on a simulated
board (halvix-demo), the command line tool for test stations and scripts
(halvix-cli), the simulated board served as a HID device of the machine's
kernel (halvix-board), the udev rule that gives the user at the seat access
to the board, manual pages and shell completion.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/res/debian/postinst ${PROJECT_SOURCE_DIR}/res/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  if(HALVIX_PACKAGE_CONFIG)
    # dpkg keeps the administrator's device table across upgrades and asks
    # before replacing a changed one.
    file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${HALVIX_PACKAGE_CONFIG}\n")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
  endif()

  # The compilers' version notes are of no use in an installed program;
  # Debian's own packages leave them out too.
  if(HALVIX_PACKAGE_CONFIG AND CMAKE_OBJCOPY)
    install(CODE "
      foreach(program halvix halvix-demo halvix-cli halvix-board)
        set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\")
        if(EXISTS \"\${file}\")
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${file}\"
                          COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endforeach()")
  endif()

  # The package's own documents, where Debian's tools look for them.
  install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright DESTINATION share/doc/halvix)
  if(HALVIX_GZIP)
    set(halvix_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
    add_custom_command(OUTPUT ${halvix_changelog}.gz
      COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
              -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${HALVIX_PACKAGE_MAINTAINER}"
              -DOUTPUT=${halvix_changelog} -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
      COMMAND ${HALVIX_GZIP} -9 -n -f ${halvix_changelog}
      DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
      VERBATIM)
    add_custom_target(halvix_changelog ALL DEPENDS ${halvix_changelog}.gz)
    install(FILES ${halvix_changelog}.gz DESTINATION share/doc/halvix)
  endif()
endif()

include(CPack)
