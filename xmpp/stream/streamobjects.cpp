// StreamObjects: the replacement of a stream's transport, encryption and compression objects.
#include "xmpp/stream/streamobjects.h"

#include "xmpp/stream/compressionbase.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/tlsbase.h"

#include <utility>

namespace xmpp {

// Holds a stream's connection, encryption and compression objects, each with a current slot and a
// previous one, under one mutex. Getters return shared pointers, so an object a caller is using
// stays alive even if another thread replaces it. Replacement moves the old object out under the
// lock and, in the setters, lets go of it after unlocking. At a stream start the current
// encryption and compression move to the previous slots.
std::shared_ptr<ConnectionBase> StreamObjects::connection() const {
    MutexGuard guard(m_mutex);
    return m_connection;
}

std::shared_ptr<CompressionBase> StreamObjects::compression() const {
    MutexGuard guard(m_mutex);
    return m_compression;
}

std::shared_ptr<TLSBase> StreamObjects::encryption() const {
    MutexGuard guard(m_mutex);
    return m_encryption;
}

void StreamObjects::setConnection(ConnectionBase* connection) {
    // Declared outside the block so that it outlives the guard: if this was the last reference,
    // the old connection's destructor runs without the lock.
    std::shared_ptr<ConnectionBase> old;
    {
        MutexGuard guard(m_mutex);
        old = std::move(m_connection);
        m_connection.reset(connection);
    }
}

void StreamObjects::setEncryption(TLSBase* encryption) {
    std::shared_ptr<TLSBase> old;
    {
        MutexGuard guard(m_mutex);
        old = std::move(m_encryption);
        m_encryption.reset(encryption);
    }
}

void StreamObjects::setCompression(CompressionBase* compression) {
    std::shared_ptr<CompressionBase> old;
    {
        MutexGuard guard(m_mutex);
        old = std::move(m_compression);
        m_compression.reset(compression);
    }
}

// Takes ownership of created either way: it is deleted if a connection already exists. Callers
// must go on with the returned pointer, not with the one they passed.
std::shared_ptr<ConnectionBase> StreamObjects::adoptConnection(ConnectionBase* created) {
    MutexGuard guard(m_mutex);
    if (!m_connection)
        m_connection.reset(created);
    else
        delete created;
    return m_connection;
}

// Retires the current objects by one step and returns those pushed out, so the caller releases
// them after the lock is gone. With encryption A previous and B current, B becomes previous, the
// current slot is empty and A is returned. Without a current object, the previous one stays.
StreamObjects::Released StreamObjects::startStream(
    const std::function<std::shared_ptr<CompressionBase>()>& makeCompression) {
    Released released;
    MutexGuard guard(m_mutex);
    if (m_encryption) {
        released.encryption = std::move(m_previousEncryption);
        m_previousEncryption = std::move(m_encryption);
    }
    // No TLS implementation exists, so no default encryption is made.
    if (m_compression) {
        released.compression = std::move(m_previousCompression);
        m_previousCompression = std::move(m_compression);
    }
    // Runs with the lock held, and a null result leaves the stream without compression.
    m_compression = makeCompression();
    return released;
}

void StreamObjects::restoreRawConnection() {
    std::shared_ptr<ConnectionBase> old;
    {
        MutexGuard guard(m_mutex);
        // Without a current connection the previous one is kept, so a second call in a row does
        // not discard it.
        if (!m_connection) return;
        old = std::move(m_previousConnection);
        // The move leaves the current slot empty, so adoptConnection can fill it.
        m_previousConnection = std::move(m_connection);
    }
    // old is released here, outside the lock.
}

void StreamObjects::releasePreviousConnection() {
    MutexGuard guard(m_mutex);
    m_previousConnection.reset();
}

// Drops both generations; a caller still holding a shared pointer keeps its object alive.
void StreamObjects::releaseEncryption() {
    MutexGuard guard(m_mutex);
    m_previousEncryption.reset();
    m_encryption.reset();
}

void StreamObjects::releaseCompression() {
    MutexGuard guard(m_mutex);
    m_previousCompression.reset();
    m_compression.reset();
}

}  // namespace xmpp
