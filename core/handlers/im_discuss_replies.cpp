// The discussion handler: readers of the service's answers. Each turns one
// result into changes of the discussion cache and the discussion events.
#include <mutex>
#include <utility>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_discuss.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

const std::string kDiscussReplyInviteNs = "netvela:discussion:invite";
const std::string kDiscussReplyListNs = "netvela:discussion:list";
const std::string kDiscussReplyDetailNs = "netvela:discussion:detail";
const std::string kDiscussReplyQuitNs = "netvela:discussion:quit";
const std::string kDiscussReplyTopicNs = "netvela:discussion:topic";
const std::string kDiscussReplyRecvflagNs = "netvela:discussion:recvflag";

// The text of the first child of that name, empty when it is missing.
std::string discussChildText(const xmpp::Tag* parent, const std::string& name) {
    const xmpp::Tag* child = parent ? parent->childNamed(name) : nullptr;
    return child ? child->text() : std::string();
}

// The attribute of the first child of that name, empty when it is missing.
std::string discussChildAttribute(const xmpp::Tag* parent, const std::string& name, const std::string& attribute) {
    const xmpp::Tag* child = parent ? parent->childNamed(name) : nullptr;
    return child ? child->attributeValue(attribute) : std::string();
}

// A member as read from a "users" child: the JID completed, the nick as sent.
std::shared_ptr<DiscussMember> discussMemberOf(const xmpp::Tag& item) {
    auto member = DiscussMember::init();
    member->setJid(im_discuss::completeJid(item.attributeValue("jid")));
    member->setNick(item.attributeValue("nick"));
    return member;
}

// Sets the topic when it differs (a node without a topic always takes it):
// setting it recomputes the search keys.
void setDiscussTopicIfChanged(DiscussNode& node, const std::string& topic) {
    if (node.discusstopic() != topic) node.setDiscusstopic(topic);
}

std::shared_ptr<RVDiscussProtocol> discussDelegateSet() { return imXmppDelegateCenter::instance()->discussDelegate(); }

}  // namespace

bool im_discuss::handleDiscussInvite(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyInviteNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query) return true;
    const std::string discussId = discussChildText(query, "guid");
    // A discussion this client does not hold changes nothing: it comes in
    // with its first message, which asks for its details.
    const auto node = findDiscussion(discussId);
    if (!node) return true;
    const std::string inviterJid = discussChildAttribute(query, "inviter", "jid");
    const std::string inviterNick = discussChildAttribute(query, "inviter", "nick");
    const auto kit = toolkit();
    const auto client = kit->currentClient();
    if (!client) return false;
    const auto members = node->memberlist();
    if (members.empty() || inviterJid != client->ownJid().bare()) return true;

    node->setDiscussid(discussId);
    if (const xmpp::Tag* topic = query->childNamed("topic")) setDiscussTopicIfChanged(*node, topic->text());
    if (const xmpp::Tag* version = query->childNamed("version")) node->setVersion(version->text());
    std::shared_ptr<DiscussMember> inviter;
    if (const auto found = members.find(inviterJid); found != members.end() && found->second) {
        inviter = found->second;
    } else {
        inviter = DiscussMember::init();
        inviter->setJid(completeJid(inviterJid));
        inviter->setNick(inviterNick);
        node->addMember(inviter->jid().value_or(std::string()), inviter);
    }
    if (const xmpp::Tag* last = query->childNamed("lastmsgtime")) node->setLastmsgtime(last->text());
    const xmpp::Tag* users = query->childNamed("users");
    if (!users) return true;
    const OptionalText inviterKey = inviter->jid();
    for (const xmpp::Tag* item : users->childList()) {
        auto invitee = discussMemberOf(*item);
        if (invitee->jid() == inviterKey) continue;
        node->addMember(invitee->jid().value_or(std::string()), invitee);
        if (discussDelegateSet()) imXmppDelegateCenter::instance()->OnInvite(node, inviter, invitee);
    }
    return true;
}

void im_discuss::raiseDiscussList(const XmppToolkit& toolkit) {
    // Taken and handed on under one lock, so copies reach the application
    // in the order taken, whichever thread a reader runs on.
    static std::mutex order;
    std::lock_guard<std::mutex> lock(order);
    if (discussDelegateSet()) imXmppDelegateCenter::instance()->OnDiscussList(toolkit.directory().discussions());
}

bool im_discuss::handleDiscussList(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyListNs) return false;
    const auto kit = toolkit();
    if (!kit->currentClient()) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query) return true;
    XmppToolkit::DiscussArray list;
    XmppToolkit::DiscussMap byId;
    for (const xmpp::Tag* entry : query->childList()) {
        auto node = DiscussNode::init();
        for (const xmpp::Tag* field : entry->childList()) {
            const std::string& name = field->elementName();
            if (name == "guid")
                node->setDiscussid(field->text());
            else if (name == "usernum")
                node->setJoinedMemberNumber(xmpp::leadingNumber(field->text()));
            else if (name == "version")
                node->setVersion(field->text());
            else if (name == "topic")
                setDiscussTopicIfChanged(*node, field->text());
            else if (name == "recvflag")
                node->setRecvPolicy(field->text());
            else if (name == "jointime")
                node->setJointime(field->text());
        }
        if (const OptionalText id = node->discussid()) byId[*id] = node;
        list.push_back(std::move(node));
    }
    // The event carries its own copy: the cache may change before the
    // application reads it.
    kit->directory().setDiscussions(std::move(list), std::move(byId));
    raiseDiscussList(*kit);
    return true;
}

bool im_discuss::handleDiscussDetail(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyDetailNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query) return true;
    const std::string discussId = discussChildText(query, "guid");
    const auto kit = toolkit();
    // An answer without an id is cached under the empty id, which lookups
    // never return.
    auto node = kit->findDiscussion(discussId);
    const bool isNew = !node;
    if (isNew) {
        node = DiscussNode::init();
        node->setDiscussid(discussId);
    }
    if (const xmpp::Tag* version = query->childNamed("version")) node->setVersion(version->text());
    if (const xmpp::Tag* count = query->childNamed("usernum"))
        node->setJoinedMemberNumber(xmpp::leadingNumber(count->text()));
    if (const xmpp::Tag* topic = query->childNamed("topic")) setDiscussTopicIfChanged(*node, topic->text());
    if (const xmpp::Tag* flag = query->childNamed("recvflag")) node->setRecvPolicy(flag->text());
    if (const xmpp::Tag* users = query->childNamed("users")) {
        // Members are added or replaced by JID, never removed here.
        auto members = node->memberlist();
        for (const xmpp::Tag* item : users->childList()) {
            auto member = discussMemberOf(*item);
            std::string key = member->jid().value_or(std::string());
            members[std::move(key)] = std::move(member);
        }
        node->setMemberlist(std::move(members));
    }
    // A new node is filled before the application can find it.
    if (isNew) kit->addDiscussion(node);
    if (discussDelegateSet()) {
        if (isNew)
            imXmppDelegateCenter::instance()->OnNewDiscussNode(node);
        else
            imXmppDelegateCenter::instance()->OnDiscussDetails(node);
    }
    if (isNew) raiseDiscussList(*kit);
    replayHeldMessages(discussId);
    return true;
}

bool im_discuss::refusesDiscussion(const xmpp::Stanza& stanza) {
    if (stanza.errorType() == xmpp::StanzaErrorTypeWait) return false;
    switch (stanza.errorCondition()) {
    case xmpp::StanzaErrorBadRequest:
    case xmpp::StanzaErrorForbidden:
    case xmpp::StanzaErrorGone:
    case xmpp::StanzaErrorItemNotFound:
    case xmpp::StanzaErrorJidMalformed:
    case xmpp::StanzaErrorNotAcceptable:
    case xmpp::StanzaErrorNotAllowed:
    case xmpp::StanzaErrorNotAuthorized:
    case xmpp::StanzaErrorRegistrationRequired:
    case xmpp::StanzaErrorSubscriptionRequired: return true;
    default: return false;
    }
}

bool im_discuss::handleDiscussDetailRefusal(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyDetailNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const xmpp::Tag* guid = query ? query->childNamed("guid") : nullptr;
    // Without the request's id nothing says which discussion it refuses.
    if (guid && refusesDiscussion(stanza)) dropHeldMessages(guid->text());
    return true;
}

bool im_discuss::handleDiscussQuit(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyQuitNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const std::string discussId = discussChildText(query, "guid");
    const std::string memberJid = discussChildAttribute(query, "user", "jid");
    const auto node = findDiscussion(discussId);
    if (!node) return true;
    const auto kit = toolkit();
    const auto client = kit->currentClient();
    if (!client) return false;
    const bool left = memberJid == client->ownJid().bare();
    if (left) {
        // The user has left: the discussion leaves both containers; the
        // node itself keeps its members.
        kit->directory().removeDiscussion(discussId);
    } else {
        if (node->memberlist().empty()) return true;
        node->removeMember(memberJid);
    }
    if (discussDelegateSet()) imXmppDelegateCenter::instance()->OnQuit(discussId, memberJid);
    if (left) raiseDiscussList(*kit);
    return true;
}

bool im_discuss::handleDiscussTopic(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyTopicNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const auto node = findDiscussion(discussChildText(query, "guid"));
    if (!node || node->memberlist().empty()) return true;
    setDiscussTopicIfChanged(*node, discussChildText(query, "topic"));
    if (discussDelegateSet()) imXmppDelegateCenter::instance()->OnTopicModified(node);
    return true;
}

bool im_discuss::handleDiscussRecvflag(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kDiscussReplyRecvflagNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const auto node = findDiscussion(discussChildText(query, "guid"));
    if (!node) return true;
    node->setRecvPolicy(discussChildText(query, "recvflag"));
    if (discussDelegateSet()) imXmppDelegateCenter::instance()->OnRecvFlagModified(node);
    return true;
}
