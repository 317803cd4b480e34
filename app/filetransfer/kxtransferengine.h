#pragma once
// What the upload and the download have in common: the status, the bytes
// moved and the speed text, all changed on the main thread in the order
// things happened, each change told to the listener.
//
// Status numbers: 1 Ready, 2 Transferring, 3 Complete (every byte moved and,
// for an upload, confirmed by the server), 4 Failed, 5 Cancelled. 3, 4 and 5
// are final: the first final state stands, so cancel() after completion or
// failure changes nothing. On completion totalBytes equals the
// description's filePacketSize and changes before the status does.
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

    std::int32_t status() const { return m_status; }
    std::uint64_t totalBytes() const { return m_totalBytes; }
    const std::string& speed() const { return m_speed; }
    const std::shared_ptr<KXFileTransfer>& fileTransfer() const { return m_fileTransfer; }
    bool isStarted() const { return m_started; }
    bool isFinal() const { return m_status >= KXTransferEngineComplete; }
    // Why the transfer failed (for logs and tests); empty otherwise.
    const std::string& failureReason() const { return m_failureReason; }

protected:
    explicit KXTransferEngine(std::shared_ptr<KXFileTransfer> transfer);
    void setStatus(std::int32_t status);
    void setTotalBytes(std::uint64_t totalBytes);
    // Feeds the speed meter with `length` and refreshes the speed text.
    void measure(std::uint64_t length);
    void fail(const std::string& reason);

    std::shared_ptr<KXFileTransfer> m_fileTransfer;
    KXSpeedMeasure m_speedMeasure;
    std::chrono::milliseconds m_stallLimit;
    bool m_started = false;

private:
    Listener m_listener;
    std::int32_t m_status = KXTransferEngineReady;
    std::uint64_t m_totalBytes = 0;
    std::string m_speed;
    std::string m_failureReason;
};
