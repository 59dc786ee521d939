#pragma once
// Where an upload lands, found with every link followed and never outside the root
// folder: the kernel's own guarantee (openat2 with RESOLVE_BENEATH) where the system
// has it, otherwise a walk of one name at a time in which the system never follows a
// link by itself. Any thread may call these; they share no state but the mode switch.

#include <string>

#include "platform/FileSystem.h"

namespace velto::fs {

// The folder an upload's file lies in, held open (so that a folder moved or replaced
// by a link meanwhile changes nothing), and the file's own name in it (never a link).
struct UploadPlace {
    File Folder;
    std::string Name;
    // A file of that name exists there (anything but a folder).
    bool Exists = false;
};

enum class PlaceResult {
    Found,
    Escapes,  // a link (or "..") leads out of the root, an absolute link, or too many links
    NoFolder, // a folder on the way is missing or is not a folder
    Failed,   // any other reason, in err
};

// Finds where the file fullPath (root + "/" + a confined name) lies. Links on the way
// are followed, those that stay inside the root included; a link in place of the file
// itself is followed too, also when what it names does not exist yet.
PlaceResult FindUploadPlace(const std::string& root, const std::string& fullPath,
                            UploadPlace& place, int& err);

// False forces the walk even where openat2 exists (tests of both ways); true (the
// default) uses the kernel whenever it knows openat2.
void UseKernelBeneath(bool use);

} // namespace velto::fs
