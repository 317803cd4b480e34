// XmppLegacyToolkit: the earlier group creation and its store, groupTempStore.
//
// A creation records its name and members as a pending record and asks for
// a unique id. The service answers unique requests in their order, so the
// first pending record belongs to the first answer: it is filed under the
// new id there and the new group is configured. The configuration answer
// invites the members of the record filed under the group's id, and the
// record leaves; an error answer to either step drops the record it
// concerns, so the next creation is paired with its own.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/stringbridges.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace {

const std::string kLegacyCreationPendingKey = "group_createTemps";
const std::string kLegacyCreationFiledKey = "group_createItems";
const std::string kLegacyCreationNameKey = "group_tempCreateName";
const std::string kLegacyCreationNodesKey = "group_tempCreateNodes";

// The pending list: null when the store has none.
platform::Array* legacyCreationPending(platform::Dictionary& store) {
    const auto found = store.find(kLegacyCreationPendingKey);
    return found == store.end() ? nullptr : found->second.asArray();
}

// The records by new group id: null when the store has none.
platform::Dictionary* legacyCreationFiled(platform::Dictionary& store) {
    const auto found = store.find(kLegacyCreationFiledKey);
    return found == store.end() ? nullptr : found->second.asDictionary();
}

// A record's name; none when the record is no dictionary or has no name.
std::optional<std::string> legacyCreationName(const platform::Value& record) {
    const platform::Dictionary* fields = record.asDictionary();
    if (!fields) return std::nullopt;
    const auto found = fields->find(kLegacyCreationNameKey);
    if (found == fields->end() || !found->second.asString()) return std::nullopt;
    return *found->second.asString();
}

platform::Value legacyCreationNodes(const XmppLegacyToolkit::NodeArray& nodes) {
    platform::Array list;
    list.reserve(nodes.size());
    for (const auto& node : nodes) list.emplace_back(node);
    return platform::Value(std::move(list));
}

}  // namespace

void XmppLegacyToolkit::createGroup(const NodeArray& members, const std::string& groupName) {
    if (!m_toolkit.hasClient()) return;
    creationRecord(toNSString(groupName), &members);
    requestUniqueGroupId(groupName);
}

platform::Dictionary XmppLegacyToolkit::creationRecord(const std::optional<std::string>& name, const NodeArray* nodes,
                                                       bool* found) {
    const bool withNodes = nodes && !nodes->empty();
    platform::Dictionary record;
    bool matched = false;
    {
        std_lock_guard<std_mutex> lock(groupTempMutex);
        platform::Array* pending = legacyCreationPending(groupTempStore);
        if (pending) {
            for (platform::Value& entry : *pending) {
                const auto entryName = legacyCreationName(entry);
                if (!entryName || !name || *entryName != *name) continue;
                if (withNodes) (*entry.asDictionary())[kLegacyCreationNodesKey] = legacyCreationNodes(*nodes);
                record = *entry.asDictionary();
                matched = true;
                break;
            }
        }
        if (!matched) {
            if (name) record[kLegacyCreationNameKey] = platform::Value(*name);
            if (withNodes) record[kLegacyCreationNodesKey] = legacyCreationNodes(*nodes);
            if (pending) pending->emplace_back(record);
        }
    }
    if (found) *found = matched;
    return record;
}

void XmppLegacyToolkit::requestUniqueGroupId(const std::string&) {
    if (!m_toolkit.hasClient()) return;
    xmpp::Tag iq("iq");
    iq.setAttribute("type", "get");
    iq.setAttribute("from", m_toolkit.ownFullJid());
    iq.setAttribute("id", m_toolkit.newStanzaId());
    iq.setAttribute("to", xmpp::GROUP_SERVICE_DOMAIN);
    xmpp::Tag query("query");
    query.setAttribute("xmlns", "netvela:im:group");
    query.setAttribute("action", "unique");
    iq.appendCopy(&query);
    m_toolkit.sendTag(iq.deepCopy());
}

void XmppLegacyToolkit::configureCreatedGroup(const std::string& groupId, const std::string& groupName) {
    if (!m_toolkit.hasClient()) return;
    const NodeRef own = m_toolkit.ownUserNode();
    if (!own) return;
    std::string name = groupName;
    {
        std_lock_guard<std_mutex> lock(groupTempMutex);
        platform::Dictionary* filed = legacyCreationFiled(groupTempStore);
        const auto record = filed ? filed->find(groupId) : platform::Dictionary::iterator();
        const bool isFiled = filed && record != filed->end();
        if (name.empty()) {
            // The record filed for the id names the group; else the first pending one.
            if (isFiled) {
                name = legacyCreationName(record->second).value_or(std::string());
            } else if (platform::Array* pending = legacyCreationPending(groupTempStore); pending && !pending->empty()) {
                name = legacyCreationName(pending->front()).value_or(std::string());
            }
            if (name.empty()) return;
        } else if (filed && !isFiled) {
            // The answer to this configuration finds a record for the id.
            // It is filed, not appended to the pending list: a pending
            // record would be paired with the next creation's unique answer.
            platform::Dictionary made;
            made[kLegacyCreationNameKey] = platform::Value(toNSString(name));
            (*filed)[groupId] = platform::Value(std::move(made));
        }
    }
    configureGroup(groupId, "set", toStdString(own->showname()), name, std::string(), "1");
}

void XmppLegacyToolkit::inviteCreatedMembers(const std::string& groupId, const std::string& groupName) {
    if (!m_toolkit.hasClient()) return;
    if (!m_toolkit.ownUserNode()) return;
    platform::Value record;
    {
        std_lock_guard<std_mutex> lock(groupTempMutex);
        platform::Dictionary* filed = legacyCreationFiled(groupTempStore);
        if (!filed) return;
        const auto found = filed->find(groupId);
        if (found == filed->end()) return;
        record = found->second;
    }
    if (!m_toolkit.findGroup(groupId)) addGroup(groupId, groupName, "owner");
    if (const platform::Dictionary* fields = record.asDictionary()) {
        const auto nodes = fields->find(kLegacyCreationNodesKey);
        if (nodes != fields->end()) {
            if (const platform::Array* list = nodes->second.asArray())
                for (const platform::Value& node : *list) inviteMember(groupId, node.asObjectOf<BaseNode>());
        }
    }
    dropCreation(groupId);
}

platform::Dictionary XmppLegacyToolkit::groupTempSnapshot() const {
    std_lock_guard<std_mutex> lock(groupTempMutex);
    return groupTempStore;
}

std::string XmppLegacyToolkit::fileFirstCreation(const std::string& groupId) {
    std_lock_guard<std_mutex> lock(groupTempMutex);
    platform::Array* pending = legacyCreationPending(groupTempStore);
    platform::Dictionary* filed = legacyCreationFiled(groupTempStore);
    if (!pending || pending->empty() || !filed) return std::string();
    platform::Value record = std::move(pending->front());
    pending->erase(pending->begin());
    std::string name = legacyCreationName(record).value_or(std::string());
    (*filed)[groupId] = std::move(record);
    return name;
}

void XmppLegacyToolkit::dropFirstCreation() {
    platform::Value dropped;
    std_lock_guard<std_mutex> lock(groupTempMutex);
    platform::Array* pending = legacyCreationPending(groupTempStore);
    if (!pending || pending->empty()) return;
    dropped = std::move(pending->front());
    pending->erase(pending->begin());
}

void XmppLegacyToolkit::dropCreation(const std::string& groupId) {
    platform::Value dropped;
    std_lock_guard<std_mutex> lock(groupTempMutex);
    platform::Dictionary* filed = legacyCreationFiled(groupTempStore);
    if (!filed) return;
    const auto found = filed->find(groupId);
    if (found == filed->end()) return;
    dropped = std::move(found->second);
    filed->erase(found);
}
