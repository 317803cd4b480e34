// im_message_slot: the discussion and group lines held back until the
// members are known, the requests that ask for them, and their delivery.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "platform/clock.h"
#include "xmpp/xml/stanza.h"

std::size_t im_message_slot::heldDiscussCount(const std::string& discussId) const {
    auto found = m_heldDiscussMessages.find(discussId);
    return found == m_heldDiscussMessages.end() ? 0 : found->second.size();
}

std::size_t im_message_slot::heldGroupCount(const std::string& groupId) const {
    auto found = m_heldGroupMessages.find(groupId);
    return found == m_heldGroupMessages.end() ? 0 : found->second.size();
}

void im_message_slot::deliverHeld(HeldKind kind, const xmpp::Stanza& stanza) {
    // The receipt went when the line arrived.
    if (kind == HeldKind::Discuss)
        readDiscussMessage(stanza, false, true);
    else
        readGroupMessage(stanza, false, true);
}

void im_message_slot::request(HeldKind kind, const std::string& id) {
    requestsOf(kind)[id] = platform::steadyNow();
    ++m_requestsSent;
    if (kind == HeldKind::Discuss)
        XmppProxy::instance()->requestDiscussDetail(id);
    else
        XmppProxy::instance()->requestGroupConfig(id);
}

void im_message_slot::requestUnlessOutstanding(HeldKind kind, const std::string& id) {
    RequestMap& requests = requestsOf(kind);
    auto asked = requests.find(id);
    if (asked == requests.end() || platform::steadyNow() - asked->second >= kRequestTimeout) request(kind, id);
}

void im_message_slot::hold(HeldKind kind, const std::string& id, const xmpp::Stanza& stanza) {
    auto& list = heldOf(kind)[id];
    list.push_back({m_nextHeldOrder++, std::make_unique<xmpp::Stanza>(&stanza)});
    ++m_heldCount;

    // A configuration answer for a group that is not cached is not read, so
    // nothing is asked for such a group: the group list answer asks for each
    // group it caches with held lines (requestConfigForHeldGroups).
    if (kind == HeldKind::Discuss || XmppToolkit::instance()->findGroup(id)) requestUnlessOutstanding(kind, id);

    // Beyond the bounds the oldest line is shown now rather than kept
    // without end; a line is taken out before it is read.
    if (list.size() > kHeldPerId) {
        HeldMessage oldest = std::move(list.front());
        list.pop_front();
        --m_heldCount;
        deliverHeld(kind, *oldest.stanza);
    }
    while (m_heldCount > kHeldInAll) {
        HeldMap* from = nullptr;
        HeldMap::iterator at;
        std::uint64_t order = std::numeric_limits<std::uint64_t>::max();
        for (HeldMap* map : {&m_heldDiscussMessages, &m_heldGroupMessages})
            for (auto entry = map->begin(); entry != map->end(); ++entry)
                if (!entry->second.empty() && entry->second.front().order < order) {
                    order = entry->second.front().order;
                    from = map;
                    at = entry;
                }
        if (!from) break;
        HeldMessage oldest = std::move(at->second.front());
        at->second.pop_front();
        if (at->second.empty()) from->erase(at);
        --m_heldCount;
        deliverHeld(from == &m_heldDiscussMessages ? HeldKind::Discuss : HeldKind::Group, *oldest.stanza);
    }
}

void im_message_slot::replay(HeldKind kind, const std::string& id) {
    requestsOf(kind).erase(id);
    HeldMap& held = heldOf(kind);
    auto found = held.find(id);
    if (found == held.end()) return;
    std::deque<HeldMessage> list = std::move(found->second);
    held.erase(found);
    m_heldCount -= list.size();
    for (const HeldMessage& message : list) deliverHeld(kind, *message.stanza);
}

void im_message_slot::replayDiscussMessages(const std::string& discussId) { replay(HeldKind::Discuss, discussId); }

void im_message_slot::replayGroupMessages(const std::string& groupId) { replay(HeldKind::Group, groupId); }

void im_message_slot::requestConfigForHeldGroups() {
    std::vector<std::string> ids;
    auto toolkit = XmppToolkit::instance();
    for (const auto& [id, list] : m_heldGroupMessages)
        if (!list.empty() && toolkit->findGroup(id)) ids.push_back(id);
    for (const std::string& id : ids) requestUnlessOutstanding(HeldKind::Group, id);
}

void im_message_slot::deliverHeldMessages() {
    m_discussRequests.clear();
    m_groupRequests.clear();
    // Taken out first, then shown in arrival order over both kinds.
    std::vector<std::pair<HeldKind, HeldMessage>> all;
    for (HeldKind kind : {HeldKind::Discuss, HeldKind::Group}) {
        HeldMap held = std::move(heldOf(kind));
        heldOf(kind).clear();
        for (auto& [id, list] : held)
            for (HeldMessage& message : list) all.emplace_back(kind, std::move(message));
    }
    m_heldCount = 0;
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    for (const auto& [kind, message] : all) deliverHeld(kind, *message.stanza);
}
