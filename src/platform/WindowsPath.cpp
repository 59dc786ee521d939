#include "platform/WindowsPath.h"

#include <vector>

namespace velto::winpath {
namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string upperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The end of the next part that starts at pos (the next separator or the end).
std::size_t partEnd(const std::string& path, std::size_t pos) {
    while (pos < path.size() && !isSeparator(path[pos]))
        ++pos;
    return pos;
}

// "server\share\" from pos on; 0 unless both parts are there.
std::size_t uncShareLength(const std::string& path, std::size_t pos) {
    const std::size_t server = partEnd(path, pos);
    if (server == pos || server == path.size())
        return 0;
    const std::size_t share = partEnd(path, server + 1);
    if (share == server + 1)
        return 0;
    return share < path.size() ? share + 1 - pos : share - pos;
}

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAscii(s[i]) != lowerAscii(prefix[i]))
            return false;
    }
    return true;
}

std::string withBackslashes(std::string s) {
    for (char& c : s) {
        if (c == '/')
            c = '\\';
    }
    return s;
}

} // namespace

std::size_t RootLength(const std::string& path) {
    const bool twoSeparators = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    if (twoSeparators && path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
        isSeparator(path[3])) {
        // "\\?\C:\..." or "\\?\UNC\server\share\..."
        const std::string rest = path.substr(4);
        if (startsWithNoCase(rest, "UNC") && rest.size() > 3 && isSeparator(rest[3])) {
            const std::size_t share = uncShareLength(path, 8);
            return share == 0 ? 0 : 8 + share;
        }
        const std::size_t drive = RootLength(rest);
        return drive == 3 ? 4 + drive : 0;
    }
    if (twoSeparators) {
        const std::size_t share = uncShareLength(path, 2);
        return share == 0 ? 0 : 2 + share;
    }
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2]))
        return 3;
    return 0;
}

std::string Expand(const std::string& path, const std::string& cwd) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    std::string full;
    if (RootLength(path) > 0) {
        full = path;
    } else if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') {
        return {};
    } else {
        const std::size_t cwdRoot = RootLength(cwd);
        if (cwdRoot == 0)
            return {};
        full = isSeparator(path[0]) ? cwd.substr(0, cwdRoot) + path : cwd + "\\" + path;
    }

    const std::size_t rootLength = RootLength(full);
    std::string root = withBackslashes(full.substr(0, rootLength));
    if (root.back() != '\\')
        root += '\\';
    std::vector<std::string> parts;
    for (std::size_t pos = rootLength; pos <= full.size();) {
        const std::size_t end = partEnd(full, pos);
        std::string part = full.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        pos = end + 1;
    }
    std::string result = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += '\\';
        result += parts[i];
    }
    if (!parts.empty() && isSeparator(path.back()))
        result += '\\';
    return result;
}

bool IsRefusedName(const std::string& component) {
    if (component.empty() || component == "." || component == "..")
        return false;
    for (const char c : component) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
            c == '*')
            return true;
    }
    if (component.back() == '.' || component.back() == ' ')
        return true;
    // The device is named by what comes before the first dot, with trailing spaces
    // ignored: "nul.txt", "COM1 .log" and "con.tar.gz" all open a device.
    std::string base = upperAscii(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$")
        return true;
    // COM0 and LPT0 are devices on recent Windows too, and the superscript digits
    // ¹ ² ³ (UTF-8 C2 B9, C2 B2, C2 B3) are taken as ports as well.
    if (base.size() >= 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        const std::string digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return true;
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return true;
    }
    return false;
}

std::string CleanRoot(const std::string& root, const std::string& cwd) {
    if (root.empty())
        return {};
    std::string clean = Expand(root, cwd);
    if (clean.size() > RootLength(clean) && clean.back() == '\\')
        clean.pop_back();
    return clean;
}

std::string Confine(const std::string& root, const std::string& name) {
    const std::size_t rootLength = RootLength(root);
    if (name.empty() || rootLength == 0)
        return {};
    for (std::size_t pos = 0; pos <= name.size();) {
        const std::size_t end = partEnd(name, pos);
        if (IsRefusedName(name.substr(pos, end - pos)))
            return {};
        pos = end + 1;
    }
    const std::string prefix = root.back() == '\\' ? root : root + '\\';
    const std::string full = Expand(prefix + name, root);
    // The root must already be in its cleaned form: one in any other form matches
    // nothing and so refuses every name.
    return startsWithNoCase(full, prefix) ? full : std::string();
}

std::string BelowRoot(const std::string& root, const std::string& path) {
    if (root.empty())
        return path;
    const std::string prefix = root.back() == '\\' ? root : root + '\\';
    return startsWithNoCase(path, prefix) ? path.substr(prefix.size()) : path;
}

std::string SystemForm(const std::string& path) {
    std::string system = withBackslashes(path);
    // Below this length every call takes a plain path (CreateDirectoryW's limit is the
    // shortest: MAX_PATH less room for an 8.3 name).
    constexpr std::size_t plainLimit = 248;
    if (system.size() < plainLimit || system.compare(0, 4, "\\\\?\\") == 0)
        return system;
    if (RootLength(system) == 3)
        return "\\\\?\\" + system;
    if (system.compare(0, 2, "\\\\") == 0 && RootLength(system) > 0)
        return "\\\\?\\UNC\\" + system.substr(2);
    return system;
}

} // namespace velto::winpath
