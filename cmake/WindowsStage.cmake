# Run by cpack for each Windows package once the files are staged (and
# stripped) in CPACK_TEMPORARY_DIRECTORY, before they are packed.

# Signed here, after stripping (which would break a signature) and before
# packing, so that the ZIP and the installer carry signed programs.
if(NOT "$ENV{HALVIX_SIGN_CERT}" STREQUAL "")
  file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
  execute_process(COMMAND "${HALVIX_SIGN_SCRIPT}" ${programs} COMMAND_ERROR_IS_FATAL ANY)
endif()

# The installer writes config.ini from config.ini.sample only where there is
# none yet, and its uninstaller must not delete a changed one: so config.ini is
# none of the installer's files.
if(CPACK_GENERATOR STREQUAL "NSIS")
  file(REMOVE "${CPACK_TEMPORARY_DIRECTORY}/config.ini")
endif()
