# qrx_embed_uninstaller(<target>)
# Compresses QRXUninstall.exe with zlib at build time and links the stream
# into <target> as its resource QRXUNINSTALL (RCDATA, language 1033), which
# ProvideUninstaller/ExtractUninstaller (qrx_uninstall_provision) read.
# Include this file and call the function from the folder that defines <target>.
include_guard(GLOBAL)
find_program(QRX_PYTHON3 NAMES python3 REQUIRED)
set(QRX_EMBED_ZLIB_SCRIPT ${CMAKE_SOURCE_DIR}/tools/qrx_embed_zlib.py)

function(qrx_embed_uninstaller target)
  # (The script's path is taken here: the function may run from another folder's scope.)
  set(QRX_EMBED_ZLIB_SCRIPT ${CMAKE_SOURCE_DIR}/tools/qrx_embed_zlib.py)
  set(out_bin ${CMAKE_CURRENT_BINARY_DIR}/${target}_QRXUninstall.z)
  set(out_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_QRXUninstall.rc)
  add_custom_command(
    OUTPUT ${out_bin} ${out_rc}
    COMMAND ${QRX_PYTHON3} ${QRX_EMBED_ZLIB_SCRIPT} $<TARGET_FILE:QRXUninstall> ${out_bin} ${out_rc}
            QRXUNINSTALL 1033
    DEPENDS QRXUninstall ${QRX_EMBED_ZLIB_SCRIPT}
    COMMENT "Compressing QRXUninstall.exe into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_rc})
  set_source_files_properties(${out_rc} PROPERTIES OBJECT_DEPENDS ${out_bin})
endfunction()
