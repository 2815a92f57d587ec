# Compiler settings, the Windows libraries and helpers to declare libraries,
# programs and tests in the same way everywhere.

set(QRX_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter
    -Wno-missing-field-initializers -Wno-cast-function-type)

add_library(qrx_options INTERFACE)
target_compile_options(qrx_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${QRX_WARNINGS} -finput-charset=UTF-8 -fexec-charset=UTF-8>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Werror>)
target_compile_definitions(qrx_options INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 _WIN32_IE=0x0A00 NTDDI_VERSION=0x0A000000)
target_include_directories(qrx_options INTERFACE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_options(qrx_options INTERFACE -static -static-libgcc -static-libstdc++)
# Libraries outside the system's known-DLL list would be looked up beside the
# program when Windows loads its imports, before any code of ours runs: a
# winhttp.dll dropped next to the installer in a Downloads folder would load
# into the elevated copy. Those are delay-loaded instead, so they load at first
# use, after the program has restricted the library search to the system folder.
# Each delay library covers every export of the toolchain's import library, so
# code may call any function of these DLLs; their import libraries are not
# linked. bcrypt comes before ncrypt: the toolchain's ncrypt import library
# also names the BCrypt functions, which belong to bcrypt.dll.
set(QRX_DELAYLOAD_DLLS version mpr msimg32 winhttp wininet crypt32 bcrypt ncrypt)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QRX_DLLTOOL_FLAGS -k)
else()
  set(QRX_DLLTOOL_FLAGS)
endif()
set(QRX_DELAY_LIBS)
foreach(dll IN LISTS QRX_DELAYLOAD_DLLS)
  find_library(QRX_IMPLIB_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
  execute_process(COMMAND ${QRX_TRIPLE}-nm ${QRX_IMPLIB_${dll}}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  # "I __imp_Name" (x86_64) or "I __imp__Name@8" (i686): one line per export.
  string(REGEX MATCHALL "I __imp_[^\n]+" imports "${symbols}")
  set(def_text "LIBRARY ${dll}.dll\nEXPORTS\n")
  foreach(entry IN LISTS imports)
    string(REGEX REPLACE "^I __imp_" "" name "${entry}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(REGEX REPLACE "^_" "" name "${name}")
    endif()
    string(APPEND def_text "${name}\n")
  endforeach()
  set(def ${CMAKE_BINARY_DIR}/delayload/${dll}.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "${def_text}" @ONLY)
  set(lib ${CMAKE_BINARY_DIR}/delayload/lib${dll}_delay.a)
  add_custom_command(OUTPUT ${lib}
    COMMAND ${QRX_TRIPLE}-dlltool ${QRX_DLLTOOL_FLAGS} --input-def ${def} --output-delaylib ${lib}
    DEPENDS ${def} VERBATIM)
  list(APPEND QRX_DELAY_LIBS ${lib})
endforeach()
add_custom_target(qrx_delaylibs DEPENDS ${QRX_DELAY_LIBS})
add_dependencies(qrx_options qrx_delaylibs)

target_link_libraries(qrx_options INTERFACE
  comctl32 comdlg32 shell32 shlwapi ole32 oleaut32 uuid advapi32 user32 gdi32
  rpcrt4 ${QRX_DELAY_LIBS} psapi userenv
  secur32 uxtheme ws2_32 netapi32 wintrust imagehlp)

# qrx_check_imports(target): after each link, fails the build when the program
# imports a library that Windows would look for beside it, or a function that
# the oldest supported Windows lacks (see qrx_check_imports.py and
# QRXWindowsApi.txt); the program file is removed so the next build links and
# checks it again.
find_program(QRX_PYTHON3 NAMES python3 REQUIRED)
function(qrx_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QRX_PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/qrx_check_imports.py --remove-on-failure
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

set(QRX_MANIFEST ${CMAKE_SOURCE_DIR}/res/app.manifest)

# The programs' pictures (icon, maker's logo, calculator glyph) are drawn by a
# script into the build tree; every program's resource script includes them.
set(QRX_ART_DIR ${CMAKE_BINARY_DIR}/art)
execute_process(COMMAND ${QRX_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/qrx_make_art.py ${QRX_ART_DIR}
                RESULT_VARIABLE _qrx_art_result)
if(NOT _qrx_art_result EQUAL 0)
  message(FATAL_ERROR "tools/qrx_make_art.py failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/qrx_make_art.py)
set(QRX_ART_RC ${QRX_ART_DIR}/art.rc)

# qrx_add_library(name SOURCES ... [DEPENDS libs...])
function(qrx_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC qrx_options ${A_DEPENDS})
endfunction()

# Writes a resource script with the manifest and a version resource.
function(qrx_version_rc out name version description)
  string(REPLACE "." "," version_commas "${version}")
  set(QRX_RC_NAME "${name}")
  set(QRX_RC_VERSION "${version}")
  set(QRX_RC_VERSION_COMMAS "${version_commas}")
  set(QRX_RC_DESCRIPTION "${description}")
  set(QRX_RC_MANIFEST "${QRX_MANIFEST}")
  set(QRX_RC_ART "${QRX_ART_RC}")
  configure_file(${CMAKE_SOURCE_DIR}/res/version.rc.in ${out} @ONLY)
endfunction()

# qrx_add_program(name VERSION a.b.c.d DESCRIPTION "..." [CONSOLE] SOURCES ... [RC extra.rc...] [DEPENDS ...])
function(qrx_add_program name)
  cmake_parse_arguments(A "CONSOLE;NO_UNICODE_ENTRY" "VERSION;DESCRIPTION" "SOURCES;RC;DEPENDS" ${ARGN})
  if(NOT A_VERSION)
    set(A_VERSION "${PROJECT_VERSION}.0")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  qrx_version_rc(${rc} ${name} ${A_VERSION} "${A_DESCRIPTION}")
  add_executable(${name} ${A_SOURCES} ${rc} ${A_RC})
  if(NOT A_CONSOLE)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  if(NOT A_NO_UNICODE_ENTRY)
    target_link_options(${name} PRIVATE -municode)
  endif()
  target_link_libraries(${name} PRIVATE qrx_options ${A_DEPENDS})
  qrx_check_imports(${name})
endfunction()

# qrx_add_test(name SOURCES ... [DEPENDS ...] [NO_MAIN] [HEADLESS])
# One CTest entry per test program; the program runs under Wine through the
# cross-compiling emulator, inside the display and prefix that build.sh set up.
function(qrx_add_test name)
  cmake_parse_arguments(A "NO_MAIN;HEADLESS" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT QRX_BUILD_TESTS)
    return()
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  qrx_version_rc(${rc} ${name} "${PROJECT_VERSION}.0" "Quarix test program")
  add_executable(${name} ${A_SOURCES} ${rc})
  target_link_libraries(${name} PRIVATE qrx_options ${A_DEPENDS} gmock)
  if(NOT A_NO_MAIN)
    target_link_libraries(${name} PRIVATE qrx_testmain)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # A program that skipped tests and failed none ends with 77 (test_main.cpp),
    # which CTest reports as skipped, not passed.
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
    # Test programs with windows share one display: a window that another
    # program activates takes the keyboard focus away from the one under
    # test. They take turns; only programs without windows (HEADLESS) run
    # beside them.
    if(NOT A_HEADLESS)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK qrx_desktop)
    endif()
  endif()
endfunction()
