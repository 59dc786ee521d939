// Uploads stored beside their target on Windows. The temporary file is held open from
// its creation to its end with no sharing but deletion: that handle is what tells a
// sweep the upload is alive (the sweep's own open, which shares nothing, fails while it
// is held), and sharing deletion lets the file be renamed onto the target, or removed,
// while still held. The target's folder is the one the upload's place holds open,
// named by the final path the system reports for it.
#include "platform/StagedUpload.h"

#include <cerrno>
#include <io.h>
#include <random>

#include <fcntl.h>
#include <windows.h>

#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto::fs {
namespace {

constexpr std::size_t kRandomLength = 12;
constexpr int kCreateTries = 64;
// Deeper folders are left alone by the sweep.
constexpr int kSweepDepth = 48;

std::string RandomPart() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string part(kRandomLength, 'x');
    for (char& c : part)
        c = kAlphabet[pick(generator)];
    return part;
}

HANDLE handleOf(const File& file) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(file.Fd()));
}

std::wstring wide(const std::string& path) {
    return Utf8ToWide(winpath::SystemForm(path));
}

// The path of name in folder, which may be a bare root ("C:\\").
std::string joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string upperCase(const std::string& name) {
    std::wstring text = Utf8ToWide(name);
    if (!text.empty())
        ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return WideToUtf8(text);
}

// Deletes path when no one holds it open; a folder or a link is never touched.
bool RemoveIfUnheld(const std::string& path) {
    HANDLE handle =
        ::CreateFileW(wide(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

void Sweep(const std::string& folder, int depth, int& budget, int& removed) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wide(joined(folder, "*")).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (--budget < 0)
            break;
        const std::string name = WideToUtf8(found.cFileName);
        if (name == "." || name == "..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (IsUploadTempName(name)) {
            if (!link && !isFolder && RemoveIfUnheld(joined(folder, name)))
                ++removed;
            continue;
        }
        if (isFolder && !link && depth < kSweepDepth)
            Sweep(joined(folder, name), depth + 1, budget, removed);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

} // namespace

void StagedUpload::Discard() {
    // Removed while still held, so that no sweep can take it in between; the name goes
    // when the handle closes.
    if (!temp_.empty() && file_.IsOpen()) {
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        ::SetFileInformationByHandle(handleOf(file_), FileDispositionInfo, &dispose,
                                     sizeof dispose);
    }
    temp_.clear();
    file_.Close();
    folder_.Close();
    ReleaseName();
}

bool StagedUpload::Publish(bool replace, int& err) {
    err = 0;
    if (!file_.IsOpen() || temp_.empty()) {
        err = EBADF;
        return false;
    }
    const std::string folder = FinalPathOf(handleOf(folder_));
    if (folder.empty()) {
        err = ErrnoOfSystemError(::GetLastError());
        Discard();
        return false;
    }
    // Written through, so that the new name is on disk when the last ACK goes out.
    ::FlushFileBuffers(handleOf(file_));
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(wide(joined(folder, temp_)).c_str(), wide(joined(folder, name_)).c_str(),
                       flags)) {
        err = ErrnoOfSystemError(::GetLastError());
        Discard();
        return false;
    }
    temp_.clear();
    Discard();
    return true;
}

StagedUpload StageUpload(UploadPlace place, bool replace, int& err) {
    err = 0;
    StagedUpload upload;
    BY_HANDLE_FILE_INFORMATION folderInfo{};
    if (!place.Folder.IsOpen() ||
        !::GetFileInformationByHandle(handleOf(place.Folder), &folderInfo)) {
        err = place.Folder.IsOpen() ? ErrnoOfSystemError(::GetLastError()) : EBADF;
        return upload;
    }
    const std::string folder = FinalPathOf(handleOf(place.Folder));
    if (folder.empty()) {
        err = ErrnoOfSystemError(::GetLastError());
        return upload;
    }
    const std::string key = std::to_string(folderInfo.dwVolumeSerialNumber) + ":" +
                            std::to_string(folderInfo.nFileIndexHigh) + ":" +
                            std::to_string(folderInfo.nFileIndexLow) + "/" + upperCase(place.Name);
    if (!StagedUpload::ClaimName(key)) {
        err = EWOULDBLOCK;
        return upload;
    }
    upload.key_ = key;
    upload.name_ = place.Name;
    upload.folder_ = std::move(place.Folder);

    const std::string target = joined(folder, upload.name_);
    const DWORD attributes = ::GetFileAttributesW(wide(target).c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    const bool isFolder = exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A folder never takes an upload's place, whether or not files may be replaced.
    if (isFolder || (replace && isLink)) {
        err = isFolder ? EISDIR : EACCES;
        upload.Discard();
        return upload;
    }
    if (exists && replace) {
        // A file that a reader or another writer holds is refused, as the exclusive
        // open of a file replaced in place would be; it is let go at once, so that
        // readers get the old file while the new one is stored.
        HANDLE probe = ::CreateFileW(wide(target).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            err = ErrnoOfSystemError(::GetLastError());
            upload.Discard();
            return upload;
        }
        const bool disk = ::GetFileType(probe) == FILE_TYPE_DISK;
        ::CloseHandle(probe);
        if (!disk) {
            err = EACCES;
            upload.Discard();
            return upload;
        }
    }

    for (int i = 0; i < kCreateTries; ++i) {
        const std::string temp = kUploadTempPrefix + RandomPart();
        HANDLE handle =
            ::CreateFileW(wide(joined(folder, temp)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_SHARING_VIOLATION)
                continue;
            err = ErrnoOfSystemError(error);
            upload.Discard();
            return upload;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(handle);
            ::DeleteFileW(wide(joined(folder, temp)).c_str());
            err = EMFILE;
            upload.Discard();
            return upload;
        }
        upload.temp_ = temp;
        upload.file_ = File(fd);
        return upload;
    }
    err = EEXIST;
    upload.Discard();
    return upload;
}

int RemoveUploadLeftovers(const std::string& root, int maxEntries) {
    int removed = 0;
    int budget = maxEntries;
    std::string folder = root;
    for (char& c : folder) {
        if (c == '/')
            c = '\\';
    }
    while (folder.size() > 1 && folder.back() == '\\' &&
           winpath::RootLength(folder) < folder.size())
        folder.pop_back();
    if (!folder.empty())
        Sweep(folder, 0, budget, removed);
    return removed;
}

} // namespace velto::fs
