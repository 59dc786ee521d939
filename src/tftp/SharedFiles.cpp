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
    // or removed by whoever finds it.
    std::unordered_map<std::string, std::weak_ptr<const THeldFile>> ByName;
    std::atomic<std::size_t> Open{0};
};

// Never destroyed: a transfer may still end while the process runs its exit.
TOpenFiles& Table() {
    static Immortal<TOpenFiles> table;
    return table.value;
}

// One open file and the name it is known by. The last download of it closes it and
// takes its entry out, unless the name has been opened anew meanwhile.
struct THeldFile {
    THeldFile(std::string path, fs::File file)
        : Path(std::move(path)), File(std::move(file)), Stamp(fs::StampOf(File)) {
        Table().Open.fetch_add(1, std::memory_order_relaxed);
    }
    ~THeldFile() {
        TOpenFiles& table = Table();
        {
            std::lock_guard lock(table.Mu);
            const auto it = table.ByName.find(Path);
            if (it != table.ByName.end() && it->second.expired())
                table.ByName.erase(it);
        }
        File.Close();
        table.Open.fetch_sub(1, std::memory_order_relaxed);
    }
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;

    const std::string Path;
    fs::File File;
    // As the file was when opened.
    const fs::FileStamp Stamp;
};

} // namespace

std::shared_ptr<const fs::File> OpenFileForDownload(const std::string& path, int& err) {
    TOpenFiles& table = Table();
    {
        std::lock_guard lock(table.Mu);
        const auto it = table.ByName.find(path);
        if (it != table.ByName.end()) {
            if (std::shared_ptr<const THeldFile> held = it->second.lock();
                held && fs::StillNames(path, held->Stamp))
                return std::shared_ptr<const fs::File>(held, &held->File);
        }
    }
    // Opened outside the lock: a slow disk holds up only this download.
    fs::File file = fs::OpenShared(path, err);
    if (!file.IsOpen())
        return nullptr;
    // The file is read once from start to end; let the kernel read ahead.
    file.AdviseSequential();
    auto holder = std::make_shared<const THeldFile>(path, std::move(file));
    std::lock_guard lock(table.Mu);
    table.ByName[path] = holder;
    return std::shared_ptr<const fs::File>(holder, &holder->File);
}

std::size_t FilesOpenForDownloads() {
    return Table().Open.load(std::memory_order_relaxed);
}

} // namespace velto
