#pragma once
// Downloads of one file at once share its open descriptor: machines booting together
// fetch the same few files, and a descriptor each would halve the transfers an
// open-file limit carries. A file is shared only while its name still leads to that
// very file, unchanged since it was opened (fs::StillNames), so that sharing gives
// what opening it anew would; otherwise the name is opened anew. Any thread.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace velto {

// The file at path, open read-only with a shared lock: the one another download holds,
// or a new one (fs::OpenShared, whose refusals it gives: nullptr with err set).
std::shared_ptr<const fs::File> OpenFileForDownload(const std::string& path, int& err);

// The files downloads hold open now, each counted once however many share it.
std::size_t FilesOpenForDownloads();

} // namespace velto
