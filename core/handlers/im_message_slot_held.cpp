// im_message_slot: the discussion and group lines held back until the
// members are known, the requests that ask for them, their delivery, and the
// discussion lines dropped unconfirmed.
#include <syslog.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_message_slot.h"
#include "core/handlers/linereceipts.h"
#include "platform/clock.h"
#include "xmpp/xml/stanza.h"

namespace {

// About what a held copy takes: the names, attributes and texts of its
// elements (a stanza of the service can be tens of megabytes).
std::size_t heldTagBytes(const xmpp::Tag& tag) {
    std::size_t bytes = tag.elementName().size() + tag.text().size();
    for (const auto& [name, value] : tag.attributeList()) bytes += name.size() + value.size();
    for (const xmpp::Tag* child : tag.childList())
        if (child) bytes += heldTagBytes(*child);
    return bytes;
}

void heldLog(const std::string& line) { syslog(LOG_NOTICE, "%s", line.c_str()); }

}  // namespace

std::size_t im_message_slot::heldDiscussCount(const std::string& discussId) const {
    auto found = m_heldDiscussMessages.find(discussId);
    return found == m_heldDiscussMessages.end() ? 0 : found->second.lines.size();
}

std::size_t im_message_slot::heldGroupCount(const std::string& groupId) const {
    auto found = m_heldGroupMessages.find(groupId);
    return found == m_heldGroupMessages.end() ? 0 : found->second.lines.size();
}

std::size_t im_message_slot::outstandingRequests() const {
    std::size_t count = m_groupRequests.size();
    for (const auto& [id, request] : m_discussRequests) count += request.refused ? 0 : 1;
    return count;
}

void im_message_slot::deliverHeld(HeldKind kind, const xmpp::Stanza& stanza) {
    // The receipt went when the line arrived.
    if (kind == HeldKind::Discuss)
        readDiscussMessage(stanza, false, true);
    else
        readGroupMessage(stanza, false, true);
}

void im_message_slot::dropDiscussLine(const xmpp::Stanza& stanza, DropReason reason) {
    ++m_droppedDiscuss;
    const std::string seqId = seqIdOf(stanza);
    // A copy delivered before has a receipt of its own, which waits for
    // the history.
    if (!m_receipts || seqId.empty() || m_seenMessageIds->contains(seqId)) return;
    if (reason == DropReason::Refused)
        receiptNotKept(seqId);
    else
        m_receipts->forget({seqId});
}

void im_message_slot::request(HeldKind kind, const std::string& id) {
    requestsOf(kind)[id] = Request{platform::steadyNow()};
    ++m_requestsSent;
    if (kind == HeldKind::Discuss) {
        lowerHeldDue(platform::steadyNow() + kRequestTimeout);
        XmppProxy::instance()->requestDiscussDetail(id);
    } else {
        XmppProxy::instance()->requestGroupConfig(id);
    }
}

void im_message_slot::requestUnlessOutstanding(HeldKind kind, const std::string& id) {
    RequestMap& requests = requestsOf(kind);
    auto asked = requests.find(id);
    if (asked == requests.end() || platform::steadyNow() - asked->second.asked >= kRequestTimeout) request(kind, id);
}

bool im_message_slot::refusedNow(const std::string& discussId, TimePoint now) const {
    auto found = m_discussRequests.find(discussId);
    return found != m_discussRequests.end() && found->second.refused && now - found->second.asked < kRequestTimeout;
}

im_message_slot::HeldMessage im_message_slot::takeOldest(HeldKind kind, HeldMap::iterator list) {
    HeldMessage oldest = std::move(list->second.lines.front());
    list->second.lines.pop_front();
    if (list->second.lines.empty()) heldOf(kind).erase(list);
    --m_heldCount;
    m_heldBytes -= oldest.bytes;
    return oldest;
}

void im_message_slot::letGoOldest(HeldKind kind, HeldMap::iterator list) {
    const std::string id = list->first;
    const std::size_t droppedOfId = ++list->second.droppedBeyondBounds;
    HeldMessage oldest = takeOldest(kind, list);
    if (kind == HeldKind::Group) {
        deliverHeld(kind, *oldest.stanza);
        return;
    }
    dropDiscussLine(*oldest.stanza, DropReason::Undecided);
    ++m_droppedBeyondBounds;
    // Each discussion's first drop, then one in a thousand of its own: a
    // sender who goes on does not flood the log, and a drop for one id
    // never hides another's.
    if (droppedOfId % kHeldPerId == 1)
        heldLog("discussion " + loggedText(id) + ": its oldest held line dropped unshown, beyond the bounds of " +
                "the lines held while details are asked for (" + std::to_string(droppedOfId) +
                " of its lines dropped so far, " + std::to_string(m_droppedBeyondBounds) + " in all)");
}

void im_message_slot::hold(HeldKind kind, const std::string& id, const xmpp::Stanza& stanza) {
    const TimePoint now = platform::steadyNow();
    if (kind == HeldKind::Discuss && refusedNow(id, now)) {
        // The service has just said the discussion is not the user's.
        dropDiscussLine(stanza, DropReason::Refused);
        return;
    }
    auto list = heldOf(kind).try_emplace(id).first;
    const std::size_t bytes = heldTagBytes(stanza) + id.size();
    list->second.lines.push_back({m_nextHeldOrder++, now, bytes, std::make_unique<xmpp::Stanza>(&stanza)});
    ++m_heldCount;
    m_heldBytes += bytes;
    if (kind == HeldKind::Discuss) lowerHeldDue(now + kHeldFor);

    // A configuration answer for a group that is not cached is not read, so
    // nothing is asked for such a group: the group list answer asks for each
    // group it caches with held lines (requestConfigForHeldGroups).
    if (kind == HeldKind::Discuss || XmppToolkit::instance()->findGroup(id)) requestUnlessOutstanding(kind, id);

    // Beyond the bounds the oldest line goes rather than being kept without
    // end; a line is taken out before it is read.
    if (list->second.lines.size() > kHeldPerId) letGoOldest(kind, list);
    while (m_heldCount > kHeldInAll || m_heldBytes > kHeldBytesInAll) {
        HeldKind fromKind = HeldKind::Discuss;
        HeldMap::iterator at;
        std::uint64_t order = std::numeric_limits<std::uint64_t>::max();
        for (HeldKind each : {HeldKind::Discuss, HeldKind::Group}) {
            HeldMap& map = heldOf(each);
            for (auto entry = map.begin(); entry != map.end(); ++entry)
                if (!entry->second.lines.empty() && entry->second.lines.front().order < order) {
                    order = entry->second.lines.front().order;
                    fromKind = each;
                    at = entry;
                }
        }
        if (order == std::numeric_limits<std::uint64_t>::max()) break;
        letGoOldest(fromKind, at);
    }
}

void im_message_slot::replay(HeldKind kind, const std::string& id) {
    requestsOf(kind).erase(id);
    HeldMap& held = heldOf(kind);
    auto found = held.find(id);
    if (found == held.end()) return;
    std::deque<HeldMessage> list = std::move(found->second.lines);
    held.erase(found);
    m_heldCount -= list.size();
    for (const HeldMessage& message : list) {
        m_heldBytes -= message.bytes;
        deliverHeld(kind, *message.stanza);
    }
    if (kind == HeldKind::Discuss) updateHeldDue();
}

void im_message_slot::replayDiscussMessages(const std::string& discussId) { replay(HeldKind::Discuss, discussId); }

void im_message_slot::replayGroupMessages(const std::string& groupId) { replay(HeldKind::Group, groupId); }

void im_message_slot::refuseDiscussMessages(const std::string& discussId) {
    // Lines for the id that come in the next kRequestTimeout are dropped at
    // once, without asking again.
    m_discussRequests[discussId] = Request{platform::steadyNow(), true};
    auto found = m_heldDiscussMessages.find(discussId);
    if (found != m_heldDiscussMessages.end()) {
        std::deque<HeldMessage> list = std::move(found->second.lines);
        m_heldDiscussMessages.erase(found);
        m_heldCount -= list.size();
        for (const HeldMessage& message : list) {
            m_heldBytes -= message.bytes;
            dropDiscussLine(*message.stanza, DropReason::Refused);
        }
        heldLog("discussion " + loggedText(discussId) + ": the service refused its details; " +
                std::to_string(list.size()) + " held line(s) dropped unshown");
    }
    updateHeldDue();
}

void im_message_slot::requestConfigForHeldGroups() {
    std::vector<std::string> ids;
    auto toolkit = XmppToolkit::instance();
    for (const auto& [id, list] : m_heldGroupMessages)
        if (!list.lines.empty() && toolkit->findGroup(id)) ids.push_back(id);
    for (const std::string& id : ids) requestUnlessOutstanding(HeldKind::Group, id);
}

void im_message_slot::lowerHeldDue(TimePoint due) {
    const TimePoint::rep ticks = due.time_since_epoch().count();
    if (ticks < m_heldDue.load()) m_heldDue.store(ticks);
}

void im_message_slot::updateHeldDue() {
    TimePoint::rep due = std::numeric_limits<TimePoint::rep>::max();
    for (const auto& [id, list] : m_heldDiscussMessages)
        if (!list.lines.empty())
            due = std::min(due, (list.lines.front().arrived + kHeldFor).time_since_epoch().count());
    // A request's end: asked again while lines wait, else forgotten.
    for (const auto& [id, request] : m_discussRequests)
        due = std::min(due, (request.asked + kRequestTimeout).time_since_epoch().count());
    m_heldDue.store(due);
}

bool im_message_slot::heldMessagesDue(TimePoint now) const {
    return now.time_since_epoch().count() >= m_heldDue.load();
}

void im_message_slot::expireHeldMessages() {
    const TimePoint now = platform::steadyNow();
    if (!heldMessagesDue(now)) return;
    // One log line for the sweep, naming the first discussion.
    std::size_t dropped = 0, discussions = 0;
    std::string first;
    for (auto list = m_heldDiscussMessages.begin(); list != m_heldDiscussMessages.end();) {
        const std::size_t before = dropped;
        while (!list->second.lines.empty() && now - list->second.lines.front().arrived >= kHeldFor) {
            HeldMessage oldest = std::move(list->second.lines.front());
            list->second.lines.pop_front();
            --m_heldCount;
            m_heldBytes -= oldest.bytes;
            dropDiscussLine(*oldest.stanza, DropReason::Undecided);
            ++dropped;
        }
        if (dropped > before && discussions++ == 0) first = list->first;
        list = list->second.lines.empty() ? m_heldDiscussMessages.erase(list) : std::next(list);
    }
    if (dropped > 0)
        heldLog((discussions == 1 ? "discussion " + loggedText(first)
                                  : std::to_string(discussions) + " discussions, the first " + loggedText(first)) +
                ": no details came within " + std::to_string(kHeldFor.count()) + " s; " + std::to_string(dropped) +
                " held line(s) dropped unshown");
    // An unanswered request: asked once more while lines wait for it (the
    // first may have been lost), forgotten otherwise.
    std::vector<std::string> again;
    for (auto asked = m_discussRequests.begin(); asked != m_discussRequests.end();) {
        if (now - asked->second.asked < kRequestTimeout) {
            ++asked;
            continue;
        }
        if (m_heldDiscussMessages.count(asked->first)) again.push_back(asked->first);
        asked = m_discussRequests.erase(asked);
    }
    for (const std::string& id : again) request(HeldKind::Discuss, id);
    updateHeldDue();
    // At most a sweep a second, however the lines' times fall: a sender of
    // a line a tick makes neither a sweep nor a log line a tick.
    const TimePoint::rep floor = (now + kSweepEvery).time_since_epoch().count();
    if (m_heldDue.load() < floor) m_heldDue.store(floor);
}

void im_message_slot::releaseHeldMessages() {
    m_discussRequests.clear();
    m_groupRequests.clear();
    // Unconfirmed, the discussion lines go unshown; their receipts never
    // went, so the service delivers them again at the next connection.
    std::size_t dropped = 0;
    for (auto& [id, list] : m_heldDiscussMessages)
        for (const HeldMessage& message : list.lines) {
            dropDiscussLine(*message.stanza, DropReason::Undecided);
            ++dropped;
        }
    m_heldDiscussMessages.clear();
    if (dropped > 0)
        heldLog("the stream ended before their discussions' details came: " + std::to_string(dropped) +
                " held discussion line(s) dropped unshown");
    // Taken out first, then shown in arrival order.
    HeldMap held = std::move(m_heldGroupMessages);
    m_heldGroupMessages.clear();
    std::vector<HeldMessage> all;
    for (auto& [id, list] : held)
        for (HeldMessage& message : list.lines) all.push_back(std::move(message));
    m_heldCount = 0;
    m_heldBytes = 0;
    updateHeldDue();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
    for (const HeldMessage& message : all) deliverHeld(HeldKind::Group, *message.stanza);
}
