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
  # A ZIP to unpack anywhere, and an installer (NSIS) for all users of a
  # machine, both of the same folder: the programs, config.ini and its
  # sample, the sample image, the licence and a short guide.
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME "halvix-${PROJECT_VERSION}-windows-x64")
  set(CPACK_STRIP_FILES ON)
  # What the variables hold is written as it stands: the installer's own
  # lines carry NSIS's $ and quotes.
  set(CPACK_VERBATIM_VARIABLES ON)
  # Per generator (the ZIP's folder), then, once the files are staged and
  # stripped, what each package needs of them: signed programs, and for the
  # installer no config.ini of its own (it writes one from the sample only
  # where there is none).
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackWindows.cmake)
  set(HALVIX_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/CPackWindows.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/WindowsStage.cmake)

  # The installer. One name for every version, so that an upgrade is the same
  # entry of Add/Remove Programs and the same Start-menu folder.
  set(CPACK_NSIS_PACKAGE_NAME "Halvix")
  set(CPACK_NSIS_DISPLAY_NAME "Halvix")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "Halvix")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Halvix")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_PACKAGE_EXECUTABLES halvix "Halvix" halvix-demo "Halvix demo")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  # The window on the desktop too, when the PATH page's box is ticked.
  set(CPACK_CREATE_DESKTOP_LINKS halvix)
  set(CPACK_NSIS_INSTALLED_ICON_NAME halvix.exe)
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/res/win32/halvix.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/res/win32/halvix.ico)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
  # The page that offers to put the programs' folder on the PATH; the steps
  # in res/win32/installer.nsh do it (and /ADDTOPATH asks for it silently).
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(CPACK_NSIS_DEFINES
      "!define HALVIX_UNINSTALL_KEY \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
!include \"${PROJECT_SOURCE_DIR}/res/win32/installer.nsh\"")
  set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro HalvixBeforeFiles")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro HalvixAfterFiles")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro HalvixUninstall")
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
