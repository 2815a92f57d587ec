# The 7-Zip archive module (7z.dll) of this build's architecture: built once
# per cache folder by build-7zip.sh, described by its file version and SHA-256
# (both become build settings), and embedded in programs as RCDATA "7ZIP",
# language 1046 (Portuguese, Brazil).
#
#   qrx_embed_7zip(<target>)   adds the resource script that carries 7z.dll
#
# Variables for others: QRX_7ZIP_DLL (path of the module), QRX_7ZIP_VERSION,
# QRX_7ZIP_SHA256, QRX_7ZIP_CONSOLE (7-Zip's console program, built on demand
# by "build-7zip.sh <cache> <arch> console" for the benchmark),
# QRX_7ZIP_RC (the resource script).

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QRX_7ZIP_ARCH x64)
else()
  set(QRX_7ZIP_ARCH x86)
endif()

set(_qrx_7zip_script ${CMAKE_CURRENT_LIST_DIR}/build-7zip.sh)
set(_qrx_7zip_out ${QRX_CACHE_DIR}/7zip/${QRX_7ZIP_ARCH})
if(NOT EXISTS ${_qrx_7zip_out}/7z.dll OR NOT EXISTS ${_qrx_7zip_out}/7z.version)
  message(STATUS "Building 7-Zip (${QRX_7ZIP_ARCH}) into ${_qrx_7zip_out}; this takes a few minutes once")
  execute_process(COMMAND bash ${_qrx_7zip_script} ${QRX_CACHE_DIR} ${QRX_7ZIP_ARCH} dll
                  RESULT_VARIABLE _qrx_7zip_rc)
  if(NOT _qrx_7zip_rc EQUAL 0)
    message(FATAL_ERROR "Building 7-Zip failed (see ${QRX_CACHE_DIR}/7zip/obj-${QRX_7ZIP_ARCH}/*.log)")
  endif()
endif()

set(QRX_7ZIP_DLL ${_qrx_7zip_out}/7z.dll)
set(QRX_7ZIP_CONSOLE ${_qrx_7zip_out}/7z.exe)
file(SHA256 ${QRX_7ZIP_DLL} QRX_7ZIP_SHA256)
string(TOUPPER "${QRX_7ZIP_SHA256}" QRX_7ZIP_SHA256)
file(READ ${_qrx_7zip_out}/7z.version QRX_7ZIP_VERSION)
string(STRIP "${QRX_7ZIP_VERSION}" QRX_7ZIP_VERSION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QRX_7ZIP_DLL} ${_qrx_7zip_out}/7z.version)
message(STATUS "7z.dll ${QRX_7ZIP_VERSION} sha256 ${QRX_7ZIP_SHA256}")

set(QRX_7ZIP_RC ${CMAKE_BINARY_DIR}/generated/7zip.rc)
file(WRITE ${QRX_7ZIP_RC}.tmp
  "// Generated: the 7-Zip archive module carried by the program.\n"
  "LANGUAGE 0x16, 0x01\n"
  "\"7ZIP\" RCDATA \"${QRX_7ZIP_DLL}\"\n")
file(COPY_FILE ${QRX_7ZIP_RC}.tmp ${QRX_7ZIP_RC} ONLY_IF_DIFFERENT)

# Adds 7z.dll to the program as RCDATA "7ZIP" (language 1046).
function(qrx_embed_7zip target)
  target_sources(${target} PRIVATE ${QRX_7ZIP_RC})
  set_source_files_properties(${QRX_7ZIP_RC} TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS ${QRX_7ZIP_DLL})
endfunction()
