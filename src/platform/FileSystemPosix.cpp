#include "platform/FileSystem.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace velto::fs {
namespace {

bool statFollowing(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string currentFolder() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return {};
    return buffer;
}

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills the
// buffer); these two overloads accept whichever the C library declares.
[[maybe_unused]] const char* errorTextOf(const char* gnuResult, const char*) {
    return gnuResult;
}
[[maybe_unused]] const char* errorTextOf(int xsiResult, const char* buffer) {
    return xsiResult == 0 ? buffer : "Unknown error";
}

int flockRetried(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The server reads and writes regular files only: a folder gives EISDIR, and a FIFO,
// device or socket gives EACCES, since reading one could block a transfer forever or
// never end. The descriptor was opened with O_NONBLOCK so that opening a FIFO could
// not hang; for a regular file the flag is taken off again.
bool requireRegularFile(const File& file, int& err) {
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        return false;
    }
    const int flags = ::fcntl(file.Fd(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        err = errno;
        return false;
    }
    return true;
}

File openLocked(const std::string& path, int openFlags, int lockOperation, int& err) {
    err = 0;
    File file(::open(path.c_str(), openFlags | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!file.IsOpen()) {
        err = errno;
        return {};
    }
    if (!requireRegularFile(file, err))
        return {};
    if (flockRetried(file.Fd(), lockOperation | LOCK_NB) != 0) {
        err = errno;
        return {};
    }
    return file;
}

} // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    return statFollowing(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return statFollowing(path, st) && S_ISDIR(st.st_mode);
}

std::string ExpandFileName(const std::string& path) {
    // A NUL inside the name would cut it short at the system call, so such a name
    // never expands to anything.
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    std::string full;
    if (path.front() == '/') {
        full = path;
    } else {
        const std::string cwd = currentFolder();
        if (cwd.empty())
            return {};
        full = cwd + "/" + path;
    }

    std::vector<std::string> segments;
    std::size_t pos = 0;
    while (pos <= full.size()) {
        std::size_t next = full.find('/', pos);
        if (next == std::string::npos)
            next = full.size();
        std::string segment = full.substr(pos, next - pos);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        pos = next + 1;
    }

    std::string result;
    for (const std::string& segment : segments) {
        result += '/';
        result += segment;
        if (result.size() >= PATH_MAX)
            return {};
    }
    if (result.empty() || path.back() == '/')
        result += '/';
    // PATH_MAX counts the terminating NUL, so a name of PATH_MAX characters is too long.
    return result.size() < PATH_MAX ? result : std::string();
}

bool WindowsNames() {
    return false;
}

std::string ExtractFilePath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    // Every prefix ending before a "/" is a parent; the permissions leave the rest to
    // the process's umask, as mkdir -p does.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (!DirectoryExists(parent))
            ::mkdir(parent.c_str(), 0777);
    }
    if (!DirectoryExists(path))
        ::mkdir(path.c_str(), 0777);
    return DirectoryExists(path);
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

bool AvailableSpace(const std::string& path, std::uint64_t& bytes) {
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    return true;
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    if (!statFollowing(path, st) || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string OsErrorText(int err) {
    char buffer[256] = {};
    return errorTextOf(::strerror_r(err, buffer, sizeof buffer), buffer);
}

bool File::Close() {
    if (fd_ < 0)
        return true;
    // Linux releases the descriptor even when close reports EINTR; never retry it.
    const bool closed = ::close(fd_) == 0;
    if (!closed)
        error_ = errno;
    fd_ = -1;
    return closed;
}

long File::Read(void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd_, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        error_ = errno;
    return static_cast<long>(n);
}

long File::Write(const void* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::write(fd_, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        error_ = errno;
    return static_cast<long>(n);
}

// The parts are handed to readv(2) as they are: the same layout as the system's iovec.
static_assert(sizeof(TBufferPart) == sizeof(iovec) &&
              offsetof(TBufferPart, Data) == offsetof(iovec, iov_base) &&
              offsetof(TBufferPart, Length) == offsetof(iovec, iov_len));

namespace {

// Fills the parts in order from reads of read(vector, count, bytes so far), again for
// what a short read left and after EINTR: the bytes read, or -1 with err set.
template <typename TRead> long FillParts(TBufferPart* parts, int count, int& err, TRead read) {
    long total = 0;
    int first = 0;
    while (first < count) {
        const ssize_t n = read(reinterpret_cast<const iovec*>(parts + first), count - first, total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<long>(n);
        auto left = static_cast<std::size_t>(n);
        while (first < count && left >= parts[first].Length)
            left -= parts[first++].Length;
        if (first < count) {
            parts[first].Data = static_cast<std::uint8_t*>(parts[first].Data) + left;
            parts[first].Length -= left;
        }
    }
    return total;
}

} // namespace

long File::ReadScattered(TBufferPart* parts, int count) {
    return FillParts(parts, count, error_,
                     [this](const iovec* vec, int n, long) { return ::readv(fd_, vec, n); });
}

long ReadScatteredAt(const File& file, TBufferPart* parts, int count, std::uint64_t offset,
                     int& err) {
    return FillParts(parts, count, err, [&file, offset](const iovec* vec, int n, long done) {
        ssize_t got = ::preadv(file.Fd(), vec, n, static_cast<off_t>(offset + done));
        // A descriptor without positions (a pipe) has only its stream order.
        if (got < 0 && errno == ESPIPE)
            got = ::readv(file.Fd(), vec, n);
        return got;
    });
}

namespace {
FileStamp StampOfStatus(const struct stat& status) {
    FileStamp stamp;
    stamp.Known = true;
    stamp.Device = static_cast<std::uint64_t>(status.st_dev);
    stamp.Inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.Mode = static_cast<std::uint32_t>(status.st_mode);
    stamp.Owner = static_cast<std::uint32_t>(status.st_uid);
    stamp.Group = static_cast<std::uint32_t>(status.st_gid);
    stamp.ChangedSec = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    stamp.ChangedNsec = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return stamp;
}
} // namespace

FileStamp StampOf(const File& file) {
    struct stat status {};
    if (::fstat(file.Fd(), &status) != 0)
        return {};
    return StampOfStatus(status);
}

bool StillNames(const std::string& path, const FileStamp& stamp) {
    struct stat status {};
    if (!stamp.Known || ::stat(path.c_str(), &status) != 0)
        return false;
    // The rights are compared as well as the change time, whose clock may not have
    // moved since the file was opened.
    const FileStamp now = StampOfStatus(status);
    return now.Device == stamp.Device && now.Inode == stamp.Inode && now.Mode == stamp.Mode &&
           now.Owner == stamp.Owner && now.Group == stamp.Group &&
           now.ChangedSec == stamp.ChangedSec && now.ChangedNsec == stamp.ChangedNsec;
}

void File::AdviseSequential() {
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::int64_t File::RegularFileSize() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

File OpenShared(const std::string& path, int& err) {
    return openLocked(path, O_RDONLY, LOCK_SH, err);
}

File CreateExclusive(const std::string& path, int& err) {
    // No O_TRUNC: the content may only go once the exclusive lock is ours. When the
    // lock is refused the file is left as it is, even if this call has just created
    // it: whoever took the lock in between is using that file now, and removing the
    // name would pull it from under them. An empty file is all that can be left over.
    File file = openLocked(path, O_RDWR | O_CREAT, LOCK_EX, err);
    if (!file.IsOpen())
        return file;
    if (::ftruncate(file.Fd(), 0) != 0) {
        err = errno;
        return {};
    }
    return file;
}

File CreateNew(const std::string& path, int& err) {
    File file = openLocked(path, O_RDWR | O_CREAT | O_EXCL, LOCK_EX, err);
    // A folder of that name is refused as CreateExclusive refuses it.
    if (!file.IsOpen() && err == EEXIST && DirectoryExists(path))
        err = EISDIR;
    return file;
}

bool EnumerateFolder(const std::string& folder, std::vector<DirEntry>& out) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir)
        return false;
    out.clear();
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* item = ::readdir(dir.get())) {
        DirEntry entry;
        entry.Name = item->d_name;
        const std::string full = prefix + entry.Name;
        struct stat st {};
        // Links are followed, as a listing shows what they point to. A dangling link
        // is still listed, as the link itself with size 0 (it names nothing to read);
        // an entry removed since readdir saw it is skipped.
        if (::stat(full.c_str(), &st) == 0) {
            entry.IsDirectory = S_ISDIR(st.st_mode);
            entry.Size = entry.IsDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
        } else if (::lstat(full.c_str(), &st) != 0) {
            continue;
        }
        entry.IsHidden = entry.Name.front() == '.';
        entry.IsReadOnly = (st.st_mode & S_IWUSR) == 0;
        const time_t modified = st.st_mtime;
        localtime_r(&modified, &entry.LastWriteLocal);
        out.push_back(std::move(entry));
    }
    return true;
}

} // namespace velto::fs
