// Test certificates in the current user's store "My" of the test prefix.
//
// How another test program uses them:
//   CMake:  qrx_add_test(test_x SOURCES ... DEPENDS qrx_testcerts ...)
//           set_tests_properties(test_x PROPERTIES FIXTURES_REQUIRED qrx_test_certs
//                                RESOURCE_LOCK "qrx_desktop;qrx_cert_store")
//           (the fixture qrx_test_certs runs make-test-certs.sh, which makes the
//           certificates with openssl before the test starts; the lock makes the
//           programs that touch the store take turns)
//   C++:    #include "TestCertStore.h"
//           qrx::test::TestCertStore store;        // imports every test certificate
//           PCCERT_CONTEXT c = store.Context(L"cnpj");
//           std::wstring serial = qrx::test::TestCertSerial(L"cnpj");
//           // the store is emptied of them again when `store` goes out of scope
//
// The certificates (see make-test-certs.sh for their holders and dates): cnpj,
// cpf, cnpjdv (wrong CNPJ check digit), semalt (no alternative names, and
// imported WITHOUT its private key, so it has no key-provider information),
// expirado and renovado (same holder, expired / valid), vence10 (expires in 10
// days). sanruim (an alternative-name extension that cannot be read) is made
// too but imported only when asked for by name: it stops every search of the
// store. Each private key lives in a container of its own ("qrx-test-" + name)
// of the provider "Microsoft Enhanced RSA and AES Cryptographic Provider"
// (PROV_RSA_AES), imported as an exchange key (AT_KEYEXCHANGE); the key-provider
// property is set on the certificate before it is added to the store.
//
// Files of the fixture folder for signature checks: data.bin, data.sha1.b64,
// data.sha256.b64 and NAME.sha1.b64 / NAME.sha256.b64, openssl's own
// signatures of data.bin (TestCertFile reads any of them).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace qrx::test {

// The fixture folder as a Windows path ending with '\'.
std::wstring TestCertsFolder();
// The bytes of a file of the fixture folder (empty when it cannot be read).
std::string TestCertFile(const std::wstring& fileName);
// The serial number of a test certificate as openssl prints it.
std::wstring TestCertSerial(const std::wstring& name);
// The name of every test certificate that is imported by default.
std::vector<std::wstring> AllTestCerts();
// The key container of a test certificate.
std::wstring TestCertContainer(const std::wstring& name);

class TestCertStore {
 public:
  // Removes what an earlier run may have left, then imports the certificates.
  explicit TestCertStore(const std::vector<std::wstring>& names = AllTestCerts());
  ~TestCertStore();
  TestCertStore(const TestCertStore&) = delete;
  TestCertStore& operator=(const TestCertStore&) = delete;

  // Whether every import succeeded; error() says what failed.
  bool ok() const { return error_.empty(); }
  const std::wstring& error() const { return error_; }
  // A context of the imported certificate (owned by this object), or nullptr.
  PCCERT_CONTEXT Context(const std::wstring& name) const;

  // Removes every certificate of the test authority from "My", with its key container.
  static void RemoveAll();

 private:
  std::vector<std::pair<std::wstring, PCCERT_CONTEXT>> imported_;
  std::wstring error_;
};

}  // namespace qrx::test
