#pragma once

#include "xmpp/im/privatexmlhandler.h"
#include "xmpp/stream/iqhandler.h"

#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class Tag;

// Reads and writes elements in the account's private XML storage. Every
// request remembers its id with the handler that waits for the answer.
class PrivateXML : public IqHandler {
public:
    // Request kinds, given to the stream with each tracked id.
    enum Context : int { ContextFetch = 0, ContextStore = 1 };

    // client may be null: then nothing is registered or sent.
    explicit PrivateXML(ClientBase* client);
    ~PrivateXML() override;

    PrivateXML(const PrivateXML&) = delete;
    PrivateXML& operator=(const PrivateXML&) = delete;

    // Both return the request id. handler must stay alive until its reply has
    // been handled or this object is gone.
    std::string fetchElement(const std::string& tag, const std::string& xmlns, PrivateXMLHandler* handler);
    // Takes ownership of element.
    std::string storeElement(Tag* element, PrivateXMLHandler* handler);

    // Never answers requests of other entities.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    size_t pendingRequests() const { return m_track.size(); }

private:
    std::string sendRequest(Tag* iq, const std::string& id, PrivateXMLHandler* handler, Context context);

    ClientBase* m_parent;
    std::map<std::string, PrivateXMLHandler*> m_track;
};

}  // namespace xmpp
