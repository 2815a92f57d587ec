# Build settings: everything the product leaves to whoever builds it.
# Each is a cache variable (override with -D on the cmake line) and lands in
# the generated header QRXSettings.h as a wide string or number.

set(QRX_CACHE_DIR "${CMAKE_SOURCE_DIR}/.cache" CACHE PATH "Where third-party builds (7z.dll, libxml2) are kept between build trees")

set(QRX_APP_TITLE      "Instalador Quarix"            CACHE STRING "Application title")
set(QRX_MAKER_COMPANY  "Quarix Sistemas Ltda."        CACHE STRING "Maker's company name")
set(QRX_MAKER_URL      "https://www.quarix.com.br"    CACHE STRING "Maker's web address")
set(QRX_MAKER_CONTACT  "suporte@quarix.com.br"        CACHE STRING "Maker's contact")

# Archive handling: the zip package's password (zip's traditional encryption;
# QRXPack encrypts Data.zip with it and the installer opens it with it) and
# the 7-Zip module the programs carry. The module's version text and SHA-256
# are taken from the built file: a 7z.dll on disk is used only when both match.
set(QRX_DOWNLOAD_SERVER "https://download.quarix.com.br" CACHE STRING "Maker's download server (scheme and host, no trailing slash)")
set(QRX_PACKAGE_PASSWORD "Qx#26p" CACHE STRING "Password of the embedded package Data.zip (six characters by default)")
include(${CMAKE_SOURCE_DIR}/third_party/7zip/SevenZip.cmake)

configure_file(${CMAKE_SOURCE_DIR}/cmake/QRXSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/QRXSettings.h @ONLY)
