; The Windows installer (make windows-installer): per machine into Program
; Files, a Start menu entry, an entry in "Apps & features", and an inbound
; Windows Defender Firewall rule for the program, so that the first search is
; not silently blocked. makensis -DVERSION=… -DVERSION_QUAD=… -DSTAGE=…
; -DLISTS=… -DICON=… -DOUTFILE=… [-DSIGN_UNINSTALLER=<command>]: STAGE holds the
; installed tree, LISTS the file lists that Stage.cmake wrote from it, and
; SIGN_UNINSTALLER signs the uninstaller (%1) before it is embedded
; (Installer.cmake makes all of it).
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
!ifdef SIGN_UNINSTALLER
    !uninstfinalize '${SIGN_UNINSTALLER}' = 0
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include TextFunc.nsh
!include x64.nsh

!define PRODUCT "ZorvinkaTransfer"
!define PUBLISHER "ZorvinkaTransfer maintainers"
!define PROGRAM "ZorvinkaTransfer.exe"
!define WINDOW_TITLE "Transfer dat do mobiního zařízení s Zorvinkou"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; Discovery answers and the partner's connections come in unasked; a
; firewall that drops what nobody asked for would drop them.
!define FIREWALL_RULE "ZorvinkaTransfer"
; Private and domain networks: home, school or company networks; not public
; ones such as a café's.
!define FIREWALL_PROFILES "private,domain"
; What this version installed, relative to its folder, one file a line
; (UTF-16LE): the next version's installer removes what it no longer ships.
!define INSTALL_LIST "install-files.txt"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${MUI_ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Czech"

LangString FirewallFailed ${LANG_CZECH} "Pravidlo brány Windows Defender Firewall pro $1 se nepodařilo přidat (netsh skončil s kódem $0). Bez něj může brána firewall blokovat hledání Zorvinky; povolte ZorvinkaTransfer v nastavení brány firewall."
LangString FirewallAdded ${LANG_CZECH} "Brána Windows Defender Firewall propouští ZorvinkaTransfer ($1) v soukromých a doménových sítích."
LangString FirewallRemoveFailed ${LANG_CZECH} "Pravidlo brány Windows Defender Firewall se nepodařilo odebrat (netsh skončil s kódem $0)."
LangString NeedsX64 ${LANG_CZECH} "ZorvinkaTransfer potřebuje 64bitová Windows."
LangString NeedsAdmin ${LANG_CZECH} "Instalace pro všechny uživatele potřebuje práva správce."
LangString CloseProgram ${LANG_CZECH} "ZorvinkaTransfer je spuštěn. Zavřete jeho okno a pokračujte."
LangString RemovedOld ${LANG_CZECH} "Odstraněno z předchozí verze: $R0"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_CZECH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_CZECH} "FileDescription" "Instalace programu ${PRODUCT}"
VIAddVersionKey /LANG=${LANG_CZECH} "FileVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_CZECH} "ProductVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_CZECH} "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}, MIT License"

; Files of a running program cannot be replaced or removed: ask until its
; window is gone, or stop (a silent run stops at once).
!macro WaitForProgramToClose
    ${Do}
        FindWindow $0 "" "${WINDOW_TITLE}"
        ${If} $0 == 0
            ${Break}
        ${EndIf}
        ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CloseProgram)" /SD IDCANCEL IDCANCEL`
            Abort
        ${EndIf}
    ${Loop}
!macroend

!macro CheckMachine
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "$(NeedsX64)" /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; Without UAC the request for elevation above is not enforced.
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        MessageBox MB_OK|MB_ICONSTOP "$(NeedsAdmin)" /SD IDOK
        SetErrorLevel 740
        Quit
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
!macroend

Function .onInit
    !insertmacro CheckMachine
FunctionEnd

Function un.onInit
    !insertmacro CheckMachine
FunctionEnd

; The installer's log: the details list, and install.log in the program's
; folder for a silent run (/S shows no details).
Var Log
!macro Log text
    DetailPrint "${text}"
    FileWriteUTF16LE $Log "${text}$\r$\n"
!macroend

; $1: UDP or TCP. A failure is written to the log, not fatal.
Function AddFirewallRule
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\${PROGRAM}" protocol=$1 profile=${FIREWALL_PROFILES} enable=yes'
    Pop $0
    ${If} $0 == 0
        !insertmacro Log "$(FirewallAdded)"
    ${Else}
        !insertmacro Log "$(FirewallFailed)"
    ${EndIf}
FunctionEnd

; $R0 -> $R1: 1 when this version ships the file $R0 names.
Function IsShipped
    !include "${LISTS}/Shipped.nsh"
FunctionEnd

; $R0 -> $R4: 1 when the name could reach outside the program's folder:
; empty, absolute, with a drive, a parent step or a "/" in it.
Function ReachesOutside
    StrCpy $R4 1
    StrCpy $R5 $R0 1
    ${If} $R0 == ""
    ${OrIf} $R5 == "\"
        Return
    ${EndIf}
    StrCpy $R6 0
    ${Do}
        StrCpy $R5 $R0 1 $R6
        ${If} $R5 == ""
            ${Break}
        ${ElseIf} $R5 == ":"
        ${OrIf} $R5 == "/"
            Return
        ${EndIf}
        StrCpy $R5 $R0 2 $R6
        ${If} $R5 == ".."
            Return
        ${EndIf}
        IntOp $R6 $R6 + 1
    ${Loop}
    StrCpy $R4 0
FunctionEnd

; What the installed list of an earlier version names and this version does
; not ship goes, and so do the folders that leaves empty; a name that could
; reach outside the program's folder stays. Versions that kept no list
; leave none: then nothing goes.
Function RemoveWhatIsNoLongerShipped
    ClearErrors
    FileOpen $R2 "$INSTDIR\${INSTALL_LIST}" r
    ${If} ${Errors}
        Return
    ${EndIf}
    ${Do}
        ClearErrors
        FileReadUTF16LE $R2 $R0
        ${If} ${Errors}
            ${Break}
        ${EndIf}
        ${TrimNewLines} $R0 $R0
        Call ReachesOutside
        ${If} $R4 == 1
            ${Continue}
        ${EndIf}
        Call IsShipped
        ${If} $R1 == 1
            ${Continue}
        ${EndIf}
        Delete "$INSTDIR\$R0"
        !insertmacro Log "$(RemovedOld)"
        ${Do}
            ${GetParent} $R0 $R0
            ${If} $R0 == ""
                ${Break}
            ${EndIf}
            RMDir "$INSTDIR\$R0"
        ${Loop}
    ${Loop}
    FileClose $R2
FunctionEnd

Section
    !insertmacro WaitForProgramToClose
    SetOutPath "$INSTDIR"
    FileOpen $Log "$INSTDIR\install.log" w
    FileWriteWord $Log 0xFEFF
    !insertmacro Log "${PRODUCT} ${VERSION}: $INSTDIR"
    Call RemoveWhatIsNoLongerShipped
    !include "${LISTS}/Files.nsh"
    ; Written aside and renamed: the list is whole or the old one stays.
    FileOpen $R2 "$INSTDIR\${INSTALL_LIST}.new" w
    !include "${LISTS}/InstallList.nsh"
    FileClose $R2
    Delete "$INSTDIR\${INSTALL_LIST}"
    Rename "$INSTDIR\${INSTALL_LIST}.new" "$INSTDIR\${INSTALL_LIST}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; A rule left by an earlier installation would stand beside the new one.
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}" program="$INSTDIR\${PROGRAM}"'
    Pop $0
    StrCpy $1 "UDP"
    Call AddFirewallRule
    StrCpy $1 "TCP"
    Call AddFirewallRule
    FileClose $Log
SectionEnd

Section "Uninstall"
    !insertmacro WaitForProgramToClose
    nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${FIREWALL_RULE}" program="$INSTDIR\${PROGRAM}"'
    Pop $0
    ${If} $0 != 0
        DetailPrint "$(FirewallRemoveFailed)"
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !include "${LISTS}/Removal.nsh"
    Delete "$INSTDIR\install.log"
    Delete "$INSTDIR\${INSTALL_LIST}"
    Delete "$INSTDIR\${INSTALL_LIST}.new"
    Delete "$INSTDIR\uninstall.exe"
    ; Only when empty: whatever else the user put there stays.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
