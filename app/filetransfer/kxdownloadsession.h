#pragma once
// The download of one offered file, folder or set of files: one GET of the
// description's urlString, written into one download folder on the
// session's worker as it arrives.
//
// A single file is written to download folder / its name, which is the
// offered name's last component (over "\" and "/"), or the file id when that
// gives "", ".", ".." or a name with control bytes. A copy already there is
// resumed ("Range: bytes=N-") only when it is shorter than the offer and the
// record of partial downloads holds it for the same file id; any other file
// of that name makes the download take the name with "(01)", "(02)", ...
// before the extension. A reply 206 starting at the asked offset appends,
// 200 writes from the start (and the count starts again at 0), anything else
// fails writing nothing.
//
// A packet is parsed as it arrives (KXFilePacketParser); every path stays
// under the download folder (no link there is followed), an existing file
// is never touched: its entry gets the "(%02d)" name. A hostile name, a
// failed write or folder creation fails the download; what was written stays.
//
// The download is Complete when it ended without error and exactly
// filePacketSize bytes came (and the packet's last entry is whole); any other
// end is Failed.
//
// Threads: the public members are for the main thread (KXTransferEngine).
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
    // Picks the target of a single file and sets the description's fileName
    // and filePath to it; totalBytes starts at the length being resumed.
    KXDownloadSession(std::shared_ptr<KXFileTransfer> transfer, Options options);
    ~KXDownloadSession() override;

    void start() override;
    void pause() override;
    void resume() override;
    void cancel() override;

    // The single file's target, and the offset it resumes at.
    const std::string& targetPath() const { return m_targetPath; }
    std::uint64_t resumeOffset() const { return m_resumeOffset; }

    // Waits until the worker has ended (tests).
    void waitUntilFinished();

    // A single file's name under the download folder for an offered name.
    static std::string safeSingleFileName(const std::string& offeredName, const std::string& fileID);
    // "name(NN).ext" for n.
    static std::string numberedName(const std::string& name, int n);

    struct State;

private:
    friend struct State;
    // Reports of the worker, on the main thread.
    void received(std::uint64_t bytes);
    void restartedFromZero();
    void ended(const KXHTTPError& error);

    Options m_options;
    std::string m_targetPath;
    std::uint64_t m_resumeOffset = 0;
    std::shared_ptr<State> m_state;
    std::shared_ptr<KXHTTPConnectionOperation> m_operation;
};
