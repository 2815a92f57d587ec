# cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> [-DREMOVE_ON_FAILURE=ON] -P QRXCheckImports.cmake
#
# Fails when the program's import table names a library that Windows might
# look for in the program's own folder. Windows resolves static imports before
# any code of the program runs, searching the program's folder first for every
# library that is not on the system's known-DLL list; an installer usually
# runs from a Downloads folder where anything may have been dropped. The
# allowed names are the known DLLs that every supported Windows version
# (Vista to 10) loads from the system folder only, and comctl32.dll, which the
# manifest binds side by side. Anything else must be delay-loaded (cmake/
# QRXCommon.cmake, QRX_DELAYLOAD_DLLS) or bound at first use from the system
# folder.
cmake_minimum_required(VERSION 3.25)
set(allowed
  advapi32.dll clbcatq.dll comdlg32.dll difxapi.dll gdi32.dll imagehlp.dll imm32.dll
  kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll
  rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll
  ntdll.dll comctl32.dll)

if(NOT PROGRAM OR NOT OBJDUMP)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dump MATCHES "DLL Name:")
  message(FATAL_ERROR "${PROGRAM}: could not read the import table (${rc}): ${errors}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n\r]+" entries "${dump}")
set(refused)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST allowed AND NOT dll IN_LIST refused)
    list(APPEND refused ${dll})
  endif()
endforeach()

if(refused)
  if(REMOVE_ON_FAILURE)
    file(REMOVE ${PROGRAM})
  endif()
  list(JOIN refused ", " names)
  message(FATAL_ERROR
    "${PROGRAM} imports ${names} directly: Windows would look for "
    "them beside the program before it starts. Delay-load them (QRX_DELAYLOAD_DLLS "
    "in cmake/QRXCommon.cmake) or bind them at first use from the system folder.")
endif()
