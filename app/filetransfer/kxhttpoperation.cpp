// The HTTP client's operations: a request with a body, a GET into a sink.
#include "app/filetransfer/kxhttpclient.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"

// ---- a request with a body ----

KXHTTPRequestOperation::KXHTTPRequestOperation(KXHTTPRequest request) : m_request(std::move(request)) {}

// Blocks in perform() on the calling thread. The progress reports are queued during it and the
// outcome after it, so the outcome is posted last, though the caller may have the returned error
// before the main loop runs any of them.
KXHTTPError KXHTTPRequestOperation::runOn(KXHTTPConnection& connection, KXHTTPResponse& response) {
    KXHTTPTransferHooks hooks;
    std::uint64_t written = 0;
    const std::uint64_t expected = m_request.body.size();
    if (m_progress) {
        // Capturing written by reference is sound because perform() returns before this frame
        // ends. The posted block outlives the frame, so it copies its numbers: a 100-byte body
        // sent as 40 and 60 reports (40, 40, 100), then (60, 100, 100).
        hooks.onUploadProgress = [this, &written, expected](std::uint64_t delta) {
            written += delta;
            platform::MainLoop::instance().post(
                [block = m_progress, delta, total = written, expected] { block(delta, total, expected); });
        };
    }
    KXHTTPError error = connection.perform(m_request, hooks, response);
    if (error) {
        if (m_failure) platform::MainLoop::instance().post([block = m_failure, error] { block(error); });
    } else if (m_success) {
        platform::MainLoop::instance().post([block = m_success, response] { block(response); });
    }
    return error;
}

// ---- a GET into a sink ----

KXHTTPConnectionOperation::KXHTTPConnectionOperation(KXHTTPRequest request)
    : m_request(std::move(request)), m_connection(std::make_unique<KXHTTPConnection>()) {}

KXHTTPConnectionOperation::~KXHTTPConnectionOperation() {
    m_connection->cancel();
    if (m_worker) m_worker->stop();
}

void KXHTTPConnectionOperation::setStallLimit(std::chrono::milliseconds limit) { m_connection->setStallLimit(limit); }

void KXHTTPConnectionOperation::start() {
    // The exchange makes a second start() do nothing.
    if (m_started.exchange(true)) return;
    m_worker = platform::DispatchQueue::create("com.kx.offline.download.queue");
    // The queued block owns a reference, so the operation lives until run() returns; it must
    // therefore be held by a shared_ptr.
    m_worker->async([self = shared_from_this()] { self->run(); });
}

void KXHTTPConnectionOperation::pause() { m_connection->setPaused(true); }
void KXHTTPConnectionOperation::resume() { m_connection->setPaused(false); }
// The completion still comes through run(). A cancel before start() is remembered by the
// connection, and the later perform() ends as Cancelled.
void KXHTTPConnectionOperation::cancel() { m_connection->cancel(); }
bool KXHTTPConnectionOperation::isCancelled() const { return m_connection->isCancelled(); }

void KXHTTPConnectionOperation::waitUntilFinished() {
    // The empty block queues behind run(). On the worker itself the wait would be for itself, so
    // it is skipped. The posted end may still be pending on the main loop afterwards.
    if (m_worker && !m_worker->isCurrent()) m_worker->sync([] {});
}

void KXHTTPConnectionOperation::reportBytes(std::uint64_t length, std::uint64_t expected) {
    // The counters change before the early return below, so bytes without a report of their own
    // stay in m_pendingBytes.
    m_expected = expected;
    m_pendingBytes += length;
    m_totalRead += length;
    // At most one report on its way, and not more often than every 20 ms:
    // the bytes wait for the next one (the end brings the rest).
    const auto now = std::chrono::steady_clock::now();
    if (m_reportPosted.load() || now - m_lastReport < std::chrono::milliseconds(20)) return;
    if (m_reportPosted.exchange(true)) return;
    m_lastReport = now;
    platform::MainLoop::instance().post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the bytes are taken: a piece arriving in between is either taken here or
        // can post its own report, which does nothing if it finds zero.
        self->m_reportPosted = false;
        const std::uint64_t bytes = self->m_pendingBytes.exchange(0);
        if (bytes && self->m_progress) self->m_progress(bytes, self->m_totalRead.load(), self->m_expected.load());
    });
}

void KXHTTPConnectionOperation::run() {
    KXHTTPTransferHooks hooks;
    std::uint64_t expected = 0;
    KXHTTPResponse response;
    hooks.onResponse = [this, &expected](const KXHTTPResponse& reply) {
        // Stays 0 when the reply gives no length, so progress blocks must accept a total of 0.
        if (auto length = reply.headerField("Content-Length")) expected = std::strtoull(length->c_str(), nullptr, 10);
        return m_hooks.onResponse ? m_hooks.onResponse(reply) : true;
    };
    hooks.onBody = [this, &expected](const char* bytes, std::size_t length) {
        // The sink goes first, so refused bytes are never counted as read.
        if (m_hooks.onBody && !m_hooks.onBody(bytes, length)) return false;
        reportBytes(length, expected);
        return true;
    };
    KXHTTPError error = m_connection->perform(m_request, hooks, response);
    if (m_finishCheck) {
        KXHTTPError checked = m_finishCheck(error);
        // The check can turn success into failure or replace an error, but returning None cannot
        // clear one.
        if (checked) error = checked;
    }
    platform::MainLoop::instance().post([weak = weak_from_this(), error] {
        auto self = weak.lock();
        if (!self) return;
        // The last chunk report first.
        const std::uint64_t bytes = self->m_pendingBytes.exchange(0);
        // If 1000 bytes were reported and 2000 more came within 20 ms, this gives (2000, 3000,
        // expected).
        if (bytes && self->m_progress) self->m_progress(bytes, self->m_totalRead.load(), self->m_expected.load());
        if (self->m_completion) self->m_completion(error);
    });
}
