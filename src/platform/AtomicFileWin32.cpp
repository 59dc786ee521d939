// Whole-file reads and atomic replacement on Windows. The new content goes to a
// temporary file beside the target, flushed to disk, which then takes the target's
// place in one step: ReplaceFileW over an existing target (which keeps its security
// and attributes), MoveFileExW with write-through for a new one. Another program
// reading the target (an editor, a virus scanner) may hold it for a moment: such a
// sharing violation is retried for a while before the save fails.
#include "platform/AtomicFile.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/Win32Support.h"
#include "platform/WindowsPath.h"

namespace velto {
namespace {

[[noreturn]] void ThrowFileError(const char* lead, const std::string& path, DWORD error) {
    throw std::runtime_error(std::string(lead) + " \"" + path + "\". " +
                             fs::OsErrorText(ErrnoOfSystemError(error)));
}

std::wstring wide(const std::string& path) {
    return Utf8ToWide(winpath::SystemForm(path));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    bool Close() {
        const bool ok = !IsOpen() || ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

// The temporary file of a save in progress: removed on destruction unless it has
// taken the target's place.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) {
        const DWORD stamp = ::GetCurrentProcessId() ^ ::GetTickCount();
        for (DWORD attempt = 0; attempt < 100 && !file_.IsOpen(); ++attempt) {
            name_ = target + ".tmp-" + std::to_string(stamp + attempt);
            HANDLE h = ::CreateFileW(wide(name_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
                ThrowFileError("Cannot create file", target, ::GetLastError());
            file_.Reset(h);
        }
        if (!file_.IsOpen())
            ThrowFileError("Cannot create file", target, ERROR_FILE_EXISTS);
    }
    ~PendingFile() {
        file_.Close();
        if (!committed_)
            ::DeleteFileW(wide(name_).c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    HANDLE Get() const { return file_.Get(); }
    bool Close() { return file_.Close(); }
    const std::string& Name() const { return name_; }
    void Commit() { committed_ = true; }

private:
    std::string name_;
    Handle file_{INVALID_HANDLE_VALUE};
    bool committed_ = false;
};

bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t left = text.size() - done;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

bool TakesPlaceOf(const std::string& temp, const std::string& target) {
    const std::wstring from = wide(temp);
    const std::wstring to = wide(target);
    if (fs::FileExists(target) && ::ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& text) {
    // Shared every way, so that a reader never stands in the way of a save.
    Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return false;
        ThrowFileError("Cannot open file", path, error);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr))
            ThrowFileError("Cannot read file", path, ::GetLastError());
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    text = std::move(content);
    return true;
}

void ReplaceFileAtomically(const std::string& path, const std::string& text) {
    PendingFile temp(path);
    if (!WriteAll(temp.Get(), text) || !::FlushFileBuffers(temp.Get()) || !temp.Close())
        ThrowFileError("Cannot write file", path, ::GetLastError());
    // About two seconds in all, for a reader that holds the target without sharing
    // its deletion.
    constexpr int attempts = 40;
    for (int attempt = 1;; ++attempt) {
        if (TakesPlaceOf(temp.Name(), path))
            break;
        const DWORD error = ::GetLastError();
        // A folder of that name refuses the move with "access denied" for good.
        const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                          (error == ERROR_ACCESS_DENIED && !fs::DirectoryExists(path));
        if (!busy || attempt == attempts)
            ThrowFileError("Cannot create file", path, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    temp.Commit();
}

} // namespace velto
