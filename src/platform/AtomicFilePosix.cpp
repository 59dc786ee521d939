#include "platform/AtomicFile.h"

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace velto {

namespace {

constexpr mode_t NewFileMode = 0644;

[[noreturn]] void ThrowFileError(const char* lead, const std::string& path, int err) {
    throw std::runtime_error(std::string(lead) + " \"" + path + "\". " + fs::OsErrorText(err));
}

// The temporary file of a save in progress: closed and removed on destruction unless
// it has been renamed over its target.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) : name_(target + ".tmp-XXXXXX") {
        std::vector<char> buffer(name_.begin(), name_.end());
        buffer.push_back('\0');
        file_ = fs::File(::mkostemp(buffer.data(), O_CLOEXEC));
        if (!file_.IsOpen())
            ThrowFileError("Cannot create file", target, errno);
        name_.assign(buffer.data());
    }
    ~PendingFile() {
        file_.Close();
        if (!committed_)
            ::unlink(name_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    fs::File& File() { return file_; }
    const std::string& Name() const { return name_; }
    void Commit() { committed_ = true; }

private:
    std::string name_;
    fs::File file_;
    bool committed_ = false;
};

// Makes the rename itself durable; a folder that cannot be synced costs only that.
void SyncFolderOf(const std::string& path) {
    std::string folder = fs::ExtractFilePath(path);
    if (folder.empty())
        folder = ".";
    fs::File dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen())
        ::fsync(dir.Fd());
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& text) {
    fs::File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        ThrowFileError("Cannot open file", path, errno);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const long n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            ThrowFileError("Cannot read file", path, file.Error());
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    text = std::move(content);
    return true;
}

void ReplaceFileAtomically(const std::string& path, const std::string& text) {
    mode_t mode = NewFileMode;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    PendingFile temp(path);
    fs::File& file = temp.File();
    if (::fchmod(file.Fd(), mode) != 0)
        ThrowFileError("Cannot write file", path, errno);
    if (!file.WriteFully(text.data(), text.size()))
        ThrowFileError("Cannot write file", path, file.Error());
    if (::fsync(file.Fd()) != 0)
        ThrowFileError("Cannot write file", path, errno);
    // close(2) may report a write error late.
    if (!file.Close())
        ThrowFileError("Cannot write file", path, file.Error());
    if (::rename(temp.Name().c_str(), path.c_str()) != 0)
        ThrowFileError("Cannot create file", path, errno);
    temp.Commit();
    SyncFolderOf(path);
}

} // namespace velto
