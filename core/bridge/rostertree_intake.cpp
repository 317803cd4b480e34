// RosterTree: roster intake and the contacts' presence.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/rostertree.h"
#include "core/bridge/xmpptoolkit_internal.h"
#include "core/model/basenode.h"
#include "core/model/nodecontract.h"
#include "core/utility/cardfieldbounds.h"
#include "platform/dispatchqueue.h"
#include "xmpp/client/client.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

using xmpptoolkit_detail::displayPath;
using xmpptoolkit_detail::leadingNumber;

// ---- roster intake --------------------------------------------------------

namespace {

std::string joinedGroupNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        joined += name;
        joined += '|';
    }
    if (joined.size() > 1) joined.pop_back();  // as BaseNode::groupString
    return joined;
}

// Keeps the pinyin queue's worker waiting while a large roster is taken in.
// Every new name posts a pinyin job; a worker woken for each of thousands of
// them costs the intake more than the jobs themselves. The worker runs them
// in one go once the hold ends (with the intake, also by an exception, and
// after a bound at the latest).
class PinyinQueueHold {
public:
    explicit PinyinQueueHold(const std::shared_ptr<platform::DispatchQueue>& queue) {
        if (!queue) return;
        m_latch = std::make_shared<Latch>();
        queue->async([latch = m_latch] {
            std::unique_lock<std::mutex> lock(latch->mutex);
            latch->opened.wait_for(lock, std::chrono::seconds(10), [&] { return latch->open; });
        });
    }
    ~PinyinQueueHold() {
        if (!m_latch) return;
        {
            std::lock_guard<std::mutex> lock(m_latch->mutex);
            m_latch->open = true;
        }
        m_latch->opened.notify_all();
    }
    PinyinQueueHold(const PinyinQueueHold&) = delete;
    PinyinQueueHold& operator=(const PinyinQueueHold&) = delete;

private:
    struct Latch {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Latch> m_latch;
};

// A roster this large holds the pinyin worker while it is taken in.
constexpr std::size_t kPinyinHoldItems = 256;

// How long presence steps gather before the invoke queue counts them.
constexpr std::chrono::milliseconds kPresenceBatchTime{2};

}  // namespace

void RosterTree::handleRoster(const xmpp::Roster& roster, const std::string& version) {
    if (!version.empty()) setRosterVersion(version);
    const auto client = libraryClient();
    const std::string ownBare = client ? client->ownJid().bare() : std::string();
    // Until a rebuild has run, every result is a change: after a roster error
    // filled the map from the cache, an equal result would otherwise never
    // build the tree nor tell the application.
    bool changed = !m_treeBuilt.load();
    const std::vector<NodeRef> nodes = rosterNodes(roster, changed);
    std::optional<PinyinQueueHold> pinyinHold;
    if (roster.size() >= kPinyinHoldItems) pinyinHold.emplace(nodePinyinQueue());
    std::vector<std::string> names;
    std::vector<std::string> shownGroups;
    auto nodeAt = nodes.begin();
    for (const auto& [key, item] : roster) {
        if (!item) continue;
        const NodeRef& node = *nodeAt++;
        auto attribute = [rosterItem = item](const char* name) { return rosterItem->attribute(name); };
        node->setJid(item->jid());
        node->setTel(attribute("telephone"));
        node->setMobi(attribute("mobile"));
        node->setTel95040(attribute("voip_numeber"));
        node->setTop_count(leadingNumber(attribute("itemtop")));
        const OptionalText shown = node->showname();
        if (!shown || *shown != item->name()) node->setShowname(item->name());
        const std::int32_t subscription = item->subscription();
        node->setSubscription(subscriptionText(subscription));
        node->setUserid(GlobalConfig::shortUserName(item->jid()));

        const bool grouped = subscription == 4 || subscription == 5 || subscription == 8;
        names.clear();
        shownGroups.clear();
        BaseNode::GroupTops tops;
        for (const xmpp::RosterGroupEntry& group : item->groups()) {
            names.push_back(group.name);
            if (grouped) tops.insert_or_assign(group.name, std::to_string(group.order));
            shownGroups.push_back(displayPath(group.name));
        }
        if (!shownGroups.empty()) node->setShowGroups(shownGroups);
        if (grouped) {
            // Equal lists join equally; differing ones are joined to compare
            // them as the "|"-joined texts they stand for, unless a change
            // has been found already.
            const std::vector<std::string> before = node->groupItems();
            if (before != names) {
                if (!changed && joinedGroupNames(before) != joinedGroupNames(names)) changed = true;
                node->setGroupItems(names);
            }
            node->setGroupTops(std::move(tops));
        }
        if (!ownBare.empty() && ownBare == item->jid()) setOwnUserNode(node);
    }
    pinyinHold.reset();
    if (!changed) return;
    scheduleTreeRebuild();
    raiseRoster();
}

// The contact node of every item, in the roster's order; the missing ones are
// made and entered into the map (`created` is set then). The new nodes are
// made in one run, apart from the small allocations of the intake proper,
// which would otherwise be sorted out of the allocator's way at every one.
std::vector<RosterTree::NodeRef> RosterTree::rosterNodes(const xmpp::Roster& roster, bool& created) {
    std::vector<NodeRef> nodes;
    nodes.reserve(roster.size());
    std::vector<bool> made;
    made.reserve(roster.size());
    std::size_t missing = 0;
    {
        // The roster and the map are both in JID order: the entry after the
        // last one met is where the next key is most likely found.
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        auto next = m_rosterMap.begin();
        for (const auto& [key, item] : roster) {
            if (!item) continue;
            const auto at = next != m_rosterMap.end() && next->first == key ? next : m_rosterMap.find(key);
            made.push_back(at == m_rosterMap.end());
            if (at == m_rosterMap.end()) {
                nodes.emplace_back();
                ++missing;
                continue;
            }
            nodes.push_back(at->second);
            next = std::next(at);
        }
    }
    if (missing == 0) return nodes;
    created = true;
    for (NodeRef& node : nodes) {
        if (!node) node = BaseNode::initLeaf();
    }
    // Entered in key order, each after the one before (entries are never
    // removed, so the position stays valid between holds of the lock, which
    // is let go now and then for other callers); a node entered meanwhile by
    // another caller is replaced, as a write of the key would.
    std::unique_lock<std_mutex> lock(m_rosterMutex);
    auto next = m_rosterMap.begin();
    std::size_t at = 0, entered = 0;
    for (const auto& [key, item] : roster) {
        if (!item) continue;
        const std::size_t index = at++;
        if (!made[index]) continue;
        next = std::next(m_rosterMap.insert_or_assign(next, key, nodes[index]));
        if (++entered % 1024 == 0) {
            lock.unlock();
            lock.lock();
        }
    }
    return nodes;
}

void RosterTree::restoreCachedRoster() {
    RosterMap cached;
    {
        std_lock_guard<std_mutex> lock(m_rosterMutex);
        if (!m_rosterMap.empty()) return;
        cached = m_rosterMap;
    }
    if (!m_env.restoreRosterCache) return;
    std::optional<std::string> version;
    m_env.restoreRosterCache(cached, &version);
    std_lock_guard<std_mutex> lock(m_rosterMutex);
    // Entries that arrived meanwhile stay; the cache only fills the gaps.
    for (auto& [jid, node] : cached) {
        if (node) m_rosterMap.emplace(jid, std::move(node));
    }
    if (version && !version->empty()) m_rosterVersion = *version;
}

// ---- contact presence -----------------------------------------------------

void RosterTree::handleRosterPresence(const xmpp::RosterItem& item, const std::string& resource, std::int32_t presence,
                                      const std::string& status, const std::string&, const std::string&,
                                      const std::string& signature) {
    const std::string jid = item.jid();
    const NodeRef node = findUserNode(jid);
    if (!node) return;
    std::int32_t value = presence;
    if (status == "Appear offline") {
        value = 255;
    } else if (presence == 5 && status == "SmsOnline") {
        value = 7;
    }
    node->setPresence(value);
    node->setResource(resource);
    if (!signature.empty()) {
        node->setSignature(cardfieldbounds::bounded(cardfieldbounds::Field::Signature, signature));
    } else {
        node->setSignature(std::nullopt);
    }
    // The step belongs to this connection: once that has ended (the contacts
    // were marked offline, or another client took over) it counts nothing.
    // The steps of the next few milliseconds wait in one batch, so that a
    // burst of presences (a login, a department coming in) wakes the invoke
    // queue once instead of once each. A rebuild asked for meanwhile runs
    // the batch first: steps and rebuilds keep their order.
    PresenceStep step{jid, node, libraryClient(), m_onlineEpoch.load(), presence, value};
    PresenceBatchRef batch;
    {
        std_lock_guard<std_mutex> lock(m_stepMutex);
        if (m_openSteps) {
            m_openSteps->steps.push_back(std::move(step));
            return;
        }
        m_openSteps = batch = std::make_shared<PresenceBatch>();
        batch->steps.push_back(std::move(step));
    }
    auto run = [this, batch] { runPresenceSteps(batch); };
    if (m_env.postToInvokeQueueAfter) {
        m_env.postToInvokeQueueAfter(kPresenceBatchTime, std::move(run));
    } else {
        post(m_env.postToInvokeQueue, std::move(run));
    }
}

RosterTree::PresenceBatchRef RosterTree::closePresenceBatch() {
    std_lock_guard<std_mutex> lock(m_stepMutex);
    return std::move(m_openSteps);
}

void RosterTree::runPresenceSteps(const PresenceBatchRef& batch) {
    if (!batch) return;
    std::vector<PresenceStep> steps;
    {
        // Taken once: by the rebuild that closed it or by its own post.
        std_lock_guard<std_mutex> lock(m_stepMutex);
        if (m_openSteps == batch) m_openSteps.reset();
        steps.swap(batch->steps);
    }
    if (steps.empty()) return;
    const auto current = libraryClient();
    for (const PresenceStep& step : steps) {
        const bool ended = current != step.sender.lock();
        std_lock_guard<std_mutex> lock(m_onlineMutex);
        if (ended || m_onlineEpoch.load() != step.epoch) {
            // Counted nowhere. The value this presence wrote on the node when
            // it arrived is undone as markAllOffline undid the others'.
            if (!m_onlineMap.count(step.jid) && step.node->presence() != 0) {
                step.node->setPresence(0);
                raisePresenceChange(step.node);
            }
            continue;
        }
        // The node the presence was stored on, found when it arrived (a
        // second lookup here would contend with the intake for the map).
        if (step.presence != 6 && step.presence != 0 && step.value != 255) {
            markOnline(step.jid, step.node, step.value);
        } else {
            markOffline(step.jid, step.node, step.value);
        }
        raisePresenceChange(step.node);
    }
}

void RosterTree::markOnline(const std::string& jid, std::int32_t value) {
    if (const NodeRef node = findUserNode(jid)) markOnline(jid, node, value);
}

void RosterTree::markOffline(const std::string& jid, std::int32_t value) {
    if (const NodeRef node = findUserNode(jid)) markOffline(jid, node, value);
}

void RosterTree::markOnline(const std::string& jid, const NodeRef& node, std::int32_t value) {
    if (m_onlineMap.emplace(jid, node).second) {
        for (const NodeRef& group : node->parents()) {
            if (group) group->setOnline_count(group->online_count() + 1);
        }
    }
    node->setPresence(value);
}

void RosterTree::markOffline(const std::string& jid, const NodeRef& node, std::int32_t value) {
    if (m_onlineMap.erase(jid) > 0) {
        for (const NodeRef& group : node->parents()) {
            if (group) group->setOnline_count(std::max<std::int64_t>(group->online_count() - 1, 0));
        }
    }
    node->setPresence(value);
}
