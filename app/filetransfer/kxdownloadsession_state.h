#pragma once
// The download's side on its worker (KXDownloadSession::State): the reply's
// status, the files it writes under their temporary names, the packet's
// entries, the final names and the failure. Only kxdownloadsession*.cpp
// include it.
//
// Threads: the worker of the running attempt calls acceptResponse,
// acceptBody, the sink and finish; the main thread reads and prepares the
// state only between attempts (after the attempt's end was reported, which
// the worker posts as its last act).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/filetransfer/kxdownloadsession.h"
#include "app/filetransfer/kxfilepacket.h"
#include "app/filetransfer/kxhttpclient.h"

// ---- the record of partial single-file downloads: "fid\tpath" lines ----
namespace kxdownloadrecord {
bool holds(const std::string& recordPath, const std::string& fid, const std::string& path);
// Adds (or, with add false, removes) the line of `path`.
void set(const std::string& recordPath, const std::string& fid, const std::string& path, bool add);
}  // namespace kxdownloadrecord

struct KXDownloadSession::State : public KXFilePacketSink {
    // The file being written: the single file, or a packet's file entry.
    struct Entry {
        std::string parent;   // its folder under the download folder ("" for the folder itself)
        std::string leaf;     // the name it is to take
        std::string partial;  // the name it is written under, in the same folder
        std::uint64_t size = 0;
        std::uint64_t contentStart = 0;  // the stream offset of its first byte
        // The partial file is this download's (made by it, or recorded as
        // its own): only then are its bytes resumed.
        bool owned = false;
    };

    // ---- fixed when the session is made ----
    bool isPacket = false;
    std::uint64_t packetSize = 0;
    std::string folder;

    // ---- kept across attempts ----
    std::optional<Entry> entry;
    // A packet: the stream offset up to which every entry is whole on disk.
    std::uint64_t committed = 0;
    // A single file: the name it took when complete.
    std::string finishedLeaf;

    // ---- one attempt, set on the main thread before it starts ----
    std::uint64_t askedOffset = 0;
    // The bytes of `entry` on disk (none: its partial file is missing).
    std::optional<std::uint64_t> entryOnDisk;

    // ---- one attempt, the worker's ----
    std::uint64_t received = 0;  // the stream offset reached
    std::uint64_t skip = 0;      // bytes of a whole reply that are on disk already
    int rootFd = -1;
    // The entry's partial file and its folder, open while it is written.
    int entryFd = -1;
    int entryDirFd = -1;
    std::unique_ptr<KXFilePacketParser> parser;
    // A 416 to a request from the offered size: every byte is on disk.
    bool nothingMissing = false;
    KXTransferFailure failure;
    // Every byte is where it belongs (set by finish).
    bool completed = false;

    // Main thread only; cleared when the session goes.
    KXDownloadSession* owner = nullptr;

    ~State() override;

    // Main thread, before an attempt: the offset to ask from what is on disk.
    void prepareAttempt();
    // The partial file's path (for the record and tests).
    std::string partialPath() const;

    // The worker's hooks of one attempt.
    bool acceptResponse(const KXHTTPResponse& response, const std::weak_ptr<State>& weak);
    bool acceptBody(const char* bytes, std::size_t length);
    KXHTTPError finish(const KXHTTPError& error);

    // The sink of a packet.
    bool packetFolder(const std::string& name) override;
    bool packetEmptyFile(const std::string& name) override;
    bool packetFileBegin(const std::string& name, std::uint64_t size) override;
    bool packetFileData(const char* bytes, std::size_t length) override;
    bool packetFileEnd() override;

    // The failure of a transfer error or of a reply status.
    static KXTransferFailure failureOf(const KXHTTPError& error);
    static KXTransferFailure failureOfStatus(long status);

private:
    bool refuse(KXTransferFailure why);
    bool openRoot();
    void closeFiles();
    // The folder holding `name`'s last part, opened without following
    // links (and made as needed when `make`); -1 with errno on failure.
    int openParent(const std::string& name, std::string& leaf, bool make = true);
    int createEntryFile(const std::string& name);
    // Opens `entry`'s partial file for this attempt at entryOnDisk bytes.
    bool openEntry();
    // Closes `entry`'s partial file and gives it its final name.
    bool finishEntry(bool sync);
    // A failed attempt: `entry`'s partial file, open and holding no byte,
    // has nothing to resume and goes (a refused reply leaves nothing).
    void removeEmptyPartial();
};
