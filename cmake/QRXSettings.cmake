# Build settings: everything the product leaves to whoever builds it.
# Each is a cache variable (override with -D on the cmake line) and lands in
# the generated header QRXSettings.h as a wide string or number.

set(QRX_CACHE_DIR "${CMAKE_SOURCE_DIR}/.cache" CACHE PATH "Where third-party builds (7z.dll, libxml2) are kept between build trees")

set(QRX_APP_TITLE      "Instalador Quarix"            CACHE STRING "Application title")
set(QRX_MAKER_COMPANY  "Quarix Sistemas Ltda."        CACHE STRING "Maker's company name")
set(QRX_MAKER_URL      "https://www.quarix.com.br"    CACHE STRING "Maker's web address")
set(QRX_MAKER_CONTACT  "suporte@quarix.com.br"        CACHE STRING "Maker's contact")

# The maker's product table: exactly 15 rows "CODE|Description". The code (2 to 4
# characters) names the product's key under Software\Quarix\; the description is
# the product's full name, equal to Nome in the Instalação section of its Install.ini.
set(QRX_PRODUCTS
  "QGC|Quarix Gestão Comercial"
  "QFIN|Quarix Financeiro"
  "QEST|Quarix Estoque"
  "QFP|Quarix Folha de Pagamento"
  "QCTB|Quarix Contabilidade"
  "QEF|Quarix Escrita Fiscal"
  "QNFE|Quarix Nota Fiscal Eletrônica"
  "QPDV|Quarix Ponto de Venda"
  "QOS|Quarix Ordem de Serviço"
  "QCRM|Quarix Relacionamento com Clientes"
  "QPAT|Quarix Patrimônio"
  "QCMP|Quarix Compras"
  "QPRD|Quarix Produção"
  "QDEM|Quarix Demonstração"
  "QAGD|Quarix Agenda"
  CACHE STRING "Product table: 15 rows CODE|Description")
list(LENGTH QRX_PRODUCTS _qrx_product_count)
if(NOT _qrx_product_count EQUAL 15)
  message(FATAL_ERROR "QRX_PRODUCTS must have exactly 15 rows, has ${_qrx_product_count}")
endif()
set(QRX_PRODUCT_ROWS "")
foreach(_row IN LISTS QRX_PRODUCTS)
  if(NOT _row MATCHES "^([^|]+)\\|(.+)$")
    message(FATAL_ERROR "QRX_PRODUCTS row \"${_row}\" is not CODE|Description")
  endif()
  set(_code "${CMAKE_MATCH_1}")
  set(_desc "${CMAKE_MATCH_2}")
  string(LENGTH "${_code}" _len)
  if(_len LESS 2 OR _len GREATER 4 OR NOT _code MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "QRX_PRODUCTS code \"${_code}\" must be 2 to 4 letters or digits")
  endif()
  string(REPLACE "\\" "\\\\" _desc "${_desc}")
  string(REPLACE "\"" "\\\"" _desc "${_desc}")
  string(APPEND QRX_PRODUCT_ROWS "    {L\"${_code}\", L\"${_desc}\"},\n")
endforeach()

# The maker's download server (scheme, host and optional port, no trailing "/"):
# the only place the installer downloads support libraries from.
set(QRX_DOWNLOAD_SERVER "https://download.quarix.com.br" CACHE STRING "Download server address")
if(NOT QRX_DOWNLOAD_SERVER MATCHES "^https?://[^/]+$")
  message(FATAL_ERROR "QRX_DOWNLOAD_SERVER must be http(s)://host[:port] without a path")
endif()

# Archive handling: the zip package's password (zip's traditional encryption;
# QRXPack encrypts Data.zip with it and the installer opens it with it) and
# the 7-Zip module the programs carry. The module's version text and SHA-256
# are taken from the built file: a 7z.dll on disk is used only when both match.
set(QRX_PACKAGE_PASSWORD "Qx#26p" CACHE STRING "Password of the embedded package Data.zip (six characters by default)")
include(${CMAKE_SOURCE_DIR}/third_party/7zip/SevenZip.cmake)
# The XML library the own canonicalizer's alternative runs on: a libxml2.dll is
# used only when its SHA-256 equals the one built here.
include(${CMAKE_SOURCE_DIR}/third_party/libxml2/LibXML2.cmake)

configure_file(${CMAKE_SOURCE_DIR}/cmake/QRXSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/QRXSettings.h @ONLY)
