; The Halvix installer's own steps around the files CPack's script installs
; and removes (cmake/Package.cmake names the macros).

; A 64-bit installer for 64-bit programs: it writes the 64-bit registry and
; Program Files without redirection, and runs where only 64-bit Windows
; programs run.
Target amd64-unicode

!include "FileFunc.nsh"

; $R0 = 1 when the files $R1 and $R2 hold the same bytes, else 0.
!macro HalvixSameFilesFunction UN
Function ${UN}HalvixSameFiles
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R0 0
  ClearErrors
  FileOpen $R3 $R1 r
  IfErrors done
  FileOpen $R4 $R2 r
  IfErrors close_first
  next:
    ClearErrors
    FileReadByte $R3 $R5
    IfErrors first_ended
    FileReadByte $R4 $R6
    IfErrors close_both
    StrCmp $R5 $R6 next close_both
  first_ended:
    ClearErrors
    FileReadByte $R4 $R6
    IfErrors 0 close_both
    StrCpy $R0 1
  close_both:
    FileClose $R4
  close_first:
    FileClose $R3
  done:
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
FunctionEnd
!macroend
!insertmacro HalvixSameFilesFunction ""
!insertmacro HalvixSameFilesFunction "un."

; Before the files: an upgrade's config.ini. One that still is the sample
; the installed version brought was never changed, and the new sample takes
; its place; a changed one is the administrator's device table and stays as
; it is (config.ini is none of the installer's files).
!macro HalvixBeforeFiles
  IfFileExists "$INSTDIR\config.ini" 0 halvix_before_config_done
  IfFileExists "$INSTDIR\config.ini.sample" 0 halvix_before_config_done
  StrCpy $R1 "$INSTDIR\config.ini"
  StrCpy $R2 "$INSTDIR\config.ini.sample"
  Call HalvixSameFiles
  StrCmp $R0 1 0 halvix_before_config_done
  Delete "$INSTDIR\config.ini"
  halvix_before_config_done:

  ; The PATH page, which a silent install does not show: /ADDTOPATH ticks
  ; "for all users"; without it a silent upgrade keeps the last install's
  ; choice.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ADDTOPATH" $R1
  IfErrors 0 halvix_before_path_all
  IfSilent 0 halvix_before_path_done
  ReadRegStr $R1 SHCTX "${HALVIX_UNINSTALL_KEY}" "AddToPathAllUsers"
  StrCmp $R1 1 halvix_before_path_all
  ReadRegStr $R1 SHCTX "${HALVIX_UNINSTALL_KEY}" "AddToPathCurrentUser"
  StrCmp $R1 1 0 halvix_before_path_done
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 2" "State" 0
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 3" "State" 0
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 4" "State" 1
  Goto halvix_before_path_done
  halvix_before_path_all:
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 2" "State" 0
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 3" "State" 1
  WriteINIStr "$PLUGINSDIR\NSIS.InstallOptions.ini" "Field 4" "State" 0
  halvix_before_path_done:
!macroend

; After the files: the device table from the sample where there is none, and
; the programs' folder on the PATH when asked for (CPack's own step would
; add a bin folder, which this layout does not have).
!macro HalvixAfterFiles
  IfFileExists "$INSTDIR\config.ini" halvix_after_config_done
  CopyFiles /SILENT "$INSTDIR\config.ini.sample" "$INSTDIR\config.ini"
  halvix_after_config_done:

  StrCmp $DO_NOT_ADD_TO_PATH "1" halvix_after_path_done
  Push "$INSTDIR"
  Call AddToPath
  halvix_after_path_done:
!macroend

; Before CPack's script deletes the installed files: config.ini goes only
; when it still is the sample; a changed one stays, and with it the folder.
; Each user's %APPDATA%\halvix is that user's own and is never touched.
!macro HalvixUninstall
  IfFileExists "$INSTDIR\config.ini" 0 halvix_un_config_done
  StrCpy $R1 "$INSTDIR\config.ini"
  StrCpy $R2 "$INSTDIR\config.ini.sample"
  Call un.HalvixSameFiles
  StrCmp $R0 1 0 halvix_un_config_kept
  Delete "$INSTDIR\config.ini"
  Goto halvix_un_config_done
  halvix_un_config_kept:
  DetailPrint "Kept $INSTDIR\config.ini: it holds this machine's changes"
  halvix_un_config_done:

  ; Off the PATH of all users and of this user, whichever an install or an
  ; upgrade put it on.
  StrCpy $ADD_TO_PATH_ALL_USERS 1
  Push "$INSTDIR"
  Call un.RemoveFromPath
  StrCpy $ADD_TO_PATH_ALL_USERS 0
  Push "$INSTDIR"
  Call un.RemoveFromPath
!macroend
