// The "dir.txt" listing: one line per file of the requested folder, built whole
// before the first block leaves and served from memory like a file.
#include "tftp/TransferSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/Locale.h"
#include "platform/StagedUpload.h"

namespace velto {

namespace {

class TMemorySource : public TTransferSource {
public:
    explicit TMemorySource(std::string text) : text_(std::move(text)) {}

    long Read(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, n);
        position_ += n;
        return static_cast<long>(n);
    }

    std::int64_t Size() const override { return static_cast<std::int64_t>(text_.size()); }

private:
    std::string text_;
    std::size_t position_ = 0;
};

// "name<TAB>size<TAB>yyyy/mm/dd<CR><LF>", the "/" being the locale's date separator.
void AppendLine(std::string& text, const fs::DirEntry& entry, char separator) {
    // Only the low 32 bits of the size, read as a signed number: 3 GiB shows as
    // -1073741824, as the clients that read these listings expect.
    const auto size = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.Size));
    char fields[64];
    const int length =
        std::snprintf(fields, sizeof fields, "\t%d\t%04d%c%02d%c%02d\r\n", static_cast<int>(size),
                      entry.LastWriteLocal.tm_year + 1900, separator,
                      entry.LastWriteLocal.tm_mon + 1, separator, entry.LastWriteLocal.tm_mday);
    text += entry.Name;
    text.append(fields, static_cast<std::size_t>(std::max(length, 0)));
}

} // namespace

std::unique_ptr<TTransferSource> MakeDirListing(const std::string& fileName) {
    std::vector<fs::DirEntry> entries;
    if (!fs::EnumerateFolder(fs::ExtractFilePath(fileName), entries))
        return nullptr;
    const char separator = DateSeparator();
    std::string text;
    for (const fs::DirEntry& entry : entries) {
        // Files only: sub-folders (and "." and "..") are neither listed nor entered,
        // and uploads still being stored have no name yet.
        if (!entry.IsDirectory && !fs::IsUploadTempName(entry.Name))
            AppendLine(text, entry, separator);
    }
    if (text.empty())
        return nullptr;
    return std::make_unique<TMemorySource>(std::move(text));
}

} // namespace velto
