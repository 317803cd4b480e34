// The status, the byte count and the speed of a transfer, on the main thread.
#include "app/filetransfer/kxtransferengine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/storage/services/kxfiletransfer.h"

KXTransferEngine::KXTransferEngine(std::shared_ptr<KXFileTransfer> transfer)
    : m_fileTransfer(std::move(transfer)), m_stallLimit(KXHTTPClient::defaultStallLimit()) {}

// Once Cancelled (5), a late Complete (3) is dropped. The field is set before the listener runs,
// so status() already gives the new value there.
void KXTransferEngine::setStatus(std::int32_t status) {
    // The first final state stands.
    if (isFinal() || status == m_status) return;
    m_status = status;
    if (m_listener.statusChanged) m_listener.statusChanged(status);
}

void KXTransferEngine::setTotalBytes(std::uint64_t totalBytes) {
    if (totalBytes == m_totalBytes) return;
    m_totalBytes = totalBytes;
    if (m_listener.totalBytesChanged) m_listener.totalBytesChanged(totalBytes);
}

// Call it before setTotalBytes(), whose listener may read speed().
void KXTransferEngine::measure(std::uint64_t length) {
    m_speedMeasure.newDataReceived(length, KXSpeedMeasure::Clock::now());
    m_speed = m_speedMeasure.humanReadableSpeed();
}

KXTransferFailure KXTransferFailure::ofErrno(int error, const std::string& what) {
    // Copied at once, since strerror may reuse its buffer. ENOSPC while doing "write" gives
    // NoSpace, described as "write: " plus this text.
    const std::string text = std::strerror(error);
    if (error == ENOSPC || error == EDQUOT) return of(Kind::NoSpace, what + ": " + text, text);
    return of(Kind::WriteFailed, what + ": " + text, text);
}

void KXTransferEngine::fail(const std::string& reason) {
    fail(KXTransferFailure::of(KXTransferFailure::Kind::Other, reason));
}

void KXTransferEngine::fail(KXTransferFailure failure) {
    // Keeps a late error from replacing the reason of an earlier failure or marking a completed
    // transfer.
    if (isFinal()) return;
    // A failure without a kind would test as false, so it becomes Other.
    if (!failure) failure.kind = KXTransferFailure::Kind::Other;
    // Stored before the status changes, so a statusChanged listener can read failure().
    m_failure = std::move(failure);
    std::fprintf(stderr, "offline file transfer failed: %s\n", m_failure.description.c_str());
    setStatus(KXTransferEngineFailed);
}

void KXTransferEngine::reopen() {
    if (m_status != KXTransferEngineFailed) return;
    m_failure = {};
    // Written directly because setStatus() refuses to leave a final state. The byte count is kept,
    // so the transfer goes on from it.
    m_status = KXTransferEngineTransferring;
    if (m_listener.statusChanged) m_listener.statusChanged(m_status);
}
