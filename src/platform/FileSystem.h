#pragma once
// File-system helpers the server is written against: existence checks, lexical
// full-path expansion, files opened with share modes (flock), folder enumeration,
// the executable's path, creating folders with their parents, free space, the OS
// error text.
// All of it is safe to call from any thread.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/BufferPart.h"

namespace velto::fs {

// True for an existing regular file (a symbolic link is followed); false for a folder.
bool FileExists(const std::string& path);
// True for an existing folder (a symbolic link is followed).
bool DirectoryExists(const std::string& path);

// Lexical expansion: made absolute against the current folder, "//" folded, "." and
// ".." resolved (".." at "/" stays at "/"), links not resolved. A trailing "/" is kept
// ("/a/b/" stays "/a/b/", "/" stays "/"; "/a/b/." gives "/a/b"). Returns "" for an empty
// name, a name holding a NUL, or a result that does not fit PATH_MAX with its NUL.
std::string ExpandFileName(const std::string& path);

// True where file names follow the Windows rules (platform/WindowsPath.h): drive and
// UNC roots, "\\" separators, names compared without case.
bool WindowsNames();

// Everything up to and including the last "/" ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// Everything after the last "/".
std::string ExtractFileName(const std::string& path);

// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// The running executable's full path (/proc/self/exe).
std::string ExecutablePath();

// The bytes an unprivileged user may still write on the file system holding path
// (statvfs: free blocks for users times the fragment size); false when it cannot be
// asked.
bool AvailableSpace(const std::string& path, std::uint64_t& bytes);

// The size of an existing regular file (links followed); 0 for anything else.
std::uint64_t FileSize(const std::string& path);

// The operating system's text for an errno value (strerror).
std::string OsErrorText(int err);

// The owner of an open descriptor (a file's, a socket's): closed, and a file's lock
// released, on destruction.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // False when close(2) reported an error (a write that failed late); Error tells
    // which. The descriptor is closed either way.
    bool Close();
    // Gives the descriptor up without closing it; -1 when none is held.
    int Release();

    // One read(2) / write(2) with EINTR retried; -1 on error (Error tells which).
    long Read(void* buffer, std::size_t size);
    long Write(const void* data, std::size_t size);
    // Reads until size bytes are in or the file ends: the bytes read, or -1 on an
    // error, even one after part of them (a short result means the end of the file).
    long ReadFully(void* buffer, std::size_t size);
    // Writes all of size bytes, however many calls that takes: a short write is
    // followed by one for the rest, and one that takes nothing or fails fails it all.
    bool WriteFully(const void* data, std::size_t size);
    // Fills the parts in order from the file position as one read of their total size
    // would: readv(2) again for what a short read left, EINTR retried. The bytes read
    // (fewer only at the end of the file), or -1 on an error. The parts are advanced
    // past what was read.
    long ReadScattered(TBufferPart* parts, int count);
    // The error value of the last call that failed; 0 before any did.
    int Error() const { return error_; }
    // Tells the kernel the file will be read once from start to end (read-ahead).
    void AdviseSequential();
    // The size of a regular file; -1 for any other kind or when it cannot be read.
    std::int64_t RegularFileSize() const;

private:
    int fd_ = -1;
    int error_ = 0;
};

// Reads that neither use nor move the file's position, so that several readers may
// share one open file, each at its own place; the error value goes to err, not to the
// file. ReadFullyAt: until size bytes are in or the file ends, the bytes read (a short
// result means the end of the file), or -1 on an error, even one after part of them.
// ReadScatteredAt: as File::ReadScattered, from offset. A descriptor without positions
// (a pipe) is read in its stream order.
long ReadFullyAt(const File& file, void* buffer, std::size_t size, std::uint64_t offset, int& err);
long ReadScatteredAt(const File& file, TBufferPart* parts, int count, std::uint64_t offset,
                     int& err);
// What tells an open file apart and what decides access to it, taken when it is
// opened: which file it is, its rights and owner, and when its status last changed.
struct FileStamp {
    bool Known = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint32_t Mode = 0;
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::int64_t ChangedSec = 0;
    std::int64_t ChangedNsec = 0;
};
// The open file's stamp; not Known where the system cannot tell (always on Windows,
// where it would take a handle of its own).
FileStamp StampOf(const File& file);
// Whether path leads now to the file of that stamp, unchanged since (the same rights
// and owner, and no change of its status), so that opening path again would give the
// same file with the same access. False for a stamp not Known or a path not found.
bool StillNames(const std::string& path, const FileStamp& stamp);

// Opens an existing file read-only with a shared lock (LOCK_SH | LOCK_NB): other
// readers may share it, a writer holding the exclusive lock makes it fail.
// On failure returns a closed File and stores errno in err (EWOULDBLOCK for a lock conflict).
// Regular files only (links followed): a folder gives EISDIR, a FIFO, device or socket EACCES.
File OpenShared(const std::string& path, int& err);

// Opens or creates the file read-write, takes the exclusive lock (LOCK_EX | LOCK_NB)
// and only then empties it, so a refused open never touches the file's content.
// On failure returns a closed File and stores errno in err; the same file kinds as
// OpenShared are refused.
File CreateExclusive(const std::string& path, int& err);

// Creates a file that must not exist yet (O_EXCL: a link of that name counts as
// existing), read-write with the exclusive lock. Fails with EEXIST when a file of that
// name has appeared, with EISDIR when it names a folder.
File CreateNew(const std::string& path, int& err);

struct DirEntry {
    std::string Name;
    bool IsDirectory = false;
    bool IsHidden = false;   // name starts with "."
    bool IsReadOnly = false; // no write permission for the owner
    std::uint64_t Size = 0;
    std::tm LastWriteLocal{}; // last modification, local time
};

// Lists the entries of a folder in the order the file system gives them ("." and
// ".." included, as folders) into out, which is cleared first. Links are followed; a
// dangling link is listed as a file of size 0. A folder's Size is 0.
// Returns false when the folder cannot be opened.
bool EnumerateFolder(const std::string& folder, std::vector<DirEntry>& out);

} // namespace velto::fs
