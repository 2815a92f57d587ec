/*
 * Test helpers built on the program's file, string and environment functions: build-machine paths
 * are mapped to Wine's Z: drive, corpus.txt is read into documents plus three re-encoded copies of
 * the first one, and XmlLibraryFolder points the XML and archive environments at a sandbox while
 * it lives. Its constructor unloads libxml2 before redirecting the folders, and its destructor
 * unloads it again before resetting them.
 */
#include "XmlTestUtil.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "archive/QRXZip.h"
#include "certificates/QRXLibXML2.h"
#include "support/Strings.h"

namespace qrx::test {

std::wstring FromUnixPath(const std::string& unixPath) {
  // For example, "/src/corpus" becomes "Z:\src\corpus".
  return L"Z:" + ReplaceAll(Utf8ToWide(unixPath), L"/", L"\\");
}

std::string ReadAll(const std::wstring& path) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAll(const std::wstring& path, const std::string& bytes) { WriteFileBytes(path, bytes.data(), bytes.size()); }

std::wstring BuiltLibXML2() { return FromUnixPath(QRX_TEST_LIBXML2_DLL); }
std::wstring BuiltLibXML2Zip() { return FromUnixPath(QRX_TEST_LIBXML2_ZIP); }

std::vector<CorpusDocument> Corpus() {
  const std::wstring folder = FromUnixPath(QRX_TEST_CORPUS_DIR) + L"\\";
  std::vector<CorpusDocument> docs;
  std::string list = ReadAll(folder + L"corpus.txt");
  size_t at = 0;
  // Each line of corpus.txt reads "file.xml Element"; empty lines and lines starting with # are
  // skipped.
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    std::wstring file = Utf8ToWide(line.substr(0, blank));
    // The name drops the last four characters of the file name, the .xml extension.
    docs.push_back({file.substr(0, file.size() - 4), ReadAll(folder + file), Utf8ToWide(line.substr(blank + 1))});
  }
  if (docs.empty()) return docs;

  // The first document in other encodings, its declaration saying so.
  const std::wstring text = Utf8ToWide(docs[0].Bytes);
  auto declared = [&](const wchar_t* encoding) {
    return ReplaceAll(text, L"encoding=\"UTF-8\"", std::wstring(L"encoding=\"") + encoding + L"\"");
  };
  docs.push_back({L"nfe-utf8-bom", "\xEF\xBB\xBF" + docs[0].Bytes, docs[0].Element});
  std::string utf16 = "\xFF\xFE";
  // UTF-16 little-endian after its FF FE mark: each code unit is written low byte first, then high
  // byte.
  for (wchar_t c : declared(L"UTF-16")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  docs.push_back({L"nfe-utf16", utf16, docs[0].Element});
  std::string cp1252;
  for (wchar_t c : ReplaceAll(declared(L"windows-1252"), L"Venda de", L"Venda \u2013 \u20ac de"))
    cp1252 += c == 0x2013 ? '\x96' : c == 0x20AC ? '\x80' : static_cast<char>(c);
  docs.push_back({L"nfe-windows-1252", cp1252, docs[0].Element});
  return docs;
}

XmlLibraryFolder::XmlLibraryFolder(bool withLibXML2) : box_(L"qrx_xml_") {
  // Unloaded first, so the library is next loaded from this folder and not from one set earlier.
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
  // The reset also clears Server, so it is saved before the reset and put back after it.
  ResetXmlLibraryEnvironment();
  XmlLibraryEnvironment().Server = server;
  ResetArchiveEnvironment();
}

}  // namespace qrx::test
