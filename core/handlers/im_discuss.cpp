// The discussion handler: requests, lookups and the dispatch of answers.
// The readers are in im_discuss_replies.cpp.
#include "core/handlers/im_discuss.h"

#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/discussnode.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// The readers in the replies file compare against their own constants with the same text, so a
// namespace changed here has to change there too, or its answers are declined.
const char* const kDiscussInviteNs = "netvela:discussion:invite";
const char* const kDiscussTopicNs = "netvela:discussion:topic";
const char* const kDiscussQuitNs = "netvela:discussion:quit";
const char* const kDiscussRecvflagNs = "netvela:discussion:recvflag";
const char* const kDiscussDetailNs = "netvela:discussion:detail";
const char* const kDiscussListNs = "netvela:discussion:list";

// An iq to the service: "type", "from", "to", "id" in this order, and its
// "query" of the namespace.
xmpp::Tag* discussQuery(const std::string& type, const std::string& own, const std::string& id, const char* ns,
                        xmpp::Tag** query) {
    // The caller gets a raw pointer and owns it; sendFromCurrentClient puts it into a unique_ptr.
    // The query comes back through the out parameter so that the caller can hang further children
    // on it.
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", type);
    iq->setAttribute("from", own);
    iq->setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq->setAttribute("id", id);
    *query = new xmpp::Tag(iq, "query", "xmlns", ns);
    return iq;
}

}  // namespace

im_discuss::im_discuss(std::shared_ptr<XmppToolkit> toolkit) : m_toolkit(std::move(toolkit)) {}

im_discuss::~im_discuss() = default;

std::shared_ptr<XmppToolkit> im_discuss::toolkit() const { return m_toolkit ? m_toolkit : XmppToolkit::instance(); }

// Only the presence of an "@" is tested: "anna" becomes "anna@" plus the service domain,
// "anna@other" stays as it is, and an empty text becomes "@" plus the domain. The readers key
// members by this form.
std::string im_discuss::completeJid(const std::string& user) {
    return user.find('@') == std::string::npos ? user + "@" + xmpp::SERVICE_DOMAIN : user;
}

// ---- requests ----

template <class Build>
void im_discuss::sendFromCurrentClient(Build build) const {
    const auto kit = toolkit();
    const auto client = kit->currentClient();
    if (!client) return;
    // The build function runs synchronously, before this method returns, so the callers' lambdas
    // may capture their arguments by reference. A null result sends nothing.
    std::unique_ptr<xmpp::Tag> iq(build(client->ownJid().bare(), client->newId()));
    // The request carries the JID and id of the client taken above. If another login has replaced
    // that client meanwhile, the request is dropped rather than queued under the wrong sender.
    if (!iq || kit->currentClient() != client) return;
    // The unique_ptr deletes the built tag on return, so the queue needs a copy of its own.
    kit->sendTag(iq->deepCopy());
}

void im_discuss::requestDiscussList() {
    sendFromCurrentClient([](const std::string& own, const std::string& id) {
        xmpp::Tag* query = nullptr;
        return discussQuery("get", own, id, kDiscussListNs, &query);
    });
}

void im_discuss::requestDiscussDetail(const std::string& discussId) {
    sendFromCurrentClient([&](const std::string& own, const std::string& id) {
        xmpp::Tag* query = nullptr;
        auto* iq = discussQuery("get", own, id, kDiscussDetailNs, &query);
        new xmpp::Tag(query, "guid", discussId);
        return iq;
    });
}

// Names the user's own bare JID as the one leaving. The cache stays as it is until the service's
// result arrives and handleDiscussQuit removes the discussion.
void im_discuss::requestDiscussQuit(const std::string& discussId) {
    sendFromCurrentClient([&](const std::string& own, const std::string& id) {
        xmpp::Tag* query = nullptr;
        auto* iq = discussQuery("set", own, id, kDiscussQuitNs, &query);
        new xmpp::Tag(query, "guid", discussId);
        new xmpp::Tag(query, "user", own);
        return iq;
    });
}

// The cached topic is not touched here; handleDiscussTopic sets it from the service's result.
void im_discuss::requestDiscussTopic(const std::string& discussId, const std::string& topic) {
    sendFromCurrentClient([&](const std::string& own, const std::string& id) {
        xmpp::Tag* query = nullptr;
        auto* iq = discussQuery("set", own, id, kDiscussTopicNs, &query);
        new xmpp::Tag(query, "guid", discussId);
        new xmpp::Tag(query, "topic", topic);
        return iq;
    });
}

void im_discuss::requestDiscussRecvflag(const std::string& discussId, const std::string& flag) {
    sendFromCurrentClient([&](const std::string& own, const std::string& id) {
        xmpp::Tag* query = nullptr;
        auto* iq = discussQuery("set", own, id, kDiscussRecvflagNs, &query);
        new xmpp::Tag(query, "guid", discussId);
        new xmpp::Tag(query, "recvflag", flag);
        return iq;
    });
}

void im_discuss::requestDiscussInvite(const std::string& discussId, const std::vector<std::string>& users,
                                      bool newDiscussion) {
    const auto kit = toolkit();
    sendFromCurrentClient([&](const std::string& own, const std::string& id) {
        // The invitation alone puts "id" first.
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("id", id);
        iq->setAttribute("type", "set");
        iq->setAttribute("from", own);
        iq->setAttribute("to", xmpp::SERVICE_DOMAIN);
        auto* query = new xmpp::Tag(iq, "query", "xmlns", kDiscussInviteNs);
        new xmpp::Tag(query, "guid", discussId);
        // The empty "first" child is present only for a new discussion; its presence is the mark,
        // as it carries no text.
        if (newDiscussion) new xmpp::Tag(query, "first", std::string());
        auto* list = new xmpp::Tag(query, "users", std::string());
        for (const auto& user : users) new xmpp::Tag(list, "item", "jid", user);
        // This runs inside the build function, so nothing is cached without a current client, and
        // the node is in place before the request is queued. handleDiscussInvite ignores ids it
        // cannot find.
        if (newDiscussion) {
            auto node = DiscussNode::init();
            node->setDiscussid(discussId);
            kit->directory().enterDiscussion(node);
        }
        return iq;
    });
}

// ---- lookups ----

std::shared_ptr<DiscussNode> im_discuss::findDiscussion(const std::string& discussId) const {
    // A detail answer without a "guid" leaves a node under the empty id; this check keeps it from
    // being returned.
    if (discussId.empty()) return nullptr;
    return toolkit()->findDiscussion(discussId);
}

void im_discuss::searchDiscussions(const std::string& query, std::vector<std::shared_ptr<DiscussNode>>& results,
                                   bool) const {
    // The key is built once for the whole search. Matches are appended, so whatever the caller
    // already had in the results stays.
    const OptionalText key(query);
    for (const auto& discussion : *toolkit()->directory().discussionsInIdOrder())
        if (discussion && discussion->isHitKey(key)) results.push_back(discussion);
}

// ---- dispatch ----

// Read from the attribute as sent: a JID reads a text without "@" as a user
// of the service domain, so the parsed form cannot tell the domain apart.
bool im_discuss::fromService(const xmpp::Stanza& stanza) {
    const std::string from = stanza.attributeValue("from");
    if (from.empty() || from == xmpp::SERVICE_DOMAIN) return true;
    // With the service domain "d", "d/x" passes, while "d.other" fails on the character after the
    // domain and "user@d" fails the comparison. The size test comes first so that this character
    // exists.
    return from.size() > xmpp::SERVICE_DOMAIN.size() &&
           from.compare(0, xmpp::SERVICE_DOMAIN.size(), xmpp::SERVICE_DOMAIN) == 0 &&
           from[xmpp::SERVICE_DOMAIN.size()] == '/';
}

bool im_discuss::onIq(xmpp::Stanza* stanza) {
    if (!stanza || !fromService(*stanza)) return true;
    if (stanza->subtype() == xmpp::SubtypeIqError) {
        handleDiscussDetailRefusal(*stanza);
        return true;
    }
    if (stanza->subtype() != xmpp::SubtypeIqResult) return true;
    // Each reader returns false for a foreign namespace, so the chain runs on until one takes the
    // stanza. The outcome is not used: the stanza counts as handled either way.
    handleDiscussInvite(*stanza) || handleDiscussList(*stanza) || handleDiscussDetail(*stanza) ||
        handleDiscussQuit(*stanza) || handleDiscussTopic(*stanza);
    return true;
}

bool im_discuss::onIqReply(xmpp::Stanza*, int) { return false; }

// handleDiscussDetail calls this last, once the discussion is cached and the events are raised, so
// the held messages are handled again with the discussion in place.
void im_discuss::replayHeldMessages(const std::string& discussId) {
    XmppProxy::instance()->replayDiscussMessages(discussId);
}

void im_discuss::dropHeldMessages(const std::string& discussId) {
    XmppProxy::instance()->refuseDiscussMessages(discussId);
}
