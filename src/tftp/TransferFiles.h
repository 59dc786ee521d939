#pragma once
// The files of a transfer: the download's source opened (or the listing built) and the
// upload's temporary file staged beside its target, then published under its name.
// Each refusal comes back as the ERROR that says why, for the flow to send. One thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/StagedUpload.h"
#include "tftp/TransferRequest.h"
#include "tftp/TransferSource.h"

namespace velto {

// An ERROR to send; Code -1: none.
struct TRefusal {
    int Code = -1;
    std::string Text;
};

// The source of a download, or nothing with the refusal.
std::unique_ptr<TTransferSource> OpenForRead(const TTransferRequest& request, TRefusal& refusal);
// The upload's temporary file beside its target, or a closed one with the refusal.
// size: the upload's announced size, checked against the free space.
fs::StagedUpload OpenForWrite(const TTransferRequest& request, std::optional<std::uint64_t> size,
                              TRefusal& refusal);
// Gives the stored upload its target's name; false with the refusal.
bool PublishUpload(fs::StagedUpload& file, const TTransferRequest& request, TRefusal& refusal);

} // namespace velto
