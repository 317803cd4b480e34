// The status, the byte count and the speed of a transfer, on the main thread.
#include "app/filetransfer/kxtransferengine.h"

#include <cstdio>

#include "app/storage/services/kxfiletransfer.h"

KXTransferEngine::KXTransferEngine(std::shared_ptr<KXFileTransfer> transfer)
    : m_fileTransfer(std::move(transfer)), m_stallLimit(KXHTTPClient::defaultStallLimit()) {}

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

void KXTransferEngine::measure(std::uint64_t length) {
    m_speedMeasure.newDataReceived(length, KXSpeedMeasure::Clock::now());
    m_speed = m_speedMeasure.humanReadableSpeed();
}

void KXTransferEngine::fail(const std::string& reason) {
    if (isFinal()) return;
    m_failureReason = reason;
    std::fprintf(stderr, "offline file transfer failed: %s\n", reason.c_str());
    setStatus(KXTransferEngineFailed);
}
