# The maker's kit: build/<arch>/kit/ holds what someone needs to make an
# installer for their own product, laid out as they use it:
#
#   kit/QRXPack.exe                    the package builder, of the build's architecture
#   kit/QRXInstaller.exe               the installer QRXPack copies by default
#   kit/server/win32/dlls/7z.dll       files for the maker's download server,
#   kit/server/win32/dlls/libxml2.zip  at the paths the installer asks for
#
# libxml2.zip joins the kit when the build provides it: a target
# qrx_libxml2_zip, or the file named by QRX_LIBXML2_ZIP.
set(QRX_KIT_DIR ${CMAKE_BINARY_DIR}/kit CACHE INTERNAL "")

function(qrx_declare_kit)
  if(NOT TARGET QRXInstaller)
    return()
  endif()
  set(server ${QRX_KIT_DIR}/server/win32/dlls)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${server}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QRXInstaller> ${QRX_KIT_DIR}/QRXInstaller.exe
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:QRXPack> ${QRX_KIT_DIR}/QRXPack.exe
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QRX_7ZIP_DLL} ${server}/7z.dll)
  set(depends QRXInstaller QRXPack)
  # The slot for libxml2.zip.
  if(TARGET qrx_libxml2_zip)
    get_target_property(libxml2_zip qrx_libxml2_zip QRX_FILE)
    list(APPEND depends qrx_libxml2_zip)
  elseif(QRX_LIBXML2_ZIP AND EXISTS "${QRX_LIBXML2_ZIP}")
    set(libxml2_zip ${QRX_LIBXML2_ZIP})
  endif()
  if(libxml2_zip)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${libxml2_zip} ${server}/libxml2.zip)
  endif()
  add_custom_target(qrx_kit ALL ${commands}
    DEPENDS ${depends}
    COMMENT "Kit for makers in ${QRX_KIT_DIR}"
    VERBATIM)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qrx_declare_kit)
