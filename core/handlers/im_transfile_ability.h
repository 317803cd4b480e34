#pragma once
// The answer of one client to a peer's question which kinds of file transfer
// it takes ("netvela:transfile:ability"), and the same question put to a
// peer. The answer is always the fixed list of this client.
//
// Threads: the stream calls it on the proxy queue; queryAbility may be called
// from any thread and does its work there. The answers and questions are
// queued on the proxy's stanza list.
#include <atomic>
#include <memory>
#include <string>

#include "xmpp/stream/iqhandler.h"

class XmppClient;

namespace xmpp {
class Tag;
}

class im_transfile_ability : public xmpp::IqHandler, public std::enable_shared_from_this<im_transfile_ability> {
public:
    static constexpr const char* kNamespace = "netvela:transfile:ability";
    // The kinds this client takes, "/"-separated.
    static constexpr const char* kAbilities = "FILE/MUTIFILE/DIR/OFFLINEFILE";
    // The context of a tracked question.
    static constexpr int kQueryContext = 1;

    explicit im_transfile_ability(std::weak_ptr<XmppClient> client);
    ~im_transfile_ability() override;
    im_transfile_ability(const im_transfile_ability&) = delete;
    im_transfile_ability& operator=(const im_transfile_ability&) = delete;

    // Asks the peer (its bare JID, resource "vudaz2008") what it takes. No
    // part of the client asks; a reply is taken and not looked at.
    void queryAbility(const std::string& peerJid);

    // A question of the namespace, set or get, is answered; every stanza of
    // the namespace counts as handled.
    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

    // The answer to a question (the caller owns it); from is the own full JID.
    static xmpp::Tag* buildAnswer(const xmpp::Stanza& question, const std::string& from);

private:
    void sendQuestion(const std::string& peerJid);

    std::weak_ptr<XmppClient> m_client;
    // Set once a question's id was handed to the client, which must then
    // forget this handler before it goes.
    std::atomic<bool> m_tracked{false};
};
