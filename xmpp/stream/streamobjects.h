#pragma once

#include "xmpp/xml/mutex.h"

#include <functional>
#include <memory>

namespace xmpp {

class CompressionBase;
class ConnectionBase;
class TLSBase;

// The transport, encryption and compression objects of one stream, each with
// the one put aside by its last replacement. ClientBase owns one.
//
// Threads: one lock guards every replacement. Readers get a copy of the
// pointer taken under it and use their copy, so an object put aside on one
// thread stays alive while another thread still uses it; an object put aside
// is deleted at the next replacement of its kind or with this holder.
class StreamObjects {
public:
    StreamObjects() = default;
    StreamObjects(const StreamObjects&) = delete;
    StreamObjects& operator=(const StreamObjects&) = delete;

    // The current objects (null when absent).
    std::shared_ptr<ConnectionBase> connection() const;
    std::shared_ptr<CompressionBase> compression() const;
    std::shared_ptr<TLSBase> encryption() const;

    // Take ownership of the object and release the current one of its kind
    // (without putting it aside).
    void setConnection(ConnectionBase* connection);
    void setEncryption(TLSBase* encryption);
    void setCompression(CompressionBase* compression);

    // Installs created (owned from now on) when there is no transport, and
    // deletes it otherwise; the transport that is current afterwards.
    std::shared_ptr<ConnectionBase> adoptConnection(ConnectionBase* created);
    // The objects a new stream put aside deleted before it; the caller
    // releases them when it is done.
    struct Released {
        std::shared_ptr<TLSBase> encryption;
        std::shared_ptr<CompressionBase> compression;
    };
    // For a new stream over the transport: the current encryption and
    // compression objects are put aside, and the compression object becomes
    // what makeCompression returns (called under the lock).
    [[nodiscard]] Released startStream(const std::function<std::shared_ptr<CompressionBase>()>& makeCompression);
    // Puts the transport aside (when there is one); the one put aside before
    // is deleted.
    void restoreRawConnection();

    // For the stream's end: delete the transport put aside; the encryption
    // objects; the compression objects (each the one put aside first).
    void releasePreviousConnection();
    void releaseEncryption();
    void releaseCompression();

private:
    mutable Mutex m_mutex;
    std::shared_ptr<ConnectionBase> m_connection;
    std::shared_ptr<ConnectionBase> m_previousConnection;
    std::shared_ptr<TLSBase> m_encryption;
    std::shared_ptr<TLSBase> m_previousEncryption;
    std::shared_ptr<CompressionBase> m_compression;
    std::shared_ptr<CompressionBase> m_previousCompression;
};

}  // namespace xmpp
