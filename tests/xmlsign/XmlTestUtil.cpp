#include "XmlTestUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "archive/QRXZip.h"
#include "certificates/QRXLibXML2.h"
#include "support/Strings.h"

namespace qrx::test {

std::wstring FromUnixPath(const std::string& unixPath) {
  return L"Z:" + ReplaceAll(Utf8ToWide(unixPath), L"/", L"\\");
}

std::string ReadAll(const std::wstring& path) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAll(const std::wstring& path, const std::string& bytes) { WriteFileBytes(path, bytes.data(), bytes.size()); }

std::wstring BuiltLibXML2() { return FromUnixPath(QRX_TEST_LIBXML2_DLL); }
std::wstring BuiltLibXML2Zip() { return FromUnixPath(QRX_TEST_LIBXML2_ZIP); }

XmlLibraryFolder::XmlLibraryFolder(bool withLibXML2) : box_(L"qrx_xml_") {
  UnloadLibXML2();
  XmlLibraryEnvironment().ProgramFolder = box_.path();
  ArchiveEnvironment().ProgramFolder = box_.path();
  ArchiveEnvironment().SystemFolder = box_.path();
  std::vector<std::uint8_t> sevenZip = EmbeddedArchiveLibrary();
  WriteFileBytes(box_.path() + L"7z.dll", sevenZip.data(), sevenZip.size());
  if (withLibXML2) CopyFileW(BuiltLibXML2().c_str(), (box_.path() + L"libxml2.dll").c_str(), FALSE);
}

XmlLibraryFolder::~XmlLibraryFolder() {
  UnloadLibXML2();
  // The download server belongs to the test that set it (a fixture points it
  // at the loopback server for all its folders), not to this folder.
  std::wstring server = XmlLibraryEnvironment().Server;
  ResetXmlLibraryEnvironment();
  XmlLibraryEnvironment().Server = server;
  ResetArchiveEnvironment();
}

}  // namespace qrx::test
