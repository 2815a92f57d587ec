# Certificate store, certificate fields, hashing and signing, and the
# certificate selection dialog.
qrx_add_library(qrx_certificates
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CryptoBinding.cpp ${CMAKE_CURRENT_LIST_DIR}/QRXBrasil.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AltNames.cpp ${CMAKE_CURRENT_LIST_DIR}/QRXCertificados.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QRXCertificadosSel.cpp
  DEPENDS qrx_internet qrx_dialogs qrx_ui qrx_support)
