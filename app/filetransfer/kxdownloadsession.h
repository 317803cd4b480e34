#pragma once
// The download of one offered file, folder or set of files: one GET of the
// description's urlString (one more for each retry), written into one
// download folder on the session's worker as it arrives.
//
// A single file is written to download folder / its name, which is the
// offered name's last component (over "\" and "/"), or the file id when that
// gives "", ".", ".." or a name with control bytes; a name whose file, or
// whose "<name>.part", is there already gives way to the name with "(01)",
// "(02)", ... before the extension. The bytes go to "<name>.part" beside it,
// and the file takes its name only once it holds every offered byte (on
// disk, synced); should a file have taken that name meanwhile, the next
// free numbered name (nothing is ever replaced). The record of partial
// downloads (file id and partial file per line) holds the ".part" until
// then; a later session for the same file id resumes a recorded ".part"
// shorter than the offer ("Range: bytes=N-", N its length), as it does a
// partial copy an earlier version left under the final name (moved to its
// ".part" first). A reply 206 must start at the asked offset and name the
// offered size; 200 writes from the start again (the count starts again at
// 0); 416 for an offset at the offered size means nothing was missing;
// anything else fails writing nothing.
//
// A packet is parsed as it arrives (KXFilePacketParser); every path stays
// under the download folder (no link there is followed), an existing file
// is never touched: each file entry is written to "<leaf>.part" and takes
// its name, or the first free "(%02d)" name, once whole. A hostile name, a
// failed write or folder creation fails the download.
//
// A failed download keeps what it wrote and says why (failure()); a partial
// file it made and wrote no byte into goes, and its line in the record, so
// that nothing of a refused download stays on the disk. retry() asks for the
// rest: from the ".part"'s length on disk, for a packet from
// the end of its last whole entry or from the bytes of its unfinished entry
// on disk (a whole reply to that skips what is there). A transfer that
// moves no byte for the stall limit fails as a lost connection. Cancel
// keeps a single file's ".part" (and its record) for a later offer; a
// packet's unfinished entry, which nothing later resumes, is removed when
// the session goes.
//
// The download is Complete when it ended without error, exactly
// filePacketSize bytes came (and the packet's last entry is whole), and the
// file is under its final name; until then totalBytes stops one byte short
// of filePacketSize, so that nobody takes the count for the end.
//
// An attempt that would need more bytes than the download folder's file
// system has free (the offered size less what is on disk) is refused before
// its request, writing nothing; a retry looks again.
//
// Threads: the public members are for the main thread (KXTransferEngine).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/filetransfer/kxtransferengine.h"

class KXHTTPConnectionOperation;

class KXDownloadSession : public KXTransferEngine {
public:
    struct Options {
        std::string downloadFolder;
        // The file that records this account's partial single-file downloads
        // (file id and path per line); empty: no record, nothing is resumed.
        std::string partialRecordPath;
    };
    // The bytes free for the user in a folder's file system; none when it
    // cannot tell (nothing is refused then).
    using FreeSpace = std::function<std::optional<std::uint64_t>(const std::string& folder)>;
    // What a file being received is called until it is whole.
    static constexpr const char* kPartialSuffix = ".part";

    // Picks the target of a single file and sets the description's fileName
    // and filePath to it; totalBytes starts at the length being resumed.
    KXDownloadSession(std::shared_ptr<KXFileTransfer> transfer, Options options);
    ~KXDownloadSession() override;

    // Before start: how the free space is measured (default freeSpaceOf).
    void setFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }

    void start() override;
    void pause() override;
    void resume() override;
    void cancel() override;
    bool canRetry() const override;
    bool retry() override;

    // The single file's final path (the name it got, once complete), the
    // partial file it is written to, and the offset the first request asks.
    const std::string& targetPath() const { return m_targetPath; }
    std::string partialPath() const;
    std::uint64_t resumeOffset() const { return m_resumeOffset; }

    // Waits until the worker has ended (tests).
    void waitUntilFinished();

    // A single file's name under the download folder for an offered name.
    static std::string safeSingleFileName(const std::string& offeredName, const std::string& fileID);
    // "name(NN).ext" for n.
    static std::string numberedName(const std::string& name, int n);
    // The bytes free for the user on the file system holding `folder`.
    static std::optional<std::uint64_t> freeSpaceOf(const std::string& folder);

    struct State;

private:
    friend struct State;
    // One GET from the offset the state's files give.
    void startAttempt();
    // Why the attempt prepared cannot fit in the download folder; none
    // when it fits or the free space is unknown.
    KXTransferFailure roomFailure() const;
    // Reports of the worker, on the main thread.
    void received(std::uint64_t bytes);
    void restartedFromZero();
    void ended(const KXHTTPError& error);
    // A failed attempt left no partial file (refused before its request, or
    // its empty one removed): the record forgets it too.
    void forgetMissingPartial();

    Options m_options;
    FreeSpace m_freeSpace;
    std::string m_targetPath;
    std::uint64_t m_resumeOffset = 0;
    // The partial file recorded when the download began.
    std::string m_recordedPartial;
    std::shared_ptr<State> m_state;
    std::shared_ptr<KXHTTPConnectionOperation> m_operation;
};
