#pragma once
// The upload of one offline-file transfer: a series of POST requests to
// "<base>/?ver=1&check=..&fid=..&fsize=..&range=N", each carrying one entry
// header or one piece of at most 204,800 bytes of a file, built one at a
// time on the session's worker ("com.kx.offline.upload.queue") and sent over
// its one connection. A plain single file has no header and resumes where
// the server's first "Range" reply says it stopped.
//
// Completion needs the server's confirmation (a reply "Range" of
// filePacketSize - 1); until then totalBytes stops at filePacketSize - 1.
// Every request answered without that confirmation: Failed. An item that is
// gone, unreadable, or whose size changed since the packet size was counted
// fails the upload before any of its bytes are sent. A failed request fails
// it; nothing is retried.
//
// Threads: the public members are for the main thread (KXTransferEngine).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/filetransfer/kxtransferengine.h"

namespace platform {
class DispatchQueue;
}

class KXUploadSession : public KXTransferEngine {
public:
    static constexpr std::uint64_t kPieceLength = 204800;

    // The server's address and port text (none: "http://host"), the check
    // password. The description's fileID and filePacketSize must be formed
    // (KXFileManager::getfileidWithFileTransfer).
    struct Server {
        std::string host;
        std::optional<std::string> port;
        std::string password;
    };
    KXUploadSession(std::shared_ptr<KXFileTransfer> transfer, Server server);
    ~KXUploadSession() override;

    // Once: Transferring, then the requests on the worker. Sets the
    // description's host, port, urlString and (as read) fileSize.
    void start() override;
    // Final Cancelled (unless already final); the request under way is ended.
    void cancel() override;

    // Waits until the worker has ended (tests).
    void waitUntilFinished();

    struct State;

private:
    friend struct State;
    // Reports of the worker, on the main thread.
    void uploadProgress(std::uint64_t written);
    void resumedAt(std::uint64_t offset);
    void complete();

    std::shared_ptr<State> m_state;
    std::shared_ptr<platform::DispatchQueue> m_worker;
};
