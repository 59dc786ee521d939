#pragma once
// An upload stored under a hidden temporary name beside its target, which takes the
// target's name only when it is complete: a failed upload leaves the old file whole
// (or no file), and a reader meanwhile gets the old file. The temporary file goes on
// every path that does not publish it; those a crash leaves are swept away at the next
// start. An object belongs to one thread; the process-wide record of names being
// uploaded is locked.

#include <cstdint>
#include <string>

#include "platform/BeneathRoot.h"
#include "platform/FileSystem.h"

namespace velto::fs {

// Every temporary upload file's name starts with this: hidden, and recognisable.
inline constexpr const char* kUploadTempPrefix = ".velto-upload.";

// True for the name of an upload's temporary file (the last part of a path).
inline bool IsUploadTempName(const std::string& name) {
    return name.rfind(kUploadTempPrefix, 0) == 0;
}

class StagedUpload {
public:
    StagedUpload() = default;
    ~StagedUpload(); // removes the temporary file unless published
    StagedUpload(StagedUpload&& other) noexcept;
    StagedUpload& operator=(StagedUpload&& other) noexcept;
    StagedUpload(const StagedUpload&) = delete;
    StagedUpload& operator=(const StagedUpload&) = delete;

    bool IsOpen() const { return file_.IsOpen(); }
    // Writes all of size bytes to the temporary file; false when it could not.
    bool WriteFully(const void* data, std::size_t size) { return file_.WriteFully(data, size); }

    // Gives the temporary file the target's name. replace false: a file that has taken
    // the name meanwhile is kept, and this fails with EEXIST. On failure the temporary
    // file is removed and err holds the reason.
    bool Publish(bool replace, int& err);

    // The temporary file's name in the target's folder (tests).
    const std::string& TempName() const { return temp_; }

private:
    friend StagedUpload StageUpload(UploadPlace place, bool replace, int& err);
    void Discard();
    // Records key (the target's folder and name) as being uploaded by this process:
    // false when another upload holds it already.
    static bool ClaimName(const std::string& key);
    // Lets key_ go, for the next upload of that name.
    void ReleaseName();

    File folder_;
    std::string name_;
    std::string temp_;
    File file_;
    // The key under which the target's name is recorded as being uploaded.
    std::string key_;
};

// Opens the temporary file for an upload to place. The name must not be one another
// upload of this process is storing (EWOULDBLOCK), nor a folder (EISDIR). With replace,
// an existing target must be a regular file (EACCES) that no other opener holds locked
// (EWOULDBLOCK), and it lends its permission bits to the new file; without, Publish
// keeps whatever has the name. On failure returns a closed object, err says why.
StagedUpload StageUpload(UploadPlace place, bool replace, int& err);

// Removes the temporary files of uploads that no process is storing any more (a
// crash's leftovers) in root and the folders beneath it, links not followed, looking
// at no more than maxEntries names. Returns how many it removed.
int RemoveUploadLeftovers(const std::string& root, int maxEntries = 200000);

} // namespace velto::fs
