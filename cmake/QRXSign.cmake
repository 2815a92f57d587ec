# Authenticode signing of the shipped programs. Whether anything is signed is
# decided when the build runs, by its environment (scripts/sign.sh):
# QRX_SIGN_PFX, QRX_SIGN_PASSWORD and optionally QRX_SIGN_TIMESTAMP. Without a
# certificate the step does nothing. The certificate never enters the
# repository or the CMake cache.
set(QRX_SIGN_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/sign.sh CACHE INTERNAL "")

# qrx_sign_after_build(<target>): signs the program in place after each link,
# before anything else of the build reads it (the uninstaller is signed before
# the installer embeds it). Call it from the folder that declares <target>.
function(qrx_sign_after_build target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${QRX_SIGN_SCRIPT} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# Every build of the installer program is signed after it is linked.
set_property(GLOBAL APPEND PROPERTY QRX_INSTALLER_SETUP qrx_sign_after_build)
