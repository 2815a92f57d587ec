# libxml2.dll of this build's architecture: built once per cache folder by
# build-libxml2.sh and described by its SHA-256 (a build setting: a libxml2.dll
# in the program's folder is loaded only when its digest matches). The archive
# the download server offers at /win32/dlls/libxml2.zip is copied into the
# build tree at a fixed place for packaging:
#
#   <build dir>/third_party/libxml2/libxml2.zip
#   <build dir>/third_party/libxml2/libxml2.dll
#
# Variables for others: QRX_LIBXML2_DLL, QRX_LIBXML2_ZIP (the copies in the
# build tree), QRX_LIBXML2_SHA256 (upper-case hex).

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qrx_libxml2_arch x64)
else()
  set(_qrx_libxml2_arch x86)
endif()

set(_qrx_libxml2_out ${QRX_CACHE_DIR}/libxml2/${_qrx_libxml2_arch})
if(NOT EXISTS ${_qrx_libxml2_out}/libxml2.dll OR NOT EXISTS ${_qrx_libxml2_out}/libxml2.zip)
  message(STATUS "Building libxml2 (${_qrx_libxml2_arch}) into ${_qrx_libxml2_out}; this takes a minute once")
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build-libxml2.sh ${QRX_CACHE_DIR} ${_qrx_libxml2_arch}
                  RESULT_VARIABLE _qrx_libxml2_rc)
  if(NOT _qrx_libxml2_rc EQUAL 0)
    message(FATAL_ERROR "Building libxml2 failed (see ${QRX_CACHE_DIR}/libxml2/obj-${_qrx_libxml2_arch}/build.log)")
  endif()
endif()

set(_qrx_libxml2_dest ${CMAKE_BINARY_DIR}/third_party/libxml2)
file(MAKE_DIRECTORY ${_qrx_libxml2_dest})
file(COPY_FILE ${_qrx_libxml2_out}/libxml2.dll ${_qrx_libxml2_dest}/libxml2.dll ONLY_IF_DIFFERENT)
file(COPY_FILE ${_qrx_libxml2_out}/libxml2.zip ${_qrx_libxml2_dest}/libxml2.zip ONLY_IF_DIFFERENT)
set(QRX_LIBXML2_DLL ${_qrx_libxml2_dest}/libxml2.dll)
set(QRX_LIBXML2_ZIP ${_qrx_libxml2_dest}/libxml2.zip)
file(SHA256 ${QRX_LIBXML2_DLL} QRX_LIBXML2_SHA256)
string(TOUPPER "${QRX_LIBXML2_SHA256}" QRX_LIBXML2_SHA256)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_qrx_libxml2_out}/libxml2.dll ${_qrx_libxml2_out}/libxml2.zip)
message(STATUS "libxml2.dll sha256 ${QRX_LIBXML2_SHA256}")
