#pragma once

#include "xmpp/stream/connectionerror.h"

#include <mutex>
#include <string>
#include <vector>

namespace xmpp {

class ConnectionListener;
struct CertificateInfo;

// The connection listeners of one stream, called in registration order and
// never owned (a listener added twice is called twice). ClientBase owns one
// and forwards its listener operations to it.
//
// Threads: any thread. Every report walks a copy of the list taken under the
// lock, so a listener may add or remove listeners while it is called.
class ConnectionListeners {
public:
    ConnectionListeners() = default;
    ConnectionListeners(const ConnectionListeners&) = delete;
    ConnectionListeners& operator=(const ConnectionListeners&) = delete;

    // Null is ignored.
    void add(ConnectionListener* listener);
    // Removes every occurrence; null is ignored.
    void remove(ConnectionListener* listener);

    void notifyConnect();
    void notifyDisconnect(ConnectionError reason);
    void notifyBindError(ResourceBindError error);
    void notifySessionError(SessionCreateError error);
    void notifyStreamEvent(StreamEvent event);
    void notifyRealName(const std::string& realname);
    void notifyAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype);
    void notifyParseError(int code, const std::string& ns, const std::string& text);
    // Asks each listener in turn and stops at the first refusal; true when
    // none refused (also without listeners).
    bool notifyCertificate(const CertificateInfo& info);

private:
    std::vector<ConnectionListener*> snapshot() const;

    mutable std::mutex m_mutex;
    std::vector<ConnectionListener*> m_listeners;
};

}  // namespace xmpp
