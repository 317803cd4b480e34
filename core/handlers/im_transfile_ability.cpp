/*
 * Answers other clients' ability questions and puts the same question to a peer. An incoming get
 * or set gets a result listing kAbilities under kNamespace. An outgoing question is moved to the
 * proxy queue when there is one, then tracked by its id with the client. The client is held
 * weakly, so with it gone nothing is sent.
 */
#include "core/handlers/im_transfile_ability.h"

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/utility/kxdispatchqueue.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

im_transfile_ability::im_transfile_ability(std::weak_ptr<XmppClient> client) : m_client(std::move(client)) {}

im_transfile_ability::~im_transfile_ability() {
    // Only a question sent from here registers this handler by id, so without one there is nothing
    // to take back.
    if (!m_tracked.load()) return;
    if (auto client = m_client.lock()) client->forgetIdHandler(this);
}

xmpp::Tag* im_transfile_ability::buildAnswer(const xmpp::Stanza& question, const std::string& from) {
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", "result");
    iq->setAttribute("id", question.id());
    iq->setAttribute("from", from);
    iq->setAttribute("to", question.from().full());
    auto* query = new xmpp::Tag(iq, "query", "xmlns", kNamespace);
    new xmpp::Tag(query, "ability", kAbilities);
    return iq;
}

bool im_transfile_ability::onIq(xmpp::Stanza* stanza) {
    if (!stanza) return false;
    // A get is answered like a set: the asker waits for an answer either
    // way, and a swallowed get would leave it waiting for ever.
    const auto type = stanza->subtype();
    if (type == xmpp::SubtypeIqSet || type == xmpp::SubtypeIqGet) {
        auto client = m_client.lock();
        if (client) XmppToolkit::instance()->sendTag(buildAnswer(*stanza, client->ownJid().full()));
    }
    return true;
}

bool im_transfile_ability::onIqReply(xmpp::Stanza* stanza, int) { return stanza != nullptr; }

void im_transfile_ability::queryAbility(const std::string& peerJid) {
    auto queue = KXCoreManager::sharedInstance()->proxyQueue();
    std::weak_ptr<im_transfile_ability> weak = weak_from_this();
    // An object no shared_ptr owns has an expired weak pointer and could not be guarded in the
    // queue, so it sends directly on the calling thread.
    if (queue && !queue->isCallOnDispatchQueue() && !weak.expired()) {
        // The client's id registry belongs to the proxy queue.
        queue->callInDispatchQueue([weak, peerJid] {
            if (auto self = weak.lock()) self->sendQuestion(peerJid);
        });
        return;
    }
    sendQuestion(peerJid);
}

void im_transfile_ability::sendQuestion(const std::string& peerJid) {
    auto client = m_client.lock();
    const xmpp::JID peer(peerJid);
    if (!client || peer.bare().empty()) return;
    const std::string id = client->newId();
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("id", id);
    iq->setAttribute("from", client->ownJid().full());
    // Any resource in peerJid is replaced: "a@b/phone" is asked as "a@b/vudaz2008".
    iq->setAttribute("to", peer.bare() + "/vudaz2008");
    auto* query = new xmpp::Tag(iq, "query", "xmlns", kNamespace);
    new xmpp::Tag(query, "ability", "query");
    // Tracked before the send, so that even an immediate reply finds its handler.
    client->trackId(this, id, kQueryContext);
    m_tracked.store(true);
    XmppToolkit::instance()->sendTag(iq);
}
