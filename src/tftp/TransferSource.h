#pragma once
// TTransferSource: the bytes a download serves, an open file or the "dir.txt" listing,
// read from start to end. One thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/BufferPart.h"
#include "platform/FileSystem.h"

namespace velto {

class TTransferSource {
public:
    virtual ~TTransferSource() = default;
    // Up to size bytes; 0 at the end; -1 on a read error (Error tells which).
    virtual long Read(std::uint8_t* buffer, std::size_t size) = 0;
    // The number of bytes it holds; -1 when unknown.
    virtual std::int64_t Size() const { return -1; }
    // Fills the parts in order as one read of their total size would, for a window of
    // blocks: the bytes read (fewer only at the end), or -1 on a read error. The parts
    // may be changed on the way.
    virtual long ReadScattered(TBufferPart* parts, int count);
    // The next block of up to size bytes in a buffer of the source's own, with kHead
    // bytes free in front of it for a packet's head, so that a DATA packet is made in
    // place: got is the bytes (0 at the end, -1 on a read error). Valid until the
    // next read.
    virtual std::uint8_t* ReadWithHead(std::size_t size, long& got);
    // The error value of the read that failed.
    virtual int Error() const { return 0; }

    static constexpr std::size_t kHead = 4;

private:
    std::vector<std::uint8_t> headed_;
};

// The source over an open file: full blocks until the end, taken from the file in
// pieces of many small blocks (one read for a few dozen lock-step blocks, bounded
// memory, each block with its head's room in front) and block by block when blocks are
// large; a read that fails, even part-way through a piece, gives -1 rather than the
// bytes read before it.
std::unique_ptr<TTransferSource> MakeFileSource(fs::File file);
// The same over a file that other downloads may be reading too (SharedFiles.h).
std::unique_ptr<TTransferSource> MakeFileSource(std::shared_ptr<const fs::File> file);

// The "dir.txt" listing of the folder that fileName (a full path) is in: one line per
// file; nothing when there is no file to list.
std::unique_ptr<TTransferSource> MakeDirListing(const std::string& fileName);

} // namespace velto
