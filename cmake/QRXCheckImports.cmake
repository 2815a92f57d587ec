# cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> [-DREMOVE_ON_FAILURE=ON] -P QRXCheckImports.cmake
#
# Fails when the program's import table
#
# 1. names a library that Windows might look for in the program's own folder.
#    Windows resolves static imports before any code of the program runs,
#    searching the program's folder first for every library that is not on
#    the system's known-DLL list; an installer usually runs from a Downloads
#    folder where anything may have been dropped. The allowed names are the
#    known DLLs that every supported Windows version (Vista to 11) loads from
#    the system folder only, and comctl32.dll, which the manifest binds side
#    by side. Anything else must be delay-loaded (cmake/QRXCommon.cmake,
#    QRX_DELAYLOAD_DLLS) or bound at first use from the system folder.
#
# 2. names a function that the oldest Windows the programs run on lacks, or
#    one that QRXWindowsApi.txt beside this file does not list. A missing
#    function keeps the program from starting at all, before it can say why.
#    The list holds, for each function the programs import, the oldest
#    Windows release on which Microsoft documents it, and the floor: newer
#    functions are bound at run time with a fallback (src/support/LateBinding.h).
#    Delay-loaded functions are checked too: a missing one ends the program
#    at its first call.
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

# The list: "<library> <function> <version>" per line ("*" for every function
# of a library), and one "floor <version> <name>" line.
set(api_list ${CMAKE_CURRENT_LIST_DIR}/QRXWindowsApi.txt)
file(STRINGS ${api_list} api_lines REGEX "^[^#]")
set(floor)
set(floor_name)
set(release_6.0 "Windows Vista")
set(release_6.1 "Windows 7")
set(release_6.2 "Windows 8")
set(release_6.3 "Windows 8.1")
set(release_10.0 "Windows 10")
foreach(line IN LISTS api_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  if(count LESS 3)
    continue()
  endif()
  list(GET fields 0 dll)
  list(GET fields 1 fn)
  list(GET fields 2 version)
  if(dll STREQUAL "floor")
    set(floor ${fn})
    list(SUBLIST fields 2 -1 name_words)
    list(JOIN name_words " " floor_name)
  else()
    string(TOLOWER "${dll}" dll)
    set("since_${dll}|${fn}" ${version})
  endif()
endforeach()
if(NOT floor)
  message(FATAL_ERROR "${api_list} names no floor")
endif()

# Direct imports ("DLL Name:" then "<vma> <hint> <name>" lines) and delay
# imports, which objdump lists the same way in their own table.
string(REPLACE ";" "\\;" dump "${dump}")
string(REGEX REPLACE "\r?\n" ";" dump_lines "${dump}")
set(refused)
set(too_new)
set(unlisted)
set(dll)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "DLL Name: *([^ \t]+)")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(NOT dll IN_LIST allowed AND NOT dll IN_LIST refused AND NOT line MATCHES "^[ \t]*[Dd]elay")
      set(delay_section FALSE)
    endif()
    continue()
  endif()
  if(line MATCHES "^[ \t]*$" OR line MATCHES "^[^ \t]")
    set(dll)
    continue()
  endif()
  if(NOT dll OR NOT line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@]*)[ \t]*$")
    continue()
  endif()
  set(fn ${CMAKE_MATCH_1})
  if(DEFINED "since_${dll}|${fn}")
    set(since "${since_${dll}|${fn}}")
  elseif(DEFINED "since_${dll}|*")
    set(since "${since_${dll}|*}")
  else()
    list(APPEND unlisted "${dll}!${fn}")
    continue()
  endif()
  if(since VERSION_GREATER floor)
    set(release "${release_${since}}")
    if(NOT release)
      set(release "Windows ${since}")
    endif()
    list(APPEND too_new "${fn} (${dll}, ${release})")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n\r]+" entries "${dump}")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^DLL Name: " "" name "${entry}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST allowed AND NOT name IN_LIST refused)
    list(APPEND refused ${name})
  endif()
endforeach()

set(problems)
if(refused)
  list(JOIN refused ", " names)
  string(APPEND problems
    "${PROGRAM} imports ${names} directly: Windows would look for "
    "them beside the program before it starts. Delay-load them (QRX_DELAYLOAD_DLLS "
    "in cmake/QRXCommon.cmake) or bind them at first use from the system folder.\n")
endif()
if(too_new)
  list(REMOVE_DUPLICATES too_new)
  list(JOIN too_new ", " names)
  string(APPEND problems
    "${PROGRAM} imports ${names}, newer than ${floor_name}, the oldest Windows "
    "the programs run on: such a program does not start there. Bind these functions at "
    "run time with a fallback (src/support/LateBinding.h).\n")
endif()
if(unlisted)
  list(REMOVE_DUPLICATES unlisted)
  list(JOIN unlisted ", " names)
  string(APPEND problems
    "${PROGRAM} imports ${names}, which cmake/QRXWindowsApi.txt does not list: add each "
    "with the oldest Windows release on which Microsoft documents it.\n")
endif()
if(problems)
  if(REMOVE_ON_FAILURE)
    file(REMOVE ${PROGRAM})
  endif()
  message(FATAL_ERROR "${problems}")
endif()
