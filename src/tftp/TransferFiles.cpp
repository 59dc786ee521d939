#include "tftp/TransferFiles.h"

#include <utility>

#include "platform/OsError.h"
#include "platform/Text.h"
#include "tftp/SharedFiles.h"
#include "tftp/TftpTypes.h"

namespace velto {

namespace {

bool IsDirTxt(const std::string& name) {
    return text::EqualsIgnoringAsciiCase(name, "dir.txt");
}

// Whether an upload of size bytes fits: the free space of the target's file system,
// plus what the file it replaces holds now. When the space cannot be asked, the
// upload is let through (a full disk still ends it with "Unable to write").
bool RoomFor(const std::string& fileName, std::uint64_t size) {
    std::uint64_t available = 0;
    if (!fs::AvailableSpace(fs::ExtractFilePath(fileName), available))
        return true;
    return size <= available + fs::FileSize(fileName);
}

void Refuse(TRefusal& refusal, int code, std::string text) {
    refusal.Code = code;
    refusal.Text = std::move(text);
}

} // namespace

std::unique_ptr<TTransferSource> OpenForRead(const TTransferRequest& request, TRefusal& refusal) {
    if (request.FileName.empty()) {
        Refuse(refusal, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::InvalidFileName);
        return nullptr;
    }
    // Decided on the name alone, before any look at the disk: while listings are on,
    // a real file called "dir.txt" is never served.
    if (request.Settings.SupportDirTxt && IsDirTxt(fs::ExtractFileName(request.FileName))) {
        std::unique_ptr<TTransferSource> listing = MakeDirListing(request.FileName);
        if (!listing)
            Refuse(refusal, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::FileNotFound);
        return listing;
    }
    if (!fs::FileExists(request.FileName)) {
        Refuse(refusal, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::FileNotFound);
        return nullptr;
    }
    int err = 0;
    std::shared_ptr<const fs::File> file = OpenFileForDownload(request.FileName, err);
    if (!file) {
        Refuse(refusal, TFTP_ERR_UNDEFINED,
               FormatCannotOpen(request.FileName, fs::OsErrorText(err)));
        return nullptr;
    }
    return MakeFileSource(std::move(file));
}

fs::StagedUpload OpenForWrite(const TTransferRequest& request, std::optional<std::uint64_t> size,
                              TRefusal& refusal) {
    const TTransferSettings& settings = request.Settings;
    if (request.FileName.empty()) {
        Refuse(refusal, TFTP_ERR_ACCESS_VIOLATION, tftpmsg::AccessDenied);
        return {};
    }
    // The name is confined to the root; the file it names must be too, after every
    // link on its way is followed.
    fs::UploadPlace place;
    int err = 0;
    switch (fs::FindUploadPlace(settings.RootPath, request.FileName, place, err)) {
    case fs::PlaceResult::Found:
        break;
    case fs::PlaceResult::Escapes:
        Refuse(refusal, TFTP_ERR_ACCESS_VIOLATION, tftpmsg::AccessIsDenied);
        return {};
    case fs::PlaceResult::NoFolder:
        // No folder is ever created for an upload.
        Refuse(refusal, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::InvalidDirectory);
        return {};
    case fs::PlaceResult::Failed:
        Refuse(refusal, TFTP_ERR_UNDEFINED,
               FormatCannotCreate(request.FileName, fs::OsErrorText(err)));
        return {};
    }
    const bool exists = place.Exists;
    if (exists) {
        if (!settings.AllowOverwrite) {
            Refuse(refusal, TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
            return {};
        }
    } else if (!settings.AllowCreate) {
        Refuse(refusal, TFTP_ERR_FILE_NOT_FOUND, tftpmsg::CreateProhibited);
        return {};
    }
    if (size && !RoomFor(request.FileName, *size)) {
        Refuse(refusal, TFTP_ERR_DISK_FULL, tftpmsg::DiskFull);
        return {};
    }
    // Stored under a temporary name until the last block is in: a file that a reader
    // or another upload holds is refused with its content untouched.
    fs::StagedUpload file = fs::StageUpload(std::move(place), settings.AllowOverwrite, err);
    if (file.IsOpen())
        return file;
    // With overwriting off, a name another upload is storing counts as existing.
    if (!exists && !settings.AllowOverwrite && oserror::WouldBlock(err))
        Refuse(refusal, TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
    else
        Refuse(refusal, TFTP_ERR_UNDEFINED,
               FormatCannotCreate(request.FileName, fs::OsErrorText(err)));
    return file;
}

bool PublishUpload(fs::StagedUpload& file, const TTransferRequest& request, TRefusal& refusal) {
    // With overwriting off, a file that took the name meanwhile is kept.
    int err = 0;
    if (file.Publish(request.Settings.AllowOverwrite, err))
        return true;
    if (oserror::AlreadyExists(err) && !request.Settings.AllowOverwrite)
        Refuse(refusal, TFTP_ERR_FILE_EXISTS, tftpmsg::OverwriteProhibited);
    else
        Refuse(refusal, TFTP_ERR_UNDEFINED,
               FormatCannotCreate(request.FileName, fs::OsErrorText(err)));
    return false;
}

} // namespace velto
