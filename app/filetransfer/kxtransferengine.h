#pragma once
// What the upload and the download have in common: the status, the bytes
// moved and the speed text, all changed on the main thread in the order
// things happened, each change told to the listener.
//
// Status numbers: 1 Ready, 2 Transferring, 3 Complete (every byte moved and,
// for an upload, confirmed by the server), 4 Failed, 5 Cancelled. 3, 4 and 5
// are final: the first final state stands, so cancel() after completion or
// failure changes nothing; only retry() leaves Failed, for a transfer that
// can go on from what it moved (a download). On completion totalBytes
// equals the description's filePacketSize and changes before the status
// does. A failure carries its reason (KXTransferFailure).
//
// Threads: every member is for the main thread. Work runs on the engine's
// worker; its reports reach the main loop (platform::MainLoop). Destroying
// an engine cancels it and waits for its worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/filetransfer/kxhttpclient.h"

class KXFileTransfer;

enum KXTransferEngineStatus : std::int32_t {
    KXTransferEngineReady = 1,
    KXTransferEngineTransferring = 2,
    KXTransferEngineComplete = 3,
    KXTransferEngineFailed = 4,
    KXTransferEngineCancelled = 5,
};

// Why a transfer failed, as the person is told: the kind, a detail for some
// kinds (the reply's status, the system's error text) and a description
// for the log.
struct KXTransferFailure {
    enum class Kind {
        None,
        NoSpace,         // the device of the download folder is full
        TooLarge,        // refused before a byte: larger than the free space (detail: the free bytes)
        ConnectionLost,  // the connection failed, closed early or went silent
        Refused,         // the service answered with an error status (detail: the status)
        FileRemoved,     // the service no longer holds the file (404, 410)
        FileChanged,     // the service's file is not the one offered (another size, range)
        BadReply,        // the reply is not the file offered (an error page, a broken packet)
        WriteFailed,     // the file could not be written (detail: the system's error text)
        Other,
    };
    Kind kind = Kind::None;
    std::string detail;
    std::string description;

    static KXTransferFailure of(Kind kind, std::string description, std::string detail = {}) {
        return {kind, std::move(detail), std::move(description)};
    }
    // The kind of a failed write or file operation's errno: NoSpace for a
    // full device or quota, else WriteFailed with the error's text.
    static KXTransferFailure ofErrno(int error, const std::string& what);
    explicit operator bool() const { return kind != Kind::None; }
};

class KXTransferEngine {
public:
    struct Listener {
        // After totalBytes changed (speed() is fresh then).
        std::function<void(std::uint64_t totalBytes)> totalBytesChanged;
        std::function<void(std::int32_t status)> statusChanged;
    };

    virtual ~KXTransferEngine() = default;

    void setListener(Listener listener) { m_listener = std::move(listener); }
    // Before start: the limit without a byte after which a transfer fails.
    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }

    virtual void start() = 0;
    virtual void pause() {}
    virtual void resume() {}
    virtual void cancel() = 0;
    // A failed transfer that can go on from what it moved: retry() makes it
    // Transferring again and returns true; otherwise it changes nothing.
    virtual bool canRetry() const { return false; }
    virtual bool retry() { return false; }

    std::int32_t status() const { return m_status; }
    std::uint64_t totalBytes() const { return m_totalBytes; }
    const std::string& speed() const { return m_speed; }
    const std::shared_ptr<KXFileTransfer>& fileTransfer() const { return m_fileTransfer; }
    bool isStarted() const { return m_started; }
    bool isFinal() const { return m_status >= KXTransferEngineComplete; }
    // Why the transfer failed (for logs and tests); empty otherwise.
    const std::string& failureReason() const { return m_failure.description; }
    const KXTransferFailure& failure() const { return m_failure; }

protected:
    explicit KXTransferEngine(std::shared_ptr<KXFileTransfer> transfer);
    void setStatus(std::int32_t status);
    void setTotalBytes(std::uint64_t totalBytes);
    // Feeds the speed meter with `length` and refreshes the speed text.
    void measure(std::uint64_t length);
    void fail(const std::string& reason);
    void fail(KXTransferFailure failure);
    // Failed -> Transferring for a retry (the failure is forgotten).
    void reopen();

    std::shared_ptr<KXFileTransfer> m_fileTransfer;
    KXSpeedMeasure m_speedMeasure;
    std::chrono::milliseconds m_stallLimit;
    bool m_started = false;

private:
    Listener m_listener;
    std::int32_t m_status = KXTransferEngineReady;
    std::uint64_t m_totalBytes = 0;
    std::string m_speed;
    KXTransferFailure m_failure;
};
