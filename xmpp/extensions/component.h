#pragma once

#include "xmpp/stream/clientbase.h"

#include <string>

namespace xmpp {

// An external-component stream: the stream core connected to a server's
// component port under a component name, authenticated by a handshake
// digest of the stream id and the secret instead of SASL. Once the server
// answers the handshake, stanzas flow through the core as for a client.
class Component : public ClientBase {
public:
    // ns: the stream namespace, normally NS_COMPONENT_ACCEPT.
    Component(const std::string& ns, const std::string& server, const std::string& component,
              const std::string& password, int port = -1);
    ~Component() override;

    // Component streams carry no version (both servers we meet send none).
    bool checkStreamVersion(const std::string& version) override;
    // Sends the handshake; a header without an id gets none.
    void handleStreamStart() override;
    // Consumes the server's "handshake" answer.
    bool handleElement(Stanza* stanza) override;
    void finishLogin() override;
};

}  // namespace xmpp
