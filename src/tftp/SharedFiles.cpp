#include "tftp/SharedFiles.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/Immortal.h"

namespace velto {

namespace {

struct THeldFile;

struct TOpenFiles {
    std::mutex Mu;
    // By the name the file was opened by; an entry whose file has gone is replaced
    // when its name is opened again, or swept out with the others.
    std::unordered_map<std::string, std::weak_ptr<const THeldFile>> ByName;
    std::atomic<std::size_t> Open{0};
};

// Never destroyed: a transfer may still end while the process runs its exit.
TOpenFiles& Table() {
    static Immortal<TOpenFiles> table;
    return table.value;
}

// One open file and its stamp. It never touches the table: the last download of it
// may let it go anywhere, also on a thread that holds the table's lock.
struct THeldFile {
    explicit THeldFile(fs::File file) : File(std::move(file)), Stamp(fs::StampOf(File)) {
        Table().Open.fetch_add(1, std::memory_order_relaxed);
    }
    ~THeldFile() {
        File.Close();
        Table().Open.fetch_sub(1, std::memory_order_relaxed);
    }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

    fs::File File;
    // As the file was when opened.
    const fs::FileStamp Stamp;
};

} // namespace

std::shared_ptr<const fs::File> OpenFileForDownload(const std::string& path, int& err) {
    TOpenFiles& table = Table();
    std::shared_ptr<const THeldFile> held;
    {
        std::lock_guard lock(table.Mu);
        const auto it = table.ByName.find(path);
        if (it != table.ByName.end())
            held = it->second.lock();
    }
    // Looked at outside the lock, as every call to the file system here.
    if (held && fs::StillNames(path, held->Stamp))
        return std::shared_ptr<const fs::File>(held, &held->File);
    held.reset();
    // A slow disk holds up only this download.
    fs::File file = fs::OpenShared(path, err);
    if (!file.IsOpen())
        return nullptr;
    // The file is read once from start to end; let the kernel read ahead.
    file.AdviseSequential();
    auto holder = std::make_shared<const THeldFile>(std::move(file));
    std::lock_guard lock(table.Mu);
    table.ByName[path] = holder;
    // The entries of files that no download holds any more go now and then, so that
    // the table stays about as large as the files held.
    if (table.ByName.size() > 2 * table.Open.load(std::memory_order_relaxed) + 64)
        std::erase_if(table.ByName, [](const auto& entry) { return entry.second.expired(); });
    return std::shared_ptr<const fs::File>(holder, &holder->File);
}

std::size_t FilesOpenForDownloads() {
    return Table().Open.load(std::memory_order_relaxed);
}

} // namespace velto
