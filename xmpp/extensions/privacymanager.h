#pragma once

#include "xmpp/extensions/privacyitem.h"
#include "xmpp/extensions/privacylistener.h"
#include "xmpp/stream/iqhandler.h"

#include <string>

namespace xmpp {

class ClientBase;
class Tag;

// The privacy lists the own server keeps for the account
// ("jabber:iq:privacy"): names, one list, store, delete, activate, default,
// and the server's change notices. Each request returns its id, which the
// listener gets back with the outcome.
class PrivacyManager : public IqHandler {
public:
    // stream may be null: then requests send nothing and return "".
    explicit PrivacyManager(ClientBase* stream);
    ~PrivacyManager() override;

    PrivacyManager(const PrivacyManager&) = delete;
    PrivacyManager& operator=(const PrivacyManager&) = delete;

    void setListener(PrivacyListener* listener) { m_listener = listener; }
    void clearListener() { m_listener = nullptr; }

    std::string fetchListNames();
    std::string fetchList(const std::string& name);
    std::string setActiveList(const std::string& name);
    std::string setDefaultList(const std::string& name);
    std::string clearActiveList();
    std::string clearDefaultList();
    std::string deleteList(const std::string& name);
    // An empty list sends nothing and returns "".
    std::string storeList(const std::string& name, const PrivacyList& items);

    // A change notice: taken only from the server or the own bare JID.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

private:
    enum Context {
        ContextNames = 0,
        ContextList = 1,
        ContextActivate = 2,
        ContextDefault = 3,
        ContextClearActive = 4,
        ContextClearDefault = 5,
        ContextDelete = 6,
        ContextStore = 7,
    };

    // Sends a request whose query holds `child` (may be null).
    std::string sendRequest(bool set, Tag* child, int context);
    std::string sendNamed(bool set, const char* element, const std::string& name, int context);
    bool fromServerOrOwnBare(const Stanza& stanza) const;

    ClientBase* m_stream;
    PrivacyListener* m_listener = nullptr;
};

}  // namespace xmpp
