# Build settings: everything the product leaves to whoever builds it.
# Each is a cache variable (override with -D on the cmake line) and lands in
# the generated header QRXSettings.h as a wide string or number.

set(QRX_CACHE_DIR "${CMAKE_SOURCE_DIR}/.cache" CACHE PATH "Where third-party builds (7z.dll, libxml2) are kept between build trees")

set(QRX_APP_TITLE      "Instalador Quarix"            CACHE STRING "Application title")
set(QRX_MAKER_COMPANY  "Quarix Sistemas Ltda."        CACHE STRING "Maker's company name")
set(QRX_MAKER_URL      "https://www.quarix.com.br"    CACHE STRING "Maker's web address")
set(QRX_MAKER_CONTACT  "suporte@quarix.com.br"        CACHE STRING "Maker's contact")

configure_file(${CMAKE_SOURCE_DIR}/cmake/QRXSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/QRXSettings.h @ONLY)
