// ConnectionListeners: the registration and the reports.
#include "xmpp/stream/connectionlisteners.h"

#include "xmpp/stream/connectionlistener.h"

#include <algorithm>

namespace xmpp {

// Copies the list so that no lock is held during callbacks; the mutex is not recursive, and a
// listener calling add or remove under it would deadlock. The copy also means that a listener
// removed during a report can still be called by that report, so it must stay alive until the
// report ends.
std::vector<ConnectionListener*> ConnectionListeners::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners;
}

void ConnectionListeners::add(ConnectionListener* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Duplicates are kept on purpose of the one-call-per-registration rule. A listener added
    // during a report is first called by the next one.
    m_listeners.push_back(listener);
}

void ConnectionListeners::remove(ConnectionListener* listener) {
    if (!listener) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // With A, B, A registered, removing A leaves only B.
    std::erase(m_listeners, listener);
}

void ConnectionListeners::notifyConnect() {
    for (ConnectionListener* listener : snapshot()) listener->onConnect();
}

void ConnectionListeners::notifyDisconnect(ConnectionError reason) {
    for (ConnectionListener* listener : snapshot()) listener->onDisconnect(reason);
}

void ConnectionListeners::notifyBindError(ResourceBindError error) {
    for (ConnectionListener* listener : snapshot()) listener->onBindError(error);
}

void ConnectionListeners::notifySessionError(SessionCreateError error) {
    for (ConnectionListener* listener : snapshot()) listener->onSessionError(error);
}

void ConnectionListeners::notifyStreamEvent(StreamEvent event) {
    for (ConnectionListener* listener : snapshot()) listener->onStreamEvent(event);
}

void ConnectionListeners::notifyRealName(const std::string& realname) {
    for (ConnectionListener* listener : snapshot()) listener->onRealName(realname);
}

void ConnectionListeners::notifyAccountInfo(const std::string& realname, const std::string& cid,
                                            const std::string& ctype) {
    for (ConnectionListener* listener : snapshot()) listener->onAccountInfo(realname, cid, ctype);
}

void ConnectionListeners::notifyParseError(int code, const std::string& ns, const std::string& text) {
    for (ConnectionListener* listener : snapshot()) listener->onParseError(code, ns, text);
}

bool ConnectionListeners::notifyCertificate(const CertificateInfo& info) {
    // Listeners after the first refusal are not asked, so onCertificate cannot be relied on to
    // show every listener each certificate.
    for (ConnectionListener* listener : snapshot()) {
        if (!listener->onCertificate(info)) return false;
    }
    return true;
}

}  // namespace xmpp
