#include "platform/Locale.h"

#include <windows.h>

namespace velto {

// The user's short-date separator, read from the short-date pattern ("dd.MM.yyyy"):
// the first character that is not a letter of the pattern.
char DateSeparator() {
    wchar_t pattern[80] = {};
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, pattern, 80) <= 0)
        return '/';
    bool quoted = false;
    for (const wchar_t* p = pattern; *p != L'\0'; ++p) {
        if (*p == L'\'') {
            quoted = !quoted;
            continue;
        }
        const bool letter = (*p >= L'a' && *p <= L'z') || (*p >= L'A' && *p <= L'Z');
        if (!letter && *p > L' ' && *p <= L'~')
            return static_cast<char>(*p);
    }
    return '/';
}

} // namespace velto
