// Where an upload lands on Windows. The system has no lookup confined to a folder,
// so the walk goes one name at a time from the root: each name is opened as itself
// (a symbolic link or junction is not followed by that open), a reparse point is then
// opened through, and whatever was reached must lie beneath the root's own final path
// as the system reports it for the open handle. Comparing final paths also catches
// links the system follows without calling them reparse points (a Samba share's, or
// Wine's host links). Each folder on the way is held open without delete sharing, so
// that it cannot be renamed or replaced while the upload runs.
#include "platform/BeneathRoot.h"

#include <cerrno>
#include <deque>
#include <io.h>
#include <vector>

#include <fcntl.h>
#include <windows.h>

#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto::fs {
namespace {

// As many links as a single lookup follows before the system gives up on it.
constexpr int kMaxLinks = 40;

HANDLE handleOf(const File& file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.Fd()));
}

File adopt(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        ::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return {};
    }
    return File(fd);
}

// Opens what path names for its attributes. followLinks false opens a reparse point
// itself. A folder is shared for reading and writing but not for deletion: it stays
// where it is while held.
File openEntry(const std::string& path, bool followLinks) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return adopt(::CreateFileW(Utf8ToWide(winpath::SystemForm(path)).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                               nullptr));
}

// The same, for an entry that may be a file held by a reader or another upload: shared
// every way, since only its kind and its final path are wanted.
File openAnyEntry(const std::string& path, bool followLinks) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return adopt(::CreateFileW(Utf8ToWide(winpath::SystemForm(path)).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, flags, nullptr));
}

DWORD attributesOf(const File& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(handleOf(file), &info) ? info.dwFileAttributes
                                                               : INVALID_FILE_ATTRIBUTES;
}

bool isFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::deque<std::string> splitNames(const std::string& path) {
    std::deque<std::string> names;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t separator = path.find('\\', pos);
        names.push_back(
            path.substr(pos, separator == std::string::npos ? separator : separator - pos));
        if (separator == std::string::npos)
            return names;
        pos = separator + 1;
    }
}

std::string withBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

bool sameNoCase(const std::string& a, const std::string& b) {
    return IsSameOrBeneath(a, b) && IsSameOrBeneath(b, a);
}

PlaceResult failure(DWORD error, int& err) {
    err = ErrnoOfSystemError(error);
    return err == ENOENT || err == ENOTDIR ? PlaceResult::NoFolder : PlaceResult::Failed;
}

PlaceResult found(File folder, const std::string& name, DWORD attributes, UploadPlace& place) {
    place.Folder = std::move(folder);
    place.Name = name;
    place.Exists = attributes != INVALID_FILE_ATTRIBUTES && !isFolder(attributes);
    return PlaceResult::Found;
}

// The upload's name reached through a link: its place is where the link leads, which
// must itself be a name in a folder beneath the root.
PlaceResult foundThroughLink(const std::string& final, const std::string& rootFinal,
                             DWORD attributes, UploadPlace& place, int& err) {
    if (isFolder(attributes)) {
        err = EISDIR;
        return PlaceResult::Failed;
    }
    const std::size_t separator = final.rfind('\\');
    if (separator == std::string::npos)
        return PlaceResult::Escapes;
    const std::string folderPath = final.substr(0, separator);
    File folder = openEntry(folderPath, true);
    if (!folder.IsOpen())
        return failure(::GetLastError(), err);
    if (!IsSameOrBeneath(FinalPathOf(handleOf(folder)), rootFinal))
        return PlaceResult::Escapes;
    return found(std::move(folder), final.substr(separator + 1), attributes, place);
}

PlaceResult walk(File root, const std::string& rootFinal, const std::string& relative,
                 UploadPlace& place, int& err) {
    struct Step {
        File folder;
        std::string final;
    };
    std::vector<Step> steps;
    steps.push_back({std::move(root), rootFinal});
    std::deque<std::string> names = splitNames(relative);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name.empty() || name == "." || name == "..") {
            if (name == "..") {
                if (steps.size() == 1)
                    return PlaceResult::Escapes;
                steps.pop_back();
            }
            if (last) {
                err = EISDIR;
                return PlaceResult::Failed;
            }
            continue;
        }
        // A device, a stream or a name the system would change is never a place.
        if (winpath::IsRefusedName(name))
            return PlaceResult::Escapes;
        const std::string& at = steps.back().final;
        const std::string path = at.back() == '\\' ? at + name : at + "\\" + name;
        File entry = last ? openAnyEntry(path, false) : openEntry(path, false);
        if (!entry.IsOpen()) {
            const DWORD error = ::GetLastError();
            if (last && error == ERROR_FILE_NOT_FOUND)
                return found(std::move(steps.back().folder), name, INVALID_FILE_ATTRIBUTES, place);
            return failure(error, err);
        }
        DWORD attributes = attributesOf(entry);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return failure(::GetLastError(), err);
        bool throughLink = false;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link whose target is missing cannot be shown to stay inside: refused,
            // like one that leads out.
            if (++links > kMaxLinks)
                return PlaceResult::Escapes;
            entry = last ? openAnyEntry(path, true) : openEntry(path, true);
            if (!entry.IsOpen() || (attributes = attributesOf(entry)) == INVALID_FILE_ATTRIBUTES)
                return PlaceResult::Escapes;
            throughLink = true;
        }
        const std::string final = FinalPathOf(handleOf(entry));
        if (final.empty())
            return failure(::GetLastError(), err);
        if (!IsSameOrBeneath(final, rootFinal))
            return PlaceResult::Escapes;
        throughLink = throughLink || !sameNoCase(final, path);
        if (last) {
            if (throughLink)
                return foundThroughLink(final, rootFinal, attributes, place, err);
            return found(std::move(steps.back().folder), name, attributes, place);
        }
        if (!isFolder(attributes)) {
            err = ENOTDIR;
            return PlaceResult::NoFolder;
        }
        steps.push_back({std::move(entry), final});
    }
    err = EISDIR;
    return PlaceResult::Failed;
}

} // namespace

void UseKernelBeneath(bool) {
    // Windows has no lookup confined to a folder: the walk is the only way.
}

PlaceResult FindUploadPlace(const std::string& root, const std::string& fullPath,
                            UploadPlace& place, int& err) {
    err = 0;
    const std::string cleanRoot = withBackslashes(root);
    const std::string full = withBackslashes(fullPath);
    const std::string prefix =
        cleanRoot.empty() || cleanRoot.back() == '\\' ? cleanRoot : cleanRoot + "\\";
    if (prefix.empty() || full.size() < prefix.size() || !IsSameOrBeneath(full, cleanRoot))
        return PlaceResult::Escapes;
    const std::string relative = full.substr(prefix.size());
    if (relative.empty() || relative.back() == '\\') {
        err = EISDIR;
        return PlaceResult::Failed;
    }
    // The root itself is the operator's choice and may be reached through links.
    File rootFolder = openEntry(cleanRoot, true);
    if (!rootFolder.IsOpen())
        return failure(::GetLastError(), err);
    if (!isFolder(attributesOf(rootFolder))) {
        err = ENOTDIR;
        return PlaceResult::NoFolder;
    }
    const std::string rootFinal = FinalPathOf(handleOf(rootFolder));
    if (rootFinal.empty())
        return failure(::GetLastError(), err);
    return walk(std::move(rootFolder), rootFinal, relative, place, err);
}

} // namespace velto::fs
