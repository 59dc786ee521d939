// What a staged upload does alike on every system: its ownership, which moves, and the
// record of the names being uploaded.
#include "platform/StagedUpload.h"

#include <mutex>
#include <set>

#include "platform/Immortal.h"

namespace velto::fs {
namespace {

// The targets this process is storing uploads to, by folder and name (as each system
// compares them): a second upload of the same name is refused while the first runs,
// as when the upload held the target itself. Threads may still end uploads during exit.
struct UploadNames {
    std::mutex lock;
    std::set<std::string> names;
};

UploadNames& Uploading() {
    static Immortal<UploadNames> names;
    return names.value;
}

} // namespace

StagedUpload::~StagedUpload() {
    Discard();
}

StagedUpload::StagedUpload(StagedUpload&& other) noexcept {
    *this = std::move(other);
}

StagedUpload& StagedUpload::operator=(StagedUpload&& other) noexcept {
    if (this != &other) {
        Discard();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
        name_.swap(other.name_);
        temp_.swap(other.temp_);
        key_.swap(other.key_);
    }
    return *this;
}

bool StagedUpload::ClaimName(const std::string& key) {
    UploadNames& uploading = Uploading();
    const std::lock_guard<std::mutex> hold(uploading.lock);
    return uploading.names.insert(key).second;
}

void StagedUpload::ReleaseName() {
    if (key_.empty())
        return;
    UploadNames& uploading = Uploading();
    const std::lock_guard<std::mutex> hold(uploading.lock);
    uploading.names.erase(key_);
    key_.clear();
}

} // namespace velto::fs
