// MUCRoom: owner requests, occupant lists, request replies, room information
// and the room's entry in the user's own muc#rooms node.
#include "xmpp/forms/dataform.h"
#include "xmpp/muc/mucroom.h"
#include "xmpp/muc/roomconfighandler.h"
#include "xmpp/muc/roomeventhandler.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

#include <memory>

namespace xmpp {

namespace {

// Describes one occupant list: the request that fetches it, and the attribute and value that
// select it when asking and mark each item when saving.
struct MucRoomOwnerList {
    RoomOperation fetch;
    const char* attribute;
    const char* value;
};

// The six occupant lists; a save request is its fetch request plus one.
const MucRoomOwnerList kMucRoomOwnerLists[] = {
    {FetchVoiceList, "role", "participant"},    {FetchBanList, "affiliation", "outcast"},
    {FetchMemberList, "affiliation", "member"}, {FetchModeratorList, "role", "moderator"},
    {FetchOwnerList, "affiliation", "owner"},   {FetchAdminList, "affiliation", "admin"},
};

// Null means that the operation fetches no list, and both callers then send nothing. The parameter
// is an int because saveOccupantList passes a computed number.
const MucRoomOwnerList* mucRoomOwnerListOf(int fetch) {
    for (const MucRoomOwnerList& list : kMucRoomOwnerLists)
        if (list.fetch == fetch) return &list;
    return nullptr;
}

struct MucRoomFeature {
    const char* var;
    int32_t flag;
};

// Holds only flags that can be set independently. The three anonymity features are handled in
// onDiscoInfo, since setting one of them has to clear the others.
const MucRoomFeature kMucRoomFeatures[] = {
    {"muc_hidden", RoomHidden},
    {"muc_membersonly", RoomMembersOnly},
    {"muc_moderated", RoomModerated},
    {"muc_open", RoomOpen},
    {"muc_passwordprotected", RoomPasswordProtected},
    {"muc_persistent", RoomPersistent},
    {"muc_public", RoomPublic},
    {"muc_temporary", RoomTemporary},
    {"muc_unmoderated", RoomUnmoderated},
    {"muc_unsecured", RoomUnsecured},
};

}  // namespace

// The id is tracked before sending, so that even an immediate reply finds its operation. m_client
// is not tested here; callers have to do that first.
void MUCRoom::sendTracked(Stanza* iq, const std::string& id, RoomOperation operation) {
    m_client->trackId(this, id, operation);
    m_client->send(iq);
}

// The child may be null, as in fetchRoomConfig, which then asks with no child in the owner query.
void MUCRoom::sendOwnerRequest(Tag* child, StanzaSubtype subtype, RoomOperation operation) {
    const std::string id = m_client->newId();
    sendTracked(Stanza::buildIq(roomJid(), id, subtype, NS_MUC_OWNER, child), id, operation);
}

// Submitting an empty form accepts the service's defaults for a room just created. This needs
// m_creating, which status 201 sets, and clears it so that a second call sends nothing. The
// outcome arrives at onConfigResult.
void MUCRoom::confirmInstantRoom() {
    if (!m_creating || !m_client || !m_joined) return;
    Tag* x = new Tag("x", "xmlns", NS_X_DATA);
    x->setAttribute("type", "submit");
    sendOwnerRequest(x, SubtypeIqSet, ConfirmInstantRoom);
    m_creating = false;
}

void MUCRoom::cancelNewRoom() {
    if (!m_creating || !m_client || !m_joined) return;
    Tag* x = new Tag("x", "xmlns", NS_X_DATA);
    // A cancelled form tells the service to give up the new room instead of opening it with its
    // defaults.
    x->setAttribute("type", "cancel");
    sendOwnerRequest(x, SubtypeIqSet, CancelNewRoom);
    m_creating = false;
}

// The reply's form is passed to onConfigForm by handleIqResult. Unlike confirming or cancelling,
// this also works for a room that existed before.
void MUCRoom::fetchRoomConfig() {
    if (!m_client || !m_joined) return;
    sendOwnerRequest(nullptr, SubtypeIqGet, FetchRoomConfig);
    m_creating = false;
}

// The alternate address and the password point the occupants to a replacement room; null or empty
// arguments are simply not written.
void MUCRoom::destroyRoom(const std::string& reason, const JID* alternate, const std::string& password) {
    if (!m_client || !m_joined) return;
    Tag* destroy = new Tag("destroy");
    if (alternate) destroy->setAttribute("jid", alternate->bare());
    if (!reason.empty()) new Tag(destroy, "reason", reason);
    if (!password.empty()) new Tag(destroy, "password", password);
    sendOwnerRequest(destroy, SubtypeIqSet, DestroyRoom);
}

void MUCRoom::fetchOccupantList(RoomOperation fetch) {
    // A configuration handler is required, since the list in the reply would have no receiver
    // without one.
    if (!m_client || !m_joined || !m_configHandler) return;
    const MucRoomOwnerList* list = mucRoomOwnerListOf(fetch);
    if (!list) return;
    Tag* item = new Tag("item", list->attribute, list->value);
    const std::string id = m_client->newId();
    sendTracked(Stanza::buildIq(roomJid(), id, SubtypeIqGet, NS_MUC_ADMIN, item), id, fetch);
}

// Finds the list through the number before the save request: SaveBanList minus one is
// FetchBanList, so its items are written with affiliation outcast. The role and affiliation stored
// in an entry are not used; the list alone decides what is written.
void MUCRoom::saveOccupantList(const RoomListItemList& items, RoomOperation save) {
    if (!m_client || !m_joined) return;
    const MucRoomOwnerList* list = mucRoomOwnerListOf(save - 1);
    if (!list || save % 2 == 0) return;
    // Affiliations belong to real JIDs: fetched member and ban lists name
    // JIDs and often no nick, so those items are written by JID (and nick
    // when known). Roles belong to occupants in the room, named by nick.
    const bool byJid = std::string(list->attribute) == "affiliation";

    const std::string id = m_client->newId();
    // Built by hand because the query holds one item per entry, while the buildIq calls of this
    // class pass a single child.
    Tag* iq = new Tag("iq", "id", id);
    iq->setAttribute("type", "set");
    iq->setAttribute("to", m_nick.bare());
    Tag* query = new Tag(iq, "query", "xmlns", NS_MUC_ADMIN);
    for (const RoomListItem& entry : items) {
        // An entry must name someone. In an affiliation list a JID with a server or a nick will
        // do; in a role list a JID alone is not enough and the entry is skipped.
        const bool hasJid = byJid && entry.jid.hasServer();
        if (entry.nick.empty() && !hasJid) continue;
        Tag* item = new Tag(query, "item", std::string());
        if (hasJid) item->setAttribute("jid", entry.jid.full());
        item->setAttribute("nick", entry.nick);
        item->setAttribute(list->attribute, list->value);
        if (!entry.reason.empty()) new Tag(item, "reason", entry.reason);
    }
    m_client->trackId(this, id, save);
    m_client->send(iq);
}

// The context is the RoomOperation that was tracked with the id. The null test here lets both
// helper methods use m_configHandler without testing it again.
bool MUCRoom::onIqReply(Stanza* stanza, int context) {
    if (!stanza || !m_configHandler) return false;
    if (stanza->subtype() == SubtypeIqResult) return handleIqResult(stanza, context);
    if (stanza->subtype() == SubtypeIqError) return handleIqError(stanza, context);
    return false;
}

bool MUCRoom::handleIqResult(Stanza* stanza, int context) {
    switch (context) {
    // The replies to these requests are reported by their success alone; nothing is read from the
    // stanza.
    case ConfirmInstantRoom:
    case CancelNewRoom:
    case DestroyRoom:
    case SaveVoiceList:
    case SaveBanList:
    case SaveMemberList:
    case SaveModeratorList:
    case SaveOwnerList:
    case SaveAdminList: m_configHandler->onConfigResult(this, true, static_cast<RoomOperation>(context)); return true;
    case FetchRoomConfig: {
        const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_MUC_OWNER);
        const Tag* x = query ? query->childWithAttribute("x", "xmlns", NS_X_DATA) : nullptr;
        // A result without a form still counts as handled, but the handler is not called.
        if (x) {
            const DataForm form(x);
            m_configHandler->onConfigForm(this, form);
        }
        return true;
    }
    case FetchVoiceList:
    case FetchBanList:
    case FetchMemberList:
    case FetchModeratorList:
    case FetchOwnerList:
    case FetchAdminList: {
        const Tag* query = stanza->childWithAttribute("query", "xmlns", NS_MUC_ADMIN);
        // A reply without the query reports nothing, whereas a query without items still delivers
        // an empty list.
        if (!query) return false;
        RoomListItemList items;
        for (const Tag* child : query->childrenNamed("item")) {
            RoomListItem item;
            item.role = roleFromText(child->attributeValue("role"));
            item.affiliation = affiliationFromText(child->attributeValue("affiliation"));
            // When the room gives no real address the JID stays default-constructed, so
            // saveOccupantList has to rely on the nick.
            if (child->hasAttributeValue("jid")) item.jid = jidFromAddress(child->attributeValue("jid"));
            item.nick = child->attributeValue("nick");
            items.push_back(std::move(item));
        }
        m_configHandler->onOccupantList(this, items, static_cast<RoomOperation>(context));
        return true;
    }
    default:
        // Covers the requests of changeOccupant as one range of numbers. An operation added
        // between these two would be reported here as well.
        if (context >= SetRoleNone && context <= SetAffiliationOwner) {
            m_configHandler->onConfigResult(this, true, static_cast<RoomOperation>(context));
            return true;
        }
        return false;
    }
}

bool MUCRoom::handleIqError(Stanza* stanza, int context) {
    (void)stanza;
    // The handler learns the operation and that it failed; the error condition in the stanza is
    // not passed on.
    if ((context >= ConfirmInstantRoom && context <= DestroyRoom) ||
        (context >= SetRoleNone && context <= SaveAdminList))
        m_configHandler->onConfigResult(this, false, static_cast<RoomOperation>(context));
    return false;
}

// The answer returns to onDiscoInfo or onDiscoError with QueryRoomInfo as its context. The room
// need not be joined, so this also works before deciding to enter.
void MUCRoom::queryRoomInfo() {
    if (!m_client || !m_client->disco()) return;
    m_client->disco()->queryInfo(roomJid(), std::string(), this, QueryRoomInfo, m_client->newId());
}

void MUCRoom::queryRoomItems() {
    if (!m_client || !m_client->disco()) return;
    m_client->disco()->queryItems(roomJid(), std::string(), this, QueryRoomItems, m_client->newId());
}

void MUCRoom::onDiscoInfo(Stanza* stanza, int context) {
    if (!stanza || context != QueryRoomInfo) return;
    // Flags other than logging are rebuilt from this reply, so settings that were switched off
    // disappear. Logging is kept because it is learned from the status codes 170 and 171 and not
    // from the features read below.
    m_flags &= RoomLoggingEnabled;
    std::string name;
    std::unique_ptr<DataForm> form;
    if (const Tag* query = stanza->childNamed("query")) {
        for (const Tag* child : query->childList()) {
            const std::string& element = child->elementName();
            if (element == "feature") {
                const std::string var = child->attributeValue("var");
                if (var == "muc_nonanonymous")
                    markNonAnonymous();
                else if (var == "muc_semianonymous")
                    markSemiAnonymous();
                else if (var == "muc_fullyanonymous")
                    markFullyAnonymous();
                else
                    for (const MucRoomFeature& feature : kMucRoomFeatures)
                        if (var == feature.var) m_flags |= feature.flag;
            } else if (element == "identity") {
                name = child->attributeValue("name");
            } else if (element == "x" && child->hasAttributeValue("xmlns", NS_X_DATA)) {
                form = std::make_unique<DataForm>(child);
            }
        }
    }
    // Also called when the reply had no query; the name is then empty and the form null. Ownership
    // of the form passes to the handler.
    if (m_eventHandler) m_eventHandler->onRoomInfo(this, m_flags, name, std::move(form));
}

void MUCRoom::onDiscoItems(Stanza* stanza, int context) {
    if (!stanza || !m_eventHandler || context != QueryRoomItems) return;
    const Tag* query = stanza->childNamed("query");
    if (!query) return;
    RoomItemMap items;
    for (const Tag* item : query->childrenNamed("item")) {
        // Keyed by name: of two items with the same name the later one stays, and an item without
        // a name goes under the empty key.
        if (item->hasAttributeValue("jid")) items[item->attributeValue("name")] = item->attributeValue("jid");
    }
    m_eventHandler->onRoomItems(this, items);
}

// Failures use the same callbacks as answers, with empty values. The zero goes to the handler
// only; m_flags keeps what was known before.
void MUCRoom::onDiscoError(Stanza* stanza, int context) {
    (void)stanza;
    if (!m_eventHandler) return;
    if (context == QueryRoomInfo)
        m_eventHandler->onRoomInfo(this, 0, std::string(), nullptr);
    else if (context == QueryRoomItems)
        m_eventHandler->onRoomItems(this, RoomItemMap());
}

// The choice is stored even without a client. nodeItems answers by these two fields, and the
// destructor uses m_listed to decide whether to detach.
void MUCRoom::setListedInDisco(bool listed, bool withNick) {
    m_listed = listed;
    m_listedWithNick = withNick;
    if (!m_client || !m_client->disco()) return;
    if (listed)
        m_client->disco()->attachNodeHandler(this, NS_MUC_ROOMS);
    else
        m_client->disco()->detachNodeHandler(this, NS_MUC_ROOMS);
}

StringList MUCRoom::nodeFeatures(const std::string& node) {
    (void)node;
    return StringList();
}

StringMap MUCRoom::nodeIdentities(const std::string& node, std::string& name) {
    (void)node;
    (void)name;
    return StringMap();
}

// Built anew for each query, so a changed nick shows in the next answer. Without withNick the
// item's last field stays empty; for other nodes, or while unlisted, the list is empty.
DiscoNodeItemList MUCRoom::nodeItems(const std::string& node) {
    DiscoNodeItemList items;
    if (node == NS_MUC_ROOMS && m_listed)
        items.push_back(DiscoNodeItem{std::string(), m_nick.bare(), m_listedWithNick ? m_nick.resource() : ""});
    return items;
}

}  // namespace xmpp
