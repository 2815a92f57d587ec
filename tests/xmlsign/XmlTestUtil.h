// Helpers of the XML tests: the built libxml2 in a private program folder,
// 7z.dll for unpacking downloads, and reading and writing files.
#pragma once

#include <string>
#include <vector>

#include "Sandbox.h"
#include "support/Exceptions.h"

namespace qrx::test {

// A Unix path of the build machine as Wine sees it (drive Z:).
std::wstring FromUnixPath(const std::string& unixPath);
std::string ReadAll(const std::wstring& path);
void WriteAll(const std::wstring& path, const std::string& bytes);

// The libxml2.dll and libxml2.zip this build made.
std::wstring BuiltLibXML2();
std::wstring BuiltLibXML2Zip();

// A private program folder for the libxml2 loader and the archive library:
// 7z.dll (the embedded module) is written there, and the loader and the
// provisioning look there. With withLibXML2 the built libxml2.dll is put
// there too. Everything is put back and the library unloaded at the end.
// Runs fn and gives the message of the Exception it raised ("" when none).
template <typename Fn>
std::wstring MessageOf(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// The documents of tests/xmlsign/corpus (see corpus.txt), and the first one
// again as UTF-8 with a byte order mark, as Windows-1252 and as UTF-16.
struct CorpusDocument {
  std::wstring Name;   // file name without .xml
  std::string Bytes;   // as stored
  std::wstring Element;
};
std::vector<CorpusDocument> Corpus();

class XmlLibraryFolder {
 public:
  explicit XmlLibraryFolder(bool withLibXML2);
  ~XmlLibraryFolder();
  const std::wstring& Path() const { return box_.path(); }

 private:
  Sandbox box_;
};

}  // namespace qrx::test
