#pragma once
// Whole-file reads and atomic whole-file replacement for small text files such as
// the settings file. Any thread may call these; they share no state.

#include <string>

namespace velto {

// Reads the whole file into text. False (text untouched) when no file of that name
// exists; throws std::runtime_error with the path and the OS reason when it exists
// but cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

// Replaces the file with text: writes a uniquely named temporary file beside it,
// flushes it to disk and renames it over the target. An existing target keeps its
// permission bits, a new one gets 0644. On any failure the temporary file is removed,
// the old target is left as it was, and std::runtime_error is thrown.
void ReplaceFileAtomically(const std::string& path, const std::string& text);

} // namespace velto
