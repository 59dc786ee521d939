#include "platform/BeneathRoot.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(SYS_openat2)
#include <linux/openat2.h>
#endif

namespace velto::fs {
namespace {

// As many links as the kernel follows in one lookup before it gives ELOOP.
constexpr int kMaxLinks = 40;

std::atomic<bool> useKernel{true};
// Cleared for good the first time the kernel answers that it has no openat2.
std::atomic<bool> kernelHasOpenat2{true};

std::deque<std::string> SplitNames(const std::string& path) {
    std::deque<std::string> names;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        names.push_back(path.substr(pos, slash == std::string::npos ? slash : slash - pos));
        if (slash == std::string::npos)
            return names;
        pos = slash + 1;
    }
}

bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

PlaceResult FolderFailure(int e, int& err) {
    err = e;
    return e == ENOENT || e == ENOTDIR ? PlaceResult::NoFolder : PlaceResult::Failed;
}

PlaceResult Found(File folder, const std::string& name, const struct stat* st, UploadPlace& place) {
    place.Folder = std::move(folder);
    place.Name = name;
    place.Exists = st != nullptr && !S_ISDIR(st->st_mode);
    return PlaceResult::Found;
}

File OpenFolderAt(int at, const char* name) {
    return File(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// One name at a time from the root: each folder is opened without following a link,
// and a link is read and its text resolved from the folder that holds it, so that
// ".." always means the real parent. A ".." above the root, or an absolute link, leaves
// the root: refused, as the kernel's RESOLVE_BENEATH refuses them.
PlaceResult Walk(const File& root, const std::string& relative, UploadPlace& place, int& err) {
    std::vector<File> folders;
    folders.push_back(File(::fcntl(root.Fd(), F_DUPFD_CLOEXEC, 0)));
    if (!folders.back().IsOpen()) {
        err = errno;
        return PlaceResult::Failed;
    }
    std::deque<std::string> names = SplitNames(relative);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (name.empty() || name == "." || name == "..") {
            if (name == "..") {
                if (folders.size() == 1)
                    return PlaceResult::Escapes;
                folders.pop_back();
            }
            if (last) {
                err = EISDIR;
                return PlaceResult::Failed;
            }
            continue;
        }
        const int at = folders.back().Fd();
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last)
                return Found(std::move(folders.back()), name, nullptr, place);
            return FolderFailure(errno, err);
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target;
            if (++links > kMaxLinks || !ReadLinkAt(at, name, target) || target.empty() ||
                target.front() == '/')
                return PlaceResult::Escapes;
            const std::deque<std::string> more = SplitNames(target);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (last)
            return Found(std::move(folders.back()), name, &st, place);
        if (!S_ISDIR(st.st_mode))
            return FolderFailure(ENOTDIR, err);
        File next = OpenFolderAt(at, name.c_str());
        if (!next.IsOpen())
            return FolderFailure(errno, err);
        folders.push_back(std::move(next));
    }
    err = EISDIR;
    return PlaceResult::Failed;
}

#if defined(SYS_openat2)
int OpenBeneath(int at, const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    // EAGAIN: a rename elsewhere raced the lookup and the kernel could not prove it safe.
    int tries = 0;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 16);
    return fd;
}

// The kernel finds the folder; only a link in place of the file itself, which the
// kernel cannot report without resolving it, goes to the walk. False when the
// kernel has no openat2.
bool KernelPlace(const File& root, const std::string& relative, UploadPlace& place, int& err,
                 PlaceResult& result) {
    const std::size_t slash = relative.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    File folder(OpenBeneath(root.Fd(), folderPath, O_PATH | O_DIRECTORY));
    if (!folder.IsOpen()) {
        if (errno == ENOSYS)
            return false;
        result =
            errno == EXDEV || errno == ELOOP ? PlaceResult::Escapes : FolderFailure(errno, err);
        return true;
    }
    struct stat st {};
    if (name.empty() || name == "." || name == "..") {
        result = Walk(root, relative, place, err);
    } else if (::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = errno == ENOENT ? Found(std::move(folder), name, nullptr, place)
                                 : FolderFailure(errno, err);
    } else {
        result = S_ISLNK(st.st_mode) ? Walk(root, relative, place, err)
                                     : Found(std::move(folder), name, &st, place);
    }
    return true;
}
#else
bool KernelPlace(const File&, const std::string&, UploadPlace&, int&, PlaceResult&) {
    return false;
}
#endif

} // namespace

void UseKernelBeneath(bool use) {
    useKernel.store(use);
}

PlaceResult FindUploadPlace(const std::string& root, const std::string& fullPath,
                            UploadPlace& place, int& err) {
    err = 0;
    const std::string prefix = root.empty() || root.back() == '/' ? root : root + "/";
    if (prefix.empty() || fullPath.compare(0, prefix.size(), prefix) != 0)
        return PlaceResult::Escapes;
    const std::string relative = fullPath.substr(prefix.size());
    if (relative.empty() || relative.back() == '/') {
        err = EISDIR;
        return PlaceResult::Failed;
    }
    // The root itself is the operator's choice and may be reached through links.
    const File rootFolder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder.IsOpen())
        return FolderFailure(errno, err);
    PlaceResult result = PlaceResult::Failed;
    if (useKernel.load() && kernelHasOpenat2.load()) {
        if (KernelPlace(rootFolder, relative, place, err, result))
            return result;
        kernelHasOpenat2.store(false);
    }
    return Walk(rootFolder, relative, place, err);
}

} // namespace velto::fs
