// libFuzzer entry: arbitrary client names against a small root folder full of links
// (out of the root, inside it, dangling, looping, absolute, a chain that leaves and
// comes back), uploaded for real. The properties: a name is refused, or its upload
// lands in a folder inside the root; nothing outside the root ever changes; the
// kernel's resolution and the walk agree; no temporary file is left behind.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/BeneathRoot.h"
#include "platform/StagedUpload.h"
#include "server/PathConfine.h"

namespace {

namespace stdfs = std::filesystem;

// Unlike assert, this still works when NDEBUG is defined, and libFuzzer reports the abort as a
// crash together with the input.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

struct Layout {
    std::string base, root, outside, rootReal;
};

// The iterator does not follow links to folders by default, so looping links cannot trap it. Links
// are listed by their own name.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        names.insert(entry.path().string());
    return names;
}

// Built once, on first use, and shared by all later inputs in the process.
const Layout& TheLayout() {
    static const Layout layout = [] {
        Layout l;
        // mkdtemp replaces the XXXXXX in place, so the string must be writable and is read only
        // after the call.
        std::string tmpl = (stdfs::temp_directory_path() / "velto-fuzz-XXXXXX").string();
        Check(::mkdtemp(tmpl.data()) != nullptr);
        l.base = tmpl;
        l.root = l.base + "/root";
        l.outside = l.base + "/outside";
        stdfs::create_directories(l.root + "/sub/deep");
        stdfs::create_directories(l.outside + "/dir");
        const auto file = [](const std::string& path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            Check(fd >= 0 && ::write(fd, "keep", 4) == 4);
            ::close(fd);
        };
        file(l.outside + "/o.bin");
        file(l.root + "/sub/s.bin");
        const auto link = [&](const std::string& text, const std::string& name) {
            Check(::symlink(text.c_str(), (l.root + "/" + name).c_str()) == 0);
        };
        link("../outside", "out");
        link("../outside/o.bin", "f.bin");
        link("../outside/missing.bin", "d.bin");
        link("sub", "in");
        link("sub/s.bin", "alias.bin");
        // Read from root/sub: the first .. gives root, the second gives base, so the link ends in
        // base/outside.
        link("../../outside", "sub/up");
        link("../sub", "sub/again");
        link("loop", "loop");
        // Leaves and returns: outside/back, created below, points to ../root/sub, so the chain
        // ends in root/sub.
        link("../outside/back", "chain");
        link(l.root + "/sub", "abs");
        link("%2e%2e", "pct");
        Check(::symlink("../root/sub", (l.outside + "/back").c_str()) == 0);
        Check(::symlink("..", (l.root + "/sub/deep/upone").c_str()) == 0);
        // The temporary folder may itself be reached through a link. RealFolder yields resolved
        // paths, so they have to be compared with a resolved root.
        l.rootReal = stdfs::canonical(l.root).string();
        return l;
    }();
    return layout;
}

// The outside file's identity and size: replaced or written, either would change.
std::pair<ino_t, off_t> Identity(const std::string& path) {
    struct stat st {};
    Check(::stat(path.c_str(), &st) == 0);
    return {st.st_ino, st.st_size};
}

std::string RealFolder(int fd) {
    // The kernel's own name for the open folder, without links, whatever path was used to open it.
    return stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024)
        return 0;
    const Layout& l = TheLayout();
    // Both snapshots must be taken before the first upload, or a change made by it would become
    // the reference.
    static const std::set<std::string> outsideAtStart = Listing(l.outside);
    static const std::pair<ino_t, off_t> outsideFile = Identity(l.outside + "/o.bin");
    // Bit 0 of the first byte chooses replacing and the remaining bytes are the name: 01 61 means
    // replace, with the name "a".
    const bool replace = (data[0] & 1) != 0;
    const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (name.find('\0') != std::string::npos)
        return 0;

    const std::string full = velto::ConfinePath(l.root, name);
    if (full.empty())
        return 0; // refused by the name: ERROR 2 "Access is denied."

    // The same name is looked up twice, first by the walk and then by the kernel. Both run before
    // anything is uploaded, so they see the same tree.
    velto::fs::UseKernelBeneath(false);
    velto::fs::UploadPlace walked;
    int err = 0;
    const velto::fs::PlaceResult walkResult = velto::fs::FindUploadPlace(l.root, full, walked, err);
    velto::fs::UseKernelBeneath(true);
    velto::fs::UploadPlace place;
    const velto::fs::PlaceResult result = velto::fs::FindUploadPlace(l.root, full, place, err);
    Check(result == walkResult);

    if (result == velto::fs::PlaceResult::Found) {
        const std::string folder = RealFolder(place.Folder.Fd());
        Check(walked.Name == place.Name && RealFolder(walked.Folder.Fd()) == folder);
        // The added slash matters: with a root of /t/root, a bare prefix test would also accept
        // /t/root2.
        Check(folder == l.rootReal || folder.rfind(l.rootReal + "/", 0) == 0);
        const std::string target = folder + "/" + place.Name;
        // Recorded before the upload creates the name. target is also built beforehand, because
        // place is moved away on the next line.
        const bool existed = ::access(target.c_str(), F_OK) == 0;
        velto::fs::StagedUpload upload = velto::fs::StageUpload(std::move(place), replace, err);
        if (upload.IsOpen()) {
            Check(upload.WriteFully("x", 1));
            // A file that was not there before is removed again, so that new names do not pile up
            // in the shared tree.
            if (upload.Publish(replace || !existed, err) && !existed)
                ::unlink(target.c_str());
        }
    }
    // Also reached when no place was found. The listing shows names added or removed, while the
    // identity shows o.bin being replaced: the upload is 1 byte, the original 4.
    Check(Listing(l.outside) == outsideAtStart);
    Check(Identity(l.outside + "/o.bin") == outsideFile);
    // upload has gone out of scope by now, so the temporary file of an unpublished upload must be
    // gone too.
    for (const std::string& entry : Listing(l.root))
        Check(!velto::fs::IsUploadTempName(stdfs::path(entry).filename().string()));
    return 0;
}
