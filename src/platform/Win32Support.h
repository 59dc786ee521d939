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

// The full path of what an open handle (a HANDLE) names once the system has followed
// every link and junction on its way, in the "\\?\" form; "" when it cannot tell.
std::string FinalPathOf(void* handle);
// True when path is folder itself or lies beneath it, names compared without case.
bool IsSameOrBeneath(const std::string& path, const std::string& folder);

} // namespace velto
