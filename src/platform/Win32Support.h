#pragma once
// What the Windows twins of platform/ and net/ share: UTF-8 (the program's text
// everywhere) to and from UTF-16 (what the wide calls take), and system error codes
// as the errno values the layers above compare. Any thread may call them.

#include <string>

namespace velto {

// "" for text that is not valid UTF-8, so that a malformed name opens nothing.
std::wstring Utf8ToWide(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
// The errno value for a system error code (GetLastError); EIO for one without a match.
int ErrnoOfSystemError(unsigned long error);

} // namespace velto
