// The file-system calls on Windows. Names are UTF-8 inside the program and cross
// into the system as UTF-16 through the wide calls only; every file is opened in
// binary (a Win32 handle has no text mode); sizes are 64-bit throughout. Share modes
// stand in for the locks: readers share reading, a writer shares nothing. A File
// keeps a C runtime descriptor wrapped around its handle, so that it reads alike on
// both systems; the errors it reports are errno values translated from the system's.
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto::fs {
namespace {

std::wstring wide(const std::string& path) {
    return Utf8ToWide(winpath::SystemForm(path));
}

int lastErrno() {
    return ErrnoOfSystemError(::GetLastError());
}

bool attributesOf(const std::string& path, DWORD& attributes) {
    if (path.empty())
        return false;
    attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

std::string currentFolder() {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(length, L'\0');
    const DWORD written = ::GetCurrentDirectoryW(length, buffer.data());
    if (written == 0 || written >= length)
        return {};
    buffer.resize(written);
    return WideToUtf8(buffer);
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Regular files only, as on every system: a folder gives EISDIR, and a device, pipe
// or anything else the system may hand out under a file name gives EACCES.
File openShared(const std::string& path, DWORD access, DWORD share, DWORD disposition, int& err) {
    err = 0;
    if (path.empty()) {
        err = ENOENT;
        return {};
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so that it can be told
    // apart from a missing file and refused as a folder.
    HANDLE handle = ::CreateFileW(wide(path).c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        if (err == EACCES && DirectoryExists(path))
            err = EISDIR;
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    if (!known || ::GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        err = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EACCES;
        ::CloseHandle(handle);
        return {};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        err = EMFILE;
        ::CloseHandle(handle);
        return {};
    }
    return File(fd);
}

std::tm localTimeOf(const FILETIME& utc) {
    FILETIME local{};
    SYSTEMTIME t{};
    std::tm out{};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &t))
        return out;
    out.tm_year = t.wYear - 1900;
    out.tm_mon = t.wMonth - 1;
    out.tm_mday = t.wDay;
    out.tm_hour = t.wHour;
    out.tm_min = t.wMinute;
    out.tm_sec = t.wSecond;
    out.tm_wday = t.wDayOfWeek;
    out.tm_isdst = -1;
    return out;
}

std::uint64_t sizeOf(DWORD high, DWORD low) {
    return static_cast<std::uint64_t>(high) << 32 | low;
}

} // namespace

bool FileExists(const std::string& path) {
    DWORD attributes = 0;
    return attributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    DWORD attributes = 0;
    return attributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ExpandFileName(const std::string& path) {
    return winpath::Expand(path, currentFolder());
}

bool WindowsNames() {
    return true;
}

std::string ExtractFilePath(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ExtractFileName(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    const std::string full = ExpandFileName(path);
    const std::size_t root = winpath::RootLength(full);
    if (root == 0)
        return false;
    for (std::size_t separator = full.find('\\', root); separator != std::string::npos;
         separator = full.find('\\', separator + 1)) {
        const std::string parent = full.substr(0, separator);
        if (!DirectoryExists(parent))
            ::CreateDirectoryW(wide(parent).c_str(), nullptr);
    }
    if (!DirectoryExists(full))
        ::CreateDirectoryW(wide(full).c_str(), nullptr);
    return DirectoryExists(full);
}

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return WideToUtf8(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool AvailableSpace(const std::string& path, std::uint64_t& bytes) {
    ULARGE_INTEGER available{};
    if (path.empty() || !::GetDiskFreeSpaceExW(wide(path).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

std::uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    return sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
}

std::string OsErrorText(int err) {
    // Socket errors come as Winsock codes, everything else as errno values.
    if (err >= WSABASEERR) {
        wchar_t* text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
        ::LocalFree(text);
        while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                    message.back() == L' ' || message.back() == L'.'))
            message.pop_back();
        if (!message.empty())
            return WideToUtf8(message);
        return "Socket error " + std::to_string(err);
    }
    if (err == 0)
        return "Unknown error";
    return std::strerror(err);
}

bool File::Close() {
    if (fd_ < 0)
        return true;
    // Closes the handle beneath too.
    const bool closed = ::_close(fd_) == 0;
    if (!closed)
        error_ = errno;
    fd_ = -1;
    return closed;
}

long File::Read(void* buffer, std::size_t size) {
    DWORD done = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(handleOf(fd_), buffer, chunk, &done, nullptr)) {
        error_ = lastErrno();
        return -1;
    }
    return static_cast<long>(done);
}

long File::Write(const void* data, std::size_t size) {
    DWORD done = 0;
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::WriteFile(handleOf(fd_), data, chunk, &done, nullptr)) {
        error_ = lastErrno();
        return -1;
    }
    return static_cast<long>(done);
}

namespace {

// Windows has no scattered read for buffered files: the parts are filled one read
// (read(data, length, bytes so far)) each, which gives the same bytes in the same
// places. The bytes read, fewer only at the end, or -1 when a read failed.
template <typename TRead> long FillEachPart(TBufferPart* parts, int count, TRead read) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        while (parts[i].Length > 0) {
            const long n = read(parts[i].Data, parts[i].Length, total);
            if (n < 0)
                return -1;
            if (n == 0)
                return total;
            total += n;
            parts[i].Data = static_cast<std::uint8_t*>(parts[i].Data) + n;
            parts[i].Length -= static_cast<std::size_t>(n);
        }
    }
    return total;
}

} // namespace

long File::ReadScattered(TBufferPart* parts, int count) {
    return FillEachPart(
        parts, count, [this](void* data, std::size_t length, long) { return Read(data, length); });
}

namespace {

// Fills the parts in order from offset, one ReadFile (or more, while it gives less)
// per part.
long ReadEachPartAt(const File& file, TBufferPart* parts, int count, std::uint64_t offset,
                    int& err) {
    return FillEachPart(parts, count, [&](void* data, std::size_t length, long done) -> long {
        OVERLAPPED at{};
        const std::uint64_t place = offset + static_cast<std::uint64_t>(done);
        at.Offset = static_cast<DWORD>(place & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(place >> 32);
        const DWORD chunk = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
        DWORD got = 0;
        if (::ReadFile(handleOf(file.Fd()), data, chunk, &got, &at))
            return static_cast<long>(got);
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        err = lastErrno();
        return -1;
    });
}

} // namespace

long ReadScatteredAt(const File& file, TBufferPart* parts, int count, std::uint64_t offset,
                     int& err) {
    if (count <= 1)
        return ReadEachPartAt(file, parts, count, offset, err);
    // Many small parts (a piece of lock-step blocks, each behind the room for its
    // packet's head) are read in one go and then spread: one ReadFile, not one a part.
    std::size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += parts[i].Length;
    std::vector<std::uint8_t> staged(total);
    TBufferPart whole{staged.data(), total};
    const long n = ReadEachPartAt(file, &whole, 1, offset, err);
    if (n < 0)
        return -1;
    auto left = static_cast<std::size_t>(n);
    const std::uint8_t* from = staged.data();
    for (int i = 0; i < count && left > 0; ++i) {
        const std::size_t take = std::min(left, parts[i].Length);
        std::memcpy(parts[i].Data, from, take);
        from += take;
        left -= take;
        parts[i].Data = static_cast<std::uint8_t*>(parts[i].Data) + take;
        parts[i].Length -= take;
    }
    return n;
}

FileStamp StampOf(const File&) {
    return {};
}

bool StillNames(const std::string&, const FileStamp&) {
    return false;
}

void File::AdviseSequential() {
    // The hint is given when the file is opened (FILE_FLAG_SEQUENTIAL_SCAN would
    // be it); a buffered read already reads ahead, so nothing is left to do here.
}

std::int64_t File::RegularFileSize() const {
    LARGE_INTEGER size{};
    HANDLE handle = handleOf(fd_);
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(handle, &size))
        return -1;
    return size.QuadPart;
}

File OpenShared(const std::string& path, int& err) {
    // Others may read beside it, and the name may be deleted or replaced meanwhile
    // as on POSIX; a writer, who shares nothing, makes it fail.
    return openShared(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, err);
}

File CreateExclusive(const std::string& path, int& err) {
    // Opened with no sharing first and only then emptied, so that a refused open
    // never touches the content.
    File file = openShared(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, err);
    if (!file.IsOpen())
        return file;
    if (!::SetEndOfFile(handleOf(file.Fd()))) {
        err = lastErrno();
        return {};
    }
    return file;
}

File CreateNew(const std::string& path, int& err) {
    File file = openShared(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, err);
    if (!file.IsOpen() && err == EEXIST && DirectoryExists(path))
        err = EISDIR;
    return file;
}

bool EnumerateFolder(const std::string& folder, std::vector<DirEntry>& out) {
    std::string pattern = folder;
    if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/'))
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND && DirectoryExists(folder) &&
               (out.clear(), true);
    out.clear();
    do {
        DirEntry entry;
        entry.Name = WideToUtf8(found.cFileName);
        entry.IsDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.Size = entry.IsDirectory ? 0 : sizeOf(found.nFileSizeHigh, found.nFileSizeLow);
        entry.IsHidden = (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 ||
                         (!entry.Name.empty() && entry.Name.front() == '.');
        entry.IsReadOnly = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        entry.LastWriteLocal = localTimeOf(found.ftLastWriteTime);
        out.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return true;
}

} // namespace velto::fs
