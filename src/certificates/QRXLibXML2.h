// libxml2 for Canonical XML 1.0: loaded by full path from the program's
// folder, and only when the file's SHA-256 equals the digest fixed at build
// time; when it is missing, downloaded as /win32/dlls/libxml2.zip from the
// download server and unpacked into the program's folder.
#pragma once

#include <string>

namespace qrx {

// The libxml2 entry points the canonicalizer uses (C calling convention).
namespace libxml2 {
struct xmlDoc;
struct xmlXPathContext;
struct xmlOutputBuffer;
// The leading members of libxml2's public node records. An element, a text,
// an attribute and the document itself start with these; a namespace node
// (xmlNs) has its `type` at the same place, which is how libxml2 and its
// callers tell the two apart.
struct xmlNode {
  void* _private;
  int type;
  const unsigned char* name;
  xmlNode* children;
  xmlNode* last;
  xmlNode* parent;
  xmlNode* next;
  xmlNode* prev;
  xmlDoc* doc;
};
struct xmlElementNode : xmlNode {
  void* ns;
  unsigned char* content;
  xmlNode* properties;  // the attributes, linked by `next`
};
struct xmlError {
  int domain;
  int code;
  char* message;
  int level;
  char* file;
  int line;
  char* str1;
  char* str2;
  char* str3;
  int int1;
  int int2;  // the column
};
enum : int { XML_ELEMENT_NODE = 1, XML_ATTRIBUTE_NODE = 2, XML_NAMESPACE_DECL = 18 };
enum : int { XML_PARSE_NONET = 1 << 11, XML_PARSE_COMPACT = 1 << 16, XML_PARSE_HUGE = 1 << 19 };
using xmlC14NIsVisibleCallback = int (*)(void* user, xmlNode* node, xmlNode* parent);
using xmlOutputWriteCallback = int (*)(void* context, const char* buffer, int len);
using xmlOutputCloseCallback = int (*)(void* context);
struct xmlNodeSet {
  int nodeNr;
  int nodeMax;
  xmlNode** nodeTab;
};
struct xmlXPathObject {
  int type;
  xmlNodeSet* nodesetval;
};
enum : int { XML_CHAR_ENCODING_UTF8 = 1, XML_CHAR_ENCODING_8859_1 = 10 };
enum : int { XML_C14N_1_0 = 0 };

struct Functions {
  xmlXPathContext* (*xmlXPathNewContext)(xmlDoc* doc);
  xmlXPathObject* (*xmlXPathEvalExpression)(const unsigned char* expr, xmlXPathContext* ctxt);
  void (*xmlXPathFreeContext)(xmlXPathContext* ctxt);
  xmlDoc* (*xmlReadMemory)(const char* buffer, int size, const char* url, const char* encoding, int options);
  const char* (*xmlGetCharEncodingName)(int enc);
  int (*xmlC14NDocDumpMemory)(xmlDoc* doc, xmlNodeSet* nodes, int mode, unsigned char** inclusivePrefixes,
                              int withComments, unsigned char** out);
  void (*xmlXPathFreeNodeSet)(xmlNodeSet* set);
  void (*xmlFreeDoc)(xmlDoc* doc);
  // Canonical form of one node, addressed by a visibility callback, written
  // to a callback, and the parser's last error.
  int (*xmlC14NExecute)(xmlDoc* doc, xmlC14NIsVisibleCallback visible, void* user, int mode,
                        unsigned char** inclusivePrefixes, int withComments, xmlOutputBuffer* out);
  xmlOutputBuffer* (*xmlOutputBufferCreateIO)(xmlOutputWriteCallback write, xmlOutputCloseCallback close, void* context,
                                              void* encoder);
  int (*xmlOutputBufferClose)(xmlOutputBuffer* out);
  xmlError* (*xmlGetLastError)();
  // Not required: when the library has them, the XPath result object and the
  // canonical text are given back to it as well.
  void (*xmlXPathFreeObject)(xmlXPathObject* obj) = nullptr;
  void (**xmlFree)(void* mem) = nullptr;
};
}  // namespace libxml2

// Where the library is looked for and which file is accepted. The defaults
// are the program's folder and the build setting; tests point them elsewhere.
struct TXmlLibraryEnvironment {
  std::wstring ProgramFolder;  // with trailing '\'
  std::wstring Sha256;         // hex digest of the accepted libxml2.dll
  std::wstring Server;         // download server (the build setting)
  bool Interactive = true;     // false: never download (no window may open)
};
TXmlLibraryEnvironment& XmlLibraryEnvironment();
// Back to the defaults; a library already loaded stays loaded.
void ResetXmlLibraryEnvironment();

// True when libxml2 is loaded and bound, installing it (with the user asked
// whether to retry after a failure) when it is missing. Raises when a bound
// function is missing from the library or when deleting an old copy or
// unpacking the download fails.
bool LoadLibXML2();
// The bound functions (LoadLibXML2 must have answered true).
const libxml2::Functions& LibXML2();
// Full path of the loaded library, or empty.
std::wstring LoadedLibXML2Path();
// Frees the library, so that the next LoadLibXML2 starts again from the
// program's folder (for tests of the loader).
void UnloadLibXML2();

// Downloads and unpacks the library into the program's folder. False when the
// download failed or was not retried; raises with the system's message when
// old copies cannot be deleted or the archive cannot be unpacked, or when the
// unpacked library is not the one fixed at build time (nothing is then left
// in the program's folder).
bool InstallLibXML2();

// Address of the archive on the download server.
inline constexpr const wchar_t* kLibXML2UrlPath = L"/win32/dlls/libxml2.zip";

}  // namespace qrx
