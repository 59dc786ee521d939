#pragma once
// Confinement of client-supplied file names to the root folder, and the small string
// helpers it is built from. Pure functions of their arguments (and the current folder
// for a relative root): any thread may call them.

#include <string>

namespace velto {

// The string helpers of the name confinement; none changes its argument.
std::string AddTrailingChar(const std::string& s, char c);
std::string RemoveTrailingChar(const std::string& s, char c);
std::string ReplaceChar(const std::string& s, char find, char replace);
std::string BackslashToSlash(const std::string& s);

// The root folder as the names are confined to it: absolute against the current
// folder, expanded like the names (ExpandFileName), without a trailing "/" except for
// "/" itself; "" for an empty root or one whose expansion does not fit PATH_MAX.
std::string CleanRootPath(const std::string& root);

// The full path of Name under Root, or "" when it would not lie under Root or names
// the temporary file of an upload in progress.
std::string ConfinePath(const std::string& root, const std::string& name);

// A full path that ConfinePath gave, as it reads below Root ("sub/a.bin"), with this
// system's separators; the path unchanged when it does not lie below Root.
std::string BelowRoot(const std::string& root, const std::string& full);

} // namespace velto
