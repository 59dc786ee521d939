#include "platform/Locale.h"

namespace velto {
namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isConversionFlag(char c) {
    return c == '_' || c == '-' || c == '0' || c == '^' || c == '#';
}

// Past a "%": glibc's flags, a field width, an E or O modifier, then the conversion
// character itself ("%%" included).
const char* skipConversion(const char* p) {
    while (isConversionFlag(*p))
        ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p == 'E' || *p == 'O')
        ++p;
    return *p != '\0' ? p + 1 : p;
}

} // namespace

char DateSeparatorOf(const char* dfmt) {
    if (dfmt == nullptr)
        return '/';
    for (const char* p = dfmt; *p != '\0';) {
        if (*p == '%') {
            p = skipConversion(p + 1);
            continue;
        }
        const char c = *p++;
        if (c >= ' ' && c <= '~' && !isAsciiAlnum(c))
            return c;
    }
    return '/';
}

} // namespace velto
