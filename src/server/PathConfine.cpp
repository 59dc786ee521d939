// Confinement of client-supplied file names to the root folder, and the small string
// helpers it is built from. Every name a client sends is treated as hostile: it is
// joined below the root, expanded lexically, and accepted only when the result still
// begins with the root.
#include "server/PathConfine.h"

#include "platform/FileSystem.h"
#include "platform/StagedUpload.h"
#include "platform/WindowsPath.h"

namespace velto {

std::string AddTrailingChar(const std::string& s, char c) {
    if (s.empty() || s.back() == c)
        return s;
    return s + c;
}

std::string RemoveTrailingChar(const std::string& s, char c) {
    if (s.empty() || s.size() == 1 || s.back() != c)
        return s;
    std::string out = s.substr(0, s.size() - 1);
    // A drive root such as "C:\" keeps its separator.
    if (out.back() == ':')
        out += c;
    return out;
}

std::string ReplaceChar(const std::string& s, char find, char replace) {
    std::string out = s;
    for (char& ch : out) {
        if (ch == find)
            ch = replace;
    }
    return out;
}

std::string BackslashToSlash(const std::string& s) {
    return ReplaceChar(s, '\\', '/');
}

std::string CleanRootPath(const std::string& root) {
    if (root.empty())
        return {};
    if (fs::WindowsNames())
        return winpath::CleanRoot(fs::ExpandFileName(root), {});
    // The same expansion as the names get, so that their prefix test can match.
    return RemoveTrailingChar(fs::ExpandFileName(root), '/');
}

namespace {

std::string ConfineOnPosix(const std::string& root, const std::string& name) {
    if (name.empty())
        return {};
    // Clients write either separator; both mean "/" here, so "..\x" is as much a
    // parent reference as "../x".
    const std::string n = BackslashToSlash(name);
    // A leading separator never makes the name absolute: it is always joined below
    // the root, like any other name.
    const std::string candidate =
        n.front() == '/' ? RemoveTrailingChar(root, '/') + n : AddTrailingChar(root, '/') + n;
    // Empty when the expansion does not fit PATH_MAX, which refuses the name.
    const std::string full = fs::ExpandFileName(candidate);
    const std::string prefix = AddTrailingChar(root, '/');
    // An exact byte comparison against the root as given: a root that is not already
    // in expanded form (relative, with "." or ".." or doubled separators) matches
    // nothing and so refuses every name. The module cleans its root with
    // CleanRootPath when it starts serving.
    if (prefix.empty() || full.compare(0, prefix.size(), prefix) != 0)
        return {};
    return full;
}

} // namespace

std::string ConfinePath(const std::string& root, const std::string& name) {
    const std::string full =
        fs::WindowsNames() ? winpath::Confine(root, name) : ConfineOnPosix(root, name);
    // An upload being stored is nobody's to read or write until it has its name.
    const std::size_t separator = full.find_last_of("/\\");
    if (fs::IsUploadTempName(separator == std::string::npos ? full : full.substr(separator + 1)))
        return {};
    return full;
}

std::string BelowRoot(const std::string& root, const std::string& full) {
    if (fs::WindowsNames())
        return winpath::BelowRoot(root, full);
    const std::string prefix = AddTrailingChar(root, '/');
    if (!prefix.empty() && full.compare(0, prefix.size(), prefix) == 0)
        return full.substr(prefix.size());
    return full;
}

} // namespace velto
