// The command line between the launcher and its elevated copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qrx {

// Splits a whole command line (program name first) the way the installer
// reads its own arguments:
//  - blanks and control characters (codes 1 to 32) between arguments are
//    skipped, and so is any pair of adjacent double quotes found there;
//  - an argument runs to the next character of code 32 or below outside
//    quotes; a double quote switches quoting on and off and is dropped;
//  - a backslash is an ordinary character (so "C:\x\" ends at its quote).
// Element 0 is the program name.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

// The arguments after the program name.
std::vector<std::wstring> CommandLineArguments(std::wstring_view commandLine);

// Parameter text for the elevated copy: "<tempFolder>" "<previousFolder>",
// with no escaping (tempFolder ends with '\').
std::wstring ElevatedParameters(const std::wstring& tempFolder, const std::wstring& previousFolder);

}  // namespace qrx
