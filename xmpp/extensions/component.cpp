/*
 * Logs a component in by one exchange: the stream start sends a digest in a handshake element, and
 * the server's element of the same name reports the connection. finishLogin() does nothing here.
 */
#include "xmpp/extensions/component.h"

#include "xmpp/stream/disco.h"
#include "xmpp/xml/sha.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

Component::Component(const std::string& ns, const std::string& server, const std::string& component,
                     const std::string& password, int port)
    : ClientBase(ns, password, server, port) {
    jid().setServer(component);
    if (disco()) disco()->setClientIdentity("component", "generic");
}

Component::~Component() = default;

bool Component::checkStreamVersion(const std::string& version) {
    (void)version;
    return true;
}

void Component::handleStreamStart() {
    if (streamId().empty()) return;
    notifyStreamEvent(StreamEventAuthentication);
    // Stream id first, then password, with no separator. The server hashes the same sequence, so
    // another order would give a digest it rejects.
    SHA sha;
    sha.feed(streamId());
    sha.feed(password());
    sha.finalize();
    send(new Tag("handshake", sha.hexDigest()));
}

bool Component::handleElement(Stanza* stanza) {
    if (!stanza || stanza->elementName() != "handshake") return false;
    notifyStreamEvent(StreamEventFinished);
    notifyConnect();
    return true;
}

void Component::finishLogin() {}

}  // namespace xmpp
