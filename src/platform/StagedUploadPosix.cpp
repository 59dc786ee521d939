#include "platform/StagedUpload.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velto::fs {
namespace {

constexpr std::size_t kRandomLength = 12;
constexpr int kCreateTries = 64;
// Deeper folders are left alone by the sweep: it holds one descriptor per level.
constexpr int kSweepDepth = 48;

std::string RandomPart() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string part(kRandomLength, 'x');
    for (char& c : part)
        c = kAlphabet[pick(generator)];
    return part;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in folder is still the file open as fd.
bool StillNamed(int folder, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && SameFile(named, open);
}

int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
#if defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // A file system without the flag: a second name (refused when the name is taken),
    // then the temporary one goes.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return -1;
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

// The temporary file of name in folder, open and locked, when no upload holds it.
File TakeLeftover(int folder, const char* name) {
    File file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return {};
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(file.Fd(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(folder, name, file.Fd()))
        return {};
    return file;
}

void Sweep(int folder, int depth, int& budget, int& removed) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), &::closedir);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (--budget < 0)
            return;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (IsUploadTempName(name)) {
            // Each upload holds its temporary file locked until it ends: one that can
            // be locked is a leftover.
            const File leftover = TakeLeftover(folder, name);
            if (leftover.IsOpen() && ::unlinkat(folder, name, 0) == 0)
                ++removed;
            continue;
        }
        if (depth >= kSweepDepth || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        const File sub(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.IsOpen())
            Sweep(sub.Fd(), depth + 1, budget, removed);
    }
}

} // namespace

void StagedUpload::Discard() {
    // Removed while still locked, so that no sweep can take it in between.
    if (!temp_.empty() && folder_.IsOpen())
        ::unlinkat(folder_.Fd(), temp_.c_str(), 0);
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
    const int folder = folder_.Fd();
    const int rc = replace ? ::renameat(folder, temp_.c_str(), folder, name_.c_str())
                           : RenameNoReplace(folder, temp_, name_);
    if (rc != 0) {
        err = errno;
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
    struct stat folder {};
    if (!place.Folder.IsOpen() || ::fstat(place.Folder.Fd(), &folder) != 0) {
        err = place.Folder.IsOpen() ? errno : EBADF;
        return upload;
    }
    const std::string key =
        std::to_string(folder.st_dev) + ":" + std::to_string(folder.st_ino) + "/" + place.Name;
    if (!StagedUpload::ClaimName(key)) {
        err = EWOULDBLOCK;
        return upload;
    }
    upload.key_ = key;
    upload.name_ = place.Name;
    upload.folder_ = std::move(place.Folder);
    const int at = upload.folder_.Fd();

    mode_t mode = 0644;
    bool keepMode = false;
    struct stat target {};
    const bool exists = ::fstatat(at, upload.name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder never takes an upload's place, whether or not files may be replaced.
    if (exists && (S_ISDIR(target.st_mode) || (replace && !S_ISREG(target.st_mode)))) {
        err = S_ISDIR(target.st_mode) ? EISDIR : EACCES;
        upload.Discard();
        return upload;
    }
    if (exists && replace) {
        // A file that a reader or another writer holds is refused, as the exclusive
        // lock of a file replaced in place would be; the lock is let go at once, so
        // that readers get the old file while the new one is stored.
        const File probe(
            ::openat(at, upload.name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!probe.IsOpen() || ::flock(probe.Fd(), LOCK_EX | LOCK_NB) != 0) {
            err = errno;
            upload.Discard();
            return upload;
        }
        mode = target.st_mode & 07777;
        keepMode = true;
    }

    for (int i = 0; i < kCreateTries; ++i) {
        const std::string temp = kUploadTempPrefix + RandomPart();
        File file(
            ::openat(at, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.IsOpen()) {
            if (errno == EEXIST)
                continue;
            err = errno;
            upload.Discard();
            return upload;
        }
        // Held locked until the upload ends, which tells a sweep that it is alive. A
        // sweep that took it between its creation and the lock may have removed it.
        if (::flock(file.Fd(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(at, temp, file.Fd()))
            continue;
        if (keepMode)
            ::fchmod(file.Fd(), mode);
        upload.temp_ = temp;
        upload.file_ = std::move(file);
        return upload;
    }
    err = EEXIST;
    upload.Discard();
    return upload;
}

int RemoveUploadLeftovers(const std::string& root, int maxEntries) {
    const File folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int removed = 0;
    int budget = maxEntries;
    if (folder.IsOpen())
        Sweep(folder.Fd(), 0, budget, removed);
    return removed;
}

} // namespace velto::fs
