#pragma once

#include "xmpp/extensions/adhoccommandlistener.h"
#include "xmpp/extensions/adhoclistener.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/disconodehandler.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class DataForm;

// A request to another entity, waiting for its reply.
struct AdhocRequest {
    JID remote;
    int context = 0;  // 0 support check, 1 command list, 2 execution
    AdhocListener* listener = nullptr;
};

// Ad-hoc commands ("http://jabber.org/protocol/commands") for one stream.
// Offering side: lists the registered commands under the commands node and
// passes each command request to the listener of its node. Requesting side:
// asks another entity whether it supports commands, for its commands, and
// executes one step by step.
class Adhoc : public DiscoNodeHandler, public DiscoHandler, public IqHandler {
public:
    // stream may be null: then nothing is registered, offered or sent.
    explicit Adhoc(ClientBase* stream);
    // Drops every waiting request without a call, and the discovery queries
    // still pending, so a late reply reaches nothing.
    ~Adhoc() override;

    Adhoc(const Adhoc&) = delete;
    Adhoc& operator=(const Adhoc&) = delete;

    // Offering side. The listener must outlive its command's registration.
    void registerCommand(AdhocCommandListener* listener, const std::string& node, const std::string& name);
    void removeCommand(const std::string& node);

    // Requesting side; bad arguments (an invalid JID, an empty node, a null
    // listener) send nothing.
    void checkSupport(const JID& remote, AdhocListener* listener);
    void fetchCommands(const JID& remote, AdhocListener* listener);
    // action: one AdhocAction; the caller keeps the form (may be null).
    void execute(const JID& remote, const std::string& node, AdhocListener* listener, const std::string& sessionId,
                 const DataForm* form, AdhocAction action);

    // DiscoNodeHandler.
    StringList nodeFeatures(const std::string& node) override;
    StringMap nodeIdentities(const std::string& node, std::string& name) override;
    DiscoNodeItemList nodeItems(const std::string& node) override;

    // IqHandler.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    // DiscoHandler.
    void onDiscoInfo(Stanza* stanza, int context) override;
    void onDiscoItems(Stanza* stanza, int context) override;
    void onDiscoError(Stanza* stanza, int context) override;

private:
    enum Context { ContextSupport = 0, ContextList = 1, ContextExecute = 2 };

    std::map<std::string, AdhocRequest>::iterator findRequest(int context, const JID& from);

    std::map<std::string, AdhocCommandListener*> m_commandListeners;
    std::map<std::string, AdhocRequest> m_requests;
    ClientBase* m_stream;
    std::map<std::string, std::string> m_commandNames;
};

}  // namespace xmpp
