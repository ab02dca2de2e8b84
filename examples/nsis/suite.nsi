; A sample suite installer built with NSIS. It installs cleaner.exe, its
; config.ini and the scripts list, and makes the suite's registrations; its
; uninstaller runs cleaner.exe to remove them again, before it deletes any file.
;
;   makensis -DCLEANER_EXE=/full/path/to/cleaner.exe -DOUTFILE=mervane-setup.exe suite.nsi
;
; Silent install and uninstall:
;   mervane-setup.exe /S
;   "%ProgramFiles%\Mervane\uninstall.exe" /S _?=%ProgramFiles%\Mervane
; (_?= runs the uninstaller in place, so that whoever started it can wait for it;
; it comes last and not in quotes.)

Unicode true
!include LogicLib.nsh

!ifndef CLEANER_EXE
  !error "define CLEANER_EXE: the cleaner.exe to install"
!endif
!ifndef OUTFILE
  !define OUTFILE mervane-setup.exe
!endif
; makensis works in this folder.
!define SUITE_DIR "../suite"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mervane"
!define MENU_EXT "Software\Microsoft\Internet Explorer\MenuExt"

Name "Mervane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Mervane"
; The verbs and the file type go into the machine's classes.
RequestExecutionLevel admin
SetCompressor /SOLID lzma

; Adds verb $1 (with its menu text $2) to the class of extension $0, when the
; extension has a class.
Function AddVerb
  ReadRegStr $3 HKCR "$0" ""
  ${If} $3 != ""
    WriteRegStr HKCR "$3\Shell\$1" "" "$2"
    WriteRegStr HKCR "$3\Shell\$1\command" "" '"$INSTDIR\vqx.exe" /p "%1"'
  ${EndIf}
FunctionEnd

Section "Mervane"
  SetOutPath "$INSTDIR"
  File "${CLEANER_EXE}"
  File "${SUITE_DIR}/config.ini"
  SetOutPath "$INSTDIR\Scripts"
  File "${SUITE_DIR}/Scripts/Scripts.ini"

  ; The verbs under the classes of four extensions.
  StrCpy $0 ".exe"
  StrCpy $1 "CodeSoft"
  StrCpy $2 "&Protect"
  Call AddVerb
  StrCpy $0 ".txt"
  StrCpy $1 "CodeTxt"
  Call AddVerb
  StrCpy $0 ".doc"
  StrCpy $1 "CodeWord"
  Call AddVerb
  StrCpy $0 ".rtf"
  StrCpy $1 "CodeRTF"
  Call AddVerb

  ; The suite's own file type; config.ini has All=1, so cleaner.exe removes it.
  WriteRegStr HKCR ".vqx" "" "TessalineDoc"
  WriteRegStr HKCR "TessalineDoc" "" "Protected file"
  WriteRegStr HKCR "TessalineDoc\DefaultIcon" "" "$INSTDIR\vqx.exe,1"
  WriteRegStr HKCR "TessalineDoc\Shell\VqxUnCode" "" "&Decode"
  WriteRegStr HKCR "TessalineDoc\Shell\VqxUnCode\command" "" '"$INSTDIR\vqx.exe" /u "%1"'

  ; The browser menu entries, one for each record of Scripts\Scripts.ini.
  WriteRegStr HKCU "${MENU_EXT}\1.Protect with Mervane" "" "res://$INSTDIR\menu.dll/protect.htm"
  WriteRegDWORD HKCU "${MENU_EXT}\1.Protect with Mervane" "Contexts" 0x22
  WriteRegStr HKCU "${MENU_EXT}\2.Decode with Mervane" "" "res://$INSTDIR\menu.dll/decode.htm"

  ; The settings every account starts with.
  WriteRegDWORD HKU ".DEFAULT\Software\Zorvik\Mervane" "Installed" 1
  WriteRegStr HKU ".DEFAULT\Software\Zorvik\Mervane\Paths" "Home" "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Mervane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
SectionEnd

Section "Uninstall"
  ; cleaner.exe first, while its files are still there. ExecWait starts it in
  ; $OUTDIR, which must hold Scripts\Scripts.ini. It appends a log of what it
  ; removed to cleaner.log in the temporary folder of the user who uninstalls,
  ; and writes every key before it removes it to cleaner-backup.reg beside the
  ; log. An earlier uninstall's backup goes first: the program appends to a
  ; backup file that exists, and a rollback must put back only this run's keys.
  SetOutPath "$INSTDIR"
  StrCpy $R0 "$TEMP\cleaner-backup.reg"
  Delete "$R0"
  ${If} ${FileExists} "$R0"
    MessageBox MB_OK|MB_ICONSTOP "Cannot delete the old backup $R0. Nothing was uninstalled." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ClearErrors
  ExecWait '"$INSTDIR\cleaner.exe" /LOG="$TEMP\cleaner.log" /BACKUP="$R0"' $0
  ${If} ${Errors}
    StrCpy $0 "not started"
  ${ElseIf} $0 != 0
  ${AndIf} ${FileExists} "$R0"
    ; It failed (status 1) after removing some keys: put them back from the
    ; backup with the system's reg.exe. (No backup file: it failed before it
    ; removed anything.) This installer is 32-bit, so on 64-bit Windows $SYSDIR
    ; leads it to the 32-bit reg.exe, which imports into the same view of the
    ; registry that the 32-bit cleaner.exe removed from.
    ClearErrors
    ExecWait '"$SYSDIR\reg.exe" import "$R0"' $1
    ${If} ${Errors}
      StrCpy $1 "not started"
    ${EndIf}
    ${If} $1 != 0
      StrCpy $0 "$0; restoring the registrations from $R0 failed too ($1)"
    ${EndIf}
  ${EndIf}
  ${If} $0 != 0
    ; The registrations are still there, or back: keep every file, so that the
    ; uninstall can be run again once the cause is fixed, and end with exit
    ; status 2.
    MessageBox MB_OK|MB_ICONSTOP "Removing the registrations failed ($0). The uninstall stopped and kept every file." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ; Leave the folder, so that it can be removed.
  SetOutPath "$TEMP"
  Delete "$INSTDIR\cleaner.exe"
  Delete "$INSTDIR\config.ini"
  Delete "$INSTDIR\Scripts\Scripts.ini"
  RMDir "$INSTDIR\Scripts"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
