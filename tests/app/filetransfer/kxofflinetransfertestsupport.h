#pragma once
// The transfers the engine's tests hand to a download session.
#include <cstdint>
#include <memory>
#include <string>

#include "app/storage/services/kxfiletransfer.h"

namespace kxofflinetest {

// A peer's offer of a file or folder: its id, name, packet size and the
// offline-file server's URL for it.
inline std::shared_ptr<KXFileTransfer> offeredTransfer(const std::string& fid, const std::string& name,
                                                       std::uint64_t size, bool isDir, const std::string& url) {
    auto transfer = std::make_shared<KXFileTransfer>();
    transfer->fileID = fid;
    transfer->fileName = name;
    transfer->filePacketSize = size;
    transfer->isDir = isDir;
    transfer->urlString = url;
    return transfer;
}

}  // namespace kxofflinetest
