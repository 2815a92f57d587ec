# XML canonicalization (the own canonicalizer and libxml2, with its
# loader and installer), the certificate configuration and its dialog, and the
# enveloped XML signature.
qrx_add_library(qrx_xmlcanon
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QRXLibXML2.cpp ${CMAKE_CURRENT_LIST_DIR}/QRXCanon.cpp ${CMAKE_CURRENT_LIST_DIR}/QRXXmlScan.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QRXXmlText.cpp
  DEPENDS qrx_archive qrx_internet qrx_dialogs qrx_ui qrx_support)

if(TARGET qrx_certificates)
  qrx_add_library(qrx_xmlsign
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/QRXCertConfig.cpp ${CMAKE_CURRENT_LIST_DIR}/QRXAssinaXML.cpp
            ${CMAKE_CURRENT_LIST_DIR}/QRXVerificaXML.cpp
    DEPENDS qrx_xmlcanon qrx_certificates qrx_controls qrx_dialogs qrx_ui qrx_support)
endif()
