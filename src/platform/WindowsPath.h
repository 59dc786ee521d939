#pragma once
// The rules of Windows path names as plain text functions, built on every system so
// that the Linux build tests them too: roots (drive letter, UNC, "\\?\" forms),
// lexical expansion with either separator, the names Windows gives another meaning
// (devices, streams, trailing dots and spaces), and confinement below a root.
// Pure functions of their arguments: any thread may call them.

#include <cstddef>
#include <string>

namespace velto::winpath {

// The length of the root of an absolute path, separator included: 3 for "C:\",
// the length of "\\server\share\" for a UNC path, and of "\\?\C:\" or
// "\\?\UNC\server\share\" for the long forms. Either separator counts. 0 when the
// path is not absolute ("a", "\a", "C:a").
std::size_t RootLength(const std::string& path);

// Lexical expansion: made absolute against cwd (itself absolute), "\" as the only
// separator, doubled separators folded, "." and ".." resolved (".." at the root stays
// there), links not resolved; a trailing separator is kept. A path starting with one
// separator takes the root of cwd. "" for an empty path, one holding a NUL, a
// drive-relative one ("C:a") or a relative one against a cwd that is not absolute.
std::string Expand(const std::string& path, const std::string& cwd);

// True for a name Windows would not take as an ordinary file name: a device (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$; any case, with any extension),
// one holding ":" (a stream or a drive) or a character the system refuses
// (control characters, < > " | ? *), and one ending in a dot or a space, which the
// system would drop and so open another file. "." and ".." are not refused here.
bool IsRefusedName(const std::string& component);

// The root as names are confined to it: expanded against cwd, without a trailing
// separator except for a bare root ("C:\"); "" when it cannot be expanded.
std::string CleanRoot(const std::string& root, const std::string& cwd);

// The full path of a client's name below root (a cleaned root), or "" when it would
// not lie below it or holds a refused name in any of its parts. Either separator
// divides the name; a leading one does not make it absolute. The root prefix is
// compared without regard to ASCII case, as Windows file systems compare names.
std::string Confine(const std::string& root, const std::string& name);

// A path below root (a cleaned root) as it reads from there: "sub\a.bin" for
// "C:\tftp\sub\a.bin" below "C:\tftp", the root compared without regard to ASCII case
// as Confine does; the path unchanged when it does not lie below root.
std::string BelowRoot(const std::string& root, const std::string& path);

// A path as the wide system calls want it, still in UTF-8: "\" separators, and the
// "\\?\" (or "\\?\UNC\") prefix on an absolute path long enough to need it.
std::string SystemForm(const std::string& path);

} // namespace velto::winpath
