#pragma once

#include "xmpp/extensions/registrationlistener.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <string>

namespace xmpp {

class ClientBase;
class DataForm;
class Tag;

// The client side of in-band registration ("jabber:iq:register"): asks a
// service for the fields an account needs, creates an account from fixed
// fields or a data form, removes the logged-in account and changes its
// password. Replies reach the listener as classified calls; an incoming get
// or set of the namespace is left to the stream core, which refuses it.
class Registration : public IqHandler {
public:
    // stream may be null: then nothing is registered or sent.
    Registration(ClientBase* stream, const JID& target);
    // Requests carry no "to": they go to the stream's server.
    explicit Registration(ClientBase* stream);
    ~Registration() override;

    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // These three need a connected stream.
    void requestFields();
    // fields: AccountField bits; children are written in ascending bit order.
    void submitFields(int fields, const AccountFieldValues& values);
    void submitForm(const DataForm& form);
    // These two need an authenticated stream.
    void deleteAccount();
    void changePassword(const std::string& username, const std::string& password);

    void setListener(RegistrationListener* listener) { m_listener = listener; }
    void clearListener() { m_listener = nullptr; }

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

private:
    enum Context { ContextFields = 0, ContextCreate = 1, ContextRemove = 2, ContextPassword = 3 };

    void attach();
    // An iq with "to" the target when it has a server part.
    Tag* newIq() const;
    void sendTracked(Tag* iq, const std::string& id, int context);
    void readFields(const Stanza* stanza);

    ClientBase* m_stream;
    JID m_target;
    RegistrationListener* m_listener = nullptr;
};

// The log switch: whether a file named "kx.log.open" stands in the
// application's resource folder. The folder is a setting of the application
// (empty, the default: the switch is off).
void setLogSwitchFolder(const std::string& folder);
bool logSwitchOn();
// The same lookup, with no further effect; the argument is not used.
void probeLogSwitch(void* unused);

}  // namespace xmpp
