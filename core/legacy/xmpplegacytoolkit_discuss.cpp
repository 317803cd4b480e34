// XmppLegacyToolkit: the earlier discussion protocol, its requests and the
// service's results, on the toolkit's discussion cache and its guarded operations.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/utility/stringbridges.h"
#include "platform/utf8.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// Builds the iq requests of the discussion protocol and applies the service's results to the
// discussions cached by the toolkit. A request goes out without waiting for its answer; the answer
// comes back later through onDiscussIq, which picks a handler by the stanza's namespace. A handler
// reads the query element, updates the cached node or the directory, and then raises its event, so
// a delegate is called after the change. A list or detail result can bring in discussions not
// known before, while invitation, quit, flag and topic results act on a cached discussion and are
// otherwise consumed without effect.
const std::string kLegacyDiscussListNs = "netvela:discussion:list";
const std::string kLegacyDiscussDetailNs = "netvela:discussion:detail";
const std::string kLegacyDiscussQuitNs = "netvela:discussion:quit";
const std::string kLegacyDiscussRecvflagNs = "netvela:discussion:recvflag";
const std::string kLegacyDiscussTopicNs = "netvela:discussion:topic";
const std::string kLegacyDiscussInviteNs = "netvela:discussion:invite";

// A child element with its text; the parent takes a copy.
void legacyDiscussAppend(xmpp::Tag& parent, const std::string& name, const std::string& text = std::string()) {
    // The child is finished before it is appended, since the parent keeps the copy made at that
    // moment. With an empty text the element stays bare, which is how the "first" marker of an
    // invitation is written.
    xmpp::Tag child(name);
    if (!text.empty()) child.appendText(text);
    parent.appendCopy(&child);
}

// The first child of that name, null when there is none.
const xmpp::Tag* legacyDiscussChild(const xmpp::Tag& query, const std::string& name) { return query.childNamed(name); }

// The text of the first child of that name, empty when there is none.
std::string legacyDiscussText(const xmpp::Tag& query, const std::string& name) {
    const xmpp::Tag* child = query.childNamed(name);
    return child ? child->text() : std::string();
}

// The text as the platform's UTF-8 constructor makes it: cut at a NUL, and
// no text at all when the bytes are not UTF-8.
std::optional<std::string> legacyDiscussUtf8(const std::string& bytes) {
    // Without a NUL, find gives npos and substr takes the whole text. The cut comes before the
    // check, so bytes behind a NUL cannot make the text fail: "ab", NUL, 0xFF gives "ab", while
    // "ab", 0xFF gives no text.
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (!platform::isValidUtf8(text)) return std::nullopt;
    return text;
}

// The discussion delegate when one is set (events are raised only then).
imXmppDelegateCenter* legacyDiscussCenter() {
    auto* center = imXmppDelegateCenter::instance();
    return center->discussDelegate() ? center : nullptr;
}

// The query of a result of that namespace; `handled` tells whether the
// stanza is of the namespace at all.
const xmpp::Tag* legacyDiscussQuery(const xmpp::Stanza& stanza, const std::string& ns, bool& handled) {
    // Null with `handled` true means the namespace fits but there is no query. The handlers return
    // `handled` in that case, so such a stanza counts as consumed although nothing was changed.
    handled = stanza.xmlns() == ns;
    return handled ? stanza.childNamed("query") : nullptr;
}

}  // namespace

// ---- requests ---------------------------------------------------------------

namespace {

// The iq shared by the requests but the invitation: type, from, to, id.
void legacyDiscussHead(xmpp::Tag& iq, const std::string& type, const std::string& from, const std::string& id) {
    iq.setAttribute("type", type);
    iq.setAttribute("from", from);
    iq.setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq.setAttribute("id", id);
}

}  // namespace

// Asks for all discussions, so the query has no child elements. The answer is taken up by
// handleDiscussList.
void XmppLegacyToolkit::requestDiscussList() {
    if (!m_toolkit.hasClient()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    legacyDiscussHead(iq, "get", m_toolkit.ownFullJid(), id);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussListNs);
    // The copy is taken here, so anything set on the query afterwards would not reach the iq. The
    // same order, inside out, holds for the other requests.
    iq.appendCopy(&query);
    // The pointer is to a local tag and is good only during this call. The other requests pass
    // sendTag a deep copy instead, which does not depend on the local.
    m_toolkit.sendTagNow(&iq);
}

// Asks for one discussion with its members. The result goes through handleDiscussDetail, which
// fills in the member list that the invitation and topic results need before they have any effect.
void XmppLegacyToolkit::requestDiscussDetail(const std::string& discussId) {
    if (!m_toolkit.hasClient() || discussId.empty()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    legacyDiscussHead(iq, "get", m_toolkit.ownFullJid(), id);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussDetailNs);
    legacyDiscussAppend(query, "guid", discussId);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

// Asks to leave the discussion. The cache is not touched here; the discussion goes when
// handleDiscussQuit receives a result naming the own user.
void XmppLegacyToolkit::requestDiscussQuit(const std::string& discussId) {
    if (!m_toolkit.hasClient() || discussId.empty()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    legacyDiscussHead(iq, "set", m_toolkit.ownFullJid(), id);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussQuitNs);
    legacyDiscussAppend(query, "guid", discussId);
    // The request names the user as the element's text, whereas the quit result is read from the
    // "jid" attribute of its "user" element.
    legacyDiscussAppend(query, "user", m_toolkit.ownBareJid());
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

// The flag is sent as given, without a check of its value, and the cached policy stays as it is
// until handleDiscussRecvflag gets the result.
void XmppLegacyToolkit::requestDiscussRecvflag(const std::string& discussId, const std::string& recvflag) {
    if (!m_toolkit.hasClient() || discussId.empty() || recvflag.empty()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    legacyDiscussHead(iq, "set", m_toolkit.ownFullJid(), id);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussRecvflagNs);
    legacyDiscussAppend(query, "guid", discussId);
    legacyDiscussAppend(query, "recvflag", recvflag);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

// An empty topic sends nothing, so a topic cannot be cleared through this request. The cached
// topic changes with the result, in handleDiscussTopic.
void XmppLegacyToolkit::requestDiscussTopic(const std::string& discussId, const std::string& topic) {
    if (!m_toolkit.hasClient() || discussId.empty() || topic.empty()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    legacyDiscussHead(iq, "set", m_toolkit.ownFullJid(), id);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussTopicNs);
    legacyDiscussAppend(query, "guid", discussId);
    legacyDiscussAppend(query, "topic", topic);
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

void XmppLegacyToolkit::requestDiscussInvite(const std::string& discussId, const std::vector<std::string>& users,
                                             bool first) {
    // The user list is not checked: with no users the request still goes out, carrying an empty
    // "users" element.
    if (!m_toolkit.hasClient() || discussId.empty()) return;
    const std::string id = m_toolkit.newStanzaId();
    xmpp::Tag iq("iq");
    // These are the same four attributes that legacyDiscussHead sets, with the id set before the
    // two addresses.
    iq.setAttribute("type", "set");
    iq.setAttribute("id", id);
    iq.setAttribute("from", m_toolkit.ownFullJid());
    iq.setAttribute("to", xmpp::SERVICE_DOMAIN);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", kLegacyDiscussInviteNs);
    legacyDiscussAppend(query, "guid", discussId);
    // A bare element marks the invitation that starts a discussion; for an existing one the
    // element is left out altogether.
    if (first) legacyDiscussAppend(query, "first");
    xmpp::Tag list("users");
    for (const std::string& user : users) {
        xmpp::Tag item("item");
        item.setAttribute("jid", user);
        list.appendCopy(&item);
    }
    // Appended after the loop, because the query takes a copy of the list as it is now; items
    // added later would be lost.
    query.appendCopy(&list);
    iq.appendCopy(&query);
    if (first) {
        // The new discussion is known by its id until a list result.
        auto node = DiscussNode::init();
        // Nothing but the id is set on this node. It is entered before the request is sent, so
        // findDiscussion can already meet it when the answer arrives.
        node->setDiscussid(toNSString(discussId));
        m_toolkit.directory().enterDiscussion(node);
    }
    m_toolkit.sendTag(iq.deepCopy());
}

void XmppLegacyToolkit::searchDiscussions(const std::string& key, DiscussArray* results) const {
    // Hits are gathered in a local array first, so the caller's array is touched once, after the
    // search is over.
    DiscussArray hits;
    const std::optional<std::string> text = toNSString(key);
    for (const auto& node : *m_toolkit.directory().discussionsInIdOrder())
        if (node && node->isHitKey(text)) hits.push_back(node);
    // Hits go behind whatever the caller's array already holds, in the order the directory gave
    // them. A null pointer is allowed and drops the hits.
    if (results) results->insert(results->end(), hits.begin(), hits.end());
}

// ---- results ----------------------------------------------------------------

bool XmppLegacyToolkit::onDiscussIq(const xmpp::Stanza* stanza) {
    // Errors, pushes and requests are left to others: false means not handled. A refused
    // discussion request therefore changes nothing in the cache here.
    if (!stanza || stanza->subtype() != xmpp::SubtypeIqResult) return false;
    const std::string& ns = stanza->xmlns();
    if (ns == kLegacyDiscussListNs) return handleDiscussList(*stanza);
    if (ns == kLegacyDiscussInviteNs) return handleDiscussInvite(*stanza);
    if (ns == kLegacyDiscussQuitNs) return handleDiscussQuit(*stanza);
    if (ns == kLegacyDiscussDetailNs) return handleDiscussDetail(*stanza);
    if (ns == kLegacyDiscussRecvflagNs) return handleDiscussRecvflag(*stanza);
    if (ns == kLegacyDiscussTopicNs) return handleDiscussTopic(*stanza);
    return false;
}

bool XmppLegacyToolkit::onDiscussIqReply(const xmpp::Stanza*, int) { return false; }

bool XmppLegacyToolkit::handleDiscussList(const xmpp::Stanza& stanza) {
    // The nodes are built new from the result, without looking at those already cached, and are
    // handed to the directory together after the whole query has been read.
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussListNs, handled);
    if (!query) return handled;
    DiscussArray list;
    DiscussMap byId;
    // Each child of the query counts as one discussion, whatever its element name. Unknown fields
    // are passed over, and a repeated field overwrites the earlier value.
    for (const xmpp::Tag* entry : query->childList()) {
        auto node = DiscussNode::init();
        for (const xmpp::Tag* field : entry->childList()) {
            const std::string& name = field->elementName();
            const std::string text = toNSString(field->text());
            if (name == "guid") {
                node->setDiscussid(text);
            } else if (name == "usernum") {
                node->setJoinedMemberNumber(xmpp::leadingNumber(field->text()));
            } else if (name == "version") {
                node->setVersion(text);
            } else if (name == "topic") {
                node->setDiscusstopic(text);
            } else if (name == "recvflag") {
                node->setRecvPolicy(text);
            } else if (name == "jointime") {
                node->setJointime(text);
            }
        }
        // The array keeps the order of the result and takes entries without an id too; those are
        // missing from the map. With a repeated id the array has both nodes, and the map keeps the
        // later one.
        list.push_back(node);
        if (const auto id = node->discussid()) byId[*id] = node;
    }
    // The map is moved away, but the list is passed as it is, since the event below still needs
    // it. Moving the list here would leave the delegate an empty one.
    m_toolkit.directory().setDiscussions(list, std::move(byId));
    if (auto* center = legacyDiscussCenter()) center->OnDiscussList(std::move(list));
    return true;
}

bool XmppLegacyToolkit::handleDiscussDetail(const xmpp::Stanza& stanza) {
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussDetailNs, handled);
    if (!query) return handled;
    const std::string id = toNSString(legacyDiscussText(*query, "guid"));
    if (id.empty()) return true;
    auto node = m_toolkit.findDiscussion(id);
    // Taken before the node is made, because afterwards the pointer is set in both cases. It
    // decides below which event is raised.
    const bool isNew = !node;
    if (isNew) {
        node = DiscussNode::init();
        node->setDiscussid(id);
        m_toolkit.addDiscussion(node);
    }
    // A field is written only when its element is present, so a partial result leaves the other
    // values of a cached node alone. An element that is present but empty does overwrite.
    if (const xmpp::Tag* version = legacyDiscussChild(*query, "version")) node->setVersion(toNSString(version->text()));
    if (const xmpp::Tag* count = legacyDiscussChild(*query, "usernum"))
        node->setJoinedMemberNumber(xmpp::leadingNumber(count->text()));
    if (const xmpp::Tag* topic = legacyDiscussChild(*query, "topic")) node->setDiscusstopic(toNSString(topic->text()));
    if (const xmpp::Tag* flag = legacyDiscussChild(*query, "recvflag")) node->setRecvPolicy(toNSString(flag->text()));
    if (const xmpp::Tag* users = legacyDiscussChild(*query, "users")) {
        // In document order, a later item of one JID replacing an earlier.
        std::vector<std::pair<std::string, std::shared_ptr<DiscussMember>>> members;
        for (const xmpp::Tag* item : users->childList()) {
            auto member = DiscussMember::init();
            // The completed JID serves both as the member's own JID and as its key in the list, so
            // the two cannot differ.
            const std::string jid = toNSString(m_toolkit.completeJid(item->attributeValue("jid")));
            member->setJid(jid);
            member->setNick(toNSString(item->attributeValue("nick")));
            members.emplace_back(jid, std::move(member));
        }
        node->addMembers(std::move(members));
    }
    // One result raises one of the two events, never both: the first for a discussion that was not
    // cached, the second for a known one.
    if (auto* center = legacyDiscussCenter()) {
        if (isNew) {
            center->OnNewDiscussNode(node);
        } else {
            center->OnDiscussDetails(node);
        }
    }
    // Comes last, when the node is filled and the delegate has been told of it. It runs without a
    // delegate as well, since it stands outside the check above.
    XmppProxy::instance()->replayDiscussMessages(id);
    return true;
}

bool XmppLegacyToolkit::handleDiscussInvite(const xmpp::Stanza& stanza) {
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussInviteNs, handled);
    if (!query) return handled;
    // The inviter's JID is kept both as sent and as completeJid returns it, because the comparison
    // with the own JID and the member lookup below accept either form.
    std::string inviterSent;
    std::string inviterJid;
    std::string inviterNick;
    if (const xmpp::Tag* inviter = legacyDiscussChild(*query, "inviter")) {
        inviterSent = toNSString(inviter->attributeValue("jid"));
        inviterJid = toNSString(m_toolkit.completeJid(inviterSent));
        inviterNick = toNSString(inviter->attributeValue("nick"));
    }
    const std::string id = toNSString(legacyDiscussText(*query, "guid"));
    if (id.empty()) return true;
    const auto node = m_toolkit.findDiscussion(id);
    // An unknown discussion is not created from an invitation; that is left to a detail result or
    // to the first invitation request.
    if (!node) return true;
    // Only for a discussion whose members are known and an invitation the
    // own user made.
    const std::string own = m_toolkit.ownBareJid();
    // Either form matching the own JID is enough. Without an "inviter" element both are empty, so
    // the result ends here unless the own JID is empty too.
    if (!node->hasMembers() || (inviterSent != own && inviterJid != own)) return true;

    node->setDiscussid(id);
    if (const xmpp::Tag* version = legacyDiscussChild(*query, "version")) node->setVersion(toNSString(version->text()));
    if (const xmpp::Tag* topic = legacyDiscussChild(*query, "topic")) node->setDiscusstopic(toNSString(topic->text()));
    // Looks under the JID as sent, then under the completed one, and makes a member only when both
    // fail. A member made here is entered under the completed form.
    auto inviter = node->member(inviterSent);
    if (!inviter) inviter = node->member(inviterJid);
    if (!inviter) {
        inviter = DiscussMember::init();
        inviter->setJid(inviterJid);
        inviter->setNick(inviterNick);
        node->addMember(inviterJid, inviter);
    }
    if (const xmpp::Tag* last = legacyDiscussChild(*query, "lastmsgtime"))
        node->setLastmsgtime(toNSString(last->text()));
    const xmpp::Tag* users = legacyDiscussChild(*query, "users");
    // Without a "users" element no event is raised, but the version, topic and time taken above
    // have already been stored.
    if (!users) return true;
    const auto inviterId = inviter->jid();
    for (const xmpp::Tag* item : users->childList()) {
        auto invitee = DiscussMember::init();
        const std::string jid = toNSString(m_toolkit.completeJid(item->attributeValue("jid")));
        invitee->setJid(jid);
        invitee->setNick(toNSString(item->attributeValue("nick")));
        // An item naming the inviter is skipped. Otherwise the fresh member would be entered under
        // the inviter's JID, and the event would name the inviter as the one invited.
        if (inviterId && *inviterId == jid) continue;
        node->addMember(jid, invitee);
        // Raised once per invitee, when that one is in the node but later ones are not. The
        // delegate is looked up again every time, so one cleared during an event gets no further
        // calls.
        if (auto* center = legacyDiscussCenter()) center->OnInvite(node, inviter, invitee);
    }
    return true;
}

bool XmppLegacyToolkit::handleDiscussQuit(const xmpp::Stanza& stanza) {
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussQuitNs, handled);
    if (!query) return handled;
    std::string sent;
    std::string jid;
    if (const xmpp::Tag* user = legacyDiscussChild(*query, "user")) {
        sent = toNSString(user->attributeValue("jid"));
        jid = toNSString(m_toolkit.completeJid(sent));
    }
    const std::string id = toNSString(legacyDiscussText(*query, "guid"));
    if (id.empty()) return true;
    const auto node = m_toolkit.findDiscussion(id);
    if (!node) return true;
    const std::string own = m_toolkit.ownBareJid();
    // Both forms must differ from the own JID for this to be someone else; a match of either one
    // means the own user left.
    if (own != sent && own != jid) {
        // Another member left.
        if (!node->hasMembers()) return true;
        // The member may be entered under either form, so both are removed; the second call is
        // spared when completing changed nothing.
        node->removeMember(sent);
        if (jid != sent) node->removeMember(jid);
    } else {
        // The own user left: the discussion goes, its members stay with it.
        m_toolkit.directory().removeDiscussion(id);
    }
    // Raised for the own user as well as for others. It carries the id and not the node, since in
    // the own user's case the discussion has just left the directory.
    if (auto* center = legacyDiscussCenter()) center->OnQuit(id, jid);
    return true;
}

bool XmppLegacyToolkit::handleDiscussRecvflag(const xmpp::Stanza& stanza) {
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussRecvflagNs, handled);
    if (!query) return handled;
    const std::string id = toNSString(legacyDiscussText(*query, "guid"));
    if (id.empty()) return true;
    // Read as raw text so that legacyDiscussUtf8 can tell bytes that are not UTF-8, which set no
    // policy, from an empty text. A missing element reads as empty and is stored, unlike in
    // handleDiscussDetail.
    const std::string flag = legacyDiscussText(*query, "recvflag");
    const auto node = m_toolkit.findDiscussion(id);
    if (!node) return true;
    node->setRecvPolicy(legacyDiscussUtf8(flag));
    if (auto* center = legacyDiscussCenter()) center->OnRecvFlagModified(node);
    return true;
}

bool XmppLegacyToolkit::handleDiscussTopic(const xmpp::Stanza& stanza) {
    bool handled = false;
    const xmpp::Tag* query = legacyDiscussQuery(stanza, kLegacyDiscussTopicNs, handled);
    if (!query) return handled;
    const std::string id = toNSString(legacyDiscussText(*query, "guid"));
    if (id.empty()) return true;
    const std::string topic = legacyDiscussText(*query, "topic");
    const auto node = m_toolkit.findDiscussion(id);
    // Needs known members in addition to a cached discussion, which the receive flag does not.
    // Otherwise the result is consumed without a change or an event.
    if (!node || !node->hasMembers()) return true;
    // A missing "topic" element sets an empty topic, and bytes that are not UTF-8 set none; in
    // both cases the old topic is gone and the event follows.
    node->setDiscusstopic(legacyDiscussUtf8(topic));
    if (auto* center = legacyDiscussCenter()) center->OnTopicModified(node);
    return true;
}
