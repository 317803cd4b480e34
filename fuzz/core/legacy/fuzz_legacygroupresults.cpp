// The earlier group and discussion results: every iq element of the input
// (any XML, parsed as the stream parses it) is handed to onGroupIq and
// onDiscussIq of an XmppLegacyToolkit on a toolkit of its own, whose client
// counts as connected and whose queued requests are dropped.
//
// Each input starts with a cache of two groups and two discussions (one of
// each with members) and two creations pending, so that lists, details,
// invitations, quits, unique and configuration answers all find something.
//
// Whatever the bytes: the id maps agree with their records and lists, the
// creation store never gains records from answers, and its pending list
// only shrinks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/basenode.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "fuzz/core/corefuzzsupport.h"
#include "platform/testmainloop.h"
#include "xmpp/client/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

constexpr int kLegacyResultsMaxStanzas = 64;

// The events are delivered (the default members read nothing).
class LegacyResultsGroupEvents : public RVGroupProtocol {};
class LegacyResultsDiscussEvents : public RVDiscussProtocol {};

struct LegacyResultsWorld {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<xmpp::Client> client;
    std::shared_ptr<XmppToolkit> kit;
    std::unique_ptr<XmppLegacyToolkit> legacy;
    std::shared_ptr<LegacyResultsGroupEvents> groupEvents = std::make_shared<LegacyResultsGroupEvents>();
    std::shared_ptr<LegacyResultsDiscussEvents> discussEvents = std::make_shared<LegacyResultsDiscussEvents>();

    LegacyResultsWorld() {
        client = std::make_shared<xmpp::Client>(xmpp::JID(corefuzz::serviceJid("me#corp") + "/vudaz2008"), "pw");
        client->setConnection(new corefuzz::DroppingConnection());
        XmppToolkit::Bridge bridge;
        bridge.client = [this] { return client; };
        bridge.sendTag = [](xmpp::Tag* tag) { delete tag; };
        kit = XmppToolkit::init(std::move(bridge));
        legacy = std::make_unique<XmppLegacyToolkit>(*kit);
        auto me = BaseNode::initLeaf();
        me->setJid(corefuzz::serviceJid("me#corp"));
        me->setShowname(std::string("Me"));
        kit->setOwnUserNode(me);
        auto* center = imXmppDelegateCenter::instance();
        center->setGroupDelegate(groupEvents);
        center->setDiscussDelegate(discussEvents);
    }

    void seed() const {
        kit->directory().setGroups({}, {});
        kit->directory().setDiscussions({}, {});
        for (const char* id : {"g1", "g2"}) {
            const auto group = legacy->addGroup(id, std::string("Team ") + id, "owner");
            if (std::string(id) == "g1")
                for (const char* user : {"me#corp", "ann#corp"})
                    legacy->addGroupMember(id, corefuzz::serviceJid(user), user);
        }
        for (const char* id : {"d1", "d2"}) {
            auto node = DiscussNode::init();
            node->setDiscussid(std::string(id));
            if (std::string(id) == "d1") {
                for (const char* user : {"me#corp", "ann#corp"}) {
                    auto member = DiscussMember::init();
                    member->setJid(corefuzz::serviceJid(user));
                    member->setNick(std::string(user));
                    node->addMember(corefuzz::serviceJid(user), member);
                }
            }
            kit->addDiscussion(node);
        }
        auto ann = BaseNode::initLeaf();
        ann->setJid(corefuzz::serviceJid("ann#corp"));
        ann->setShowname(std::string("Ann"));
        legacy->createGroup({ann}, "Alpha");
        legacy->createGroup({}, "Beta");
    }

    // Pending and filed records.
    std::size_t pendingCount() const {
        const auto store = legacy->groupTempSnapshot();
        const platform::Array* pending = store.at("group_createTemps").asArray();
        corefuzz::check(pending != nullptr);
        return pending->size();
    }
    std::size_t filedCount() const {
        const auto store = legacy->groupTempSnapshot();
        const platform::Dictionary* filed = store.at("group_createItems").asDictionary();
        corefuzz::check(filed != nullptr);
        return filed->size();
    }

    void checkCaches() const {
        const auto groups = kit->directory().groups();
        for (const auto& [id, group] : kit->directory().groupsById()) {
            corefuzz::check(group && group->groupid() == id);
            bool listed = false;
            for (const auto& entry : groups) listed = listed || entry == group;
            corefuzz::check(listed);
        }
        for (const auto& [id, node] : kit->directory().discussionsById())
            corefuzz::check(node && node->discussid() == id);
        for (const auto& node : kit->directory().discussions()) corefuzz::check(node != nullptr);
    }
};

LegacyResultsWorld* g_legacyResults = nullptr;

class LegacyResultsFeeder : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override {
        if (!tag || tag->elementName() != "iq" || m_read >= kLegacyResultsMaxStanzas) return;
        ++m_read;
        auto& world = *g_legacyResults;
        const std::size_t pendingBefore = world.pendingCount();
        const std::size_t recordsBefore = pendingBefore + world.filedCount();
        const xmpp::Stanza stanza(tag);
        world.legacy->onGroupIq(&stanza);
        world.legacy->onDiscussIq(&stanza);
        const std::size_t pendingAfter = world.pendingCount();
        corefuzz::check(pendingAfter <= pendingBefore);
        corefuzz::check(pendingAfter + world.filedCount() <= recordsBefore);
        world.checkCaches();
    }

private:
    int m_read = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_legacyResults = new LegacyResultsWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& world = *g_legacyResults;
    world.seed();
    {
        LegacyResultsFeeder feeder;
        xmpp::Parser parser(&feeder);
        parser.feed(std::string(reinterpret_cast<const char*>(data), size));
    }
    world.loop.runPending();
    // The next input starts with an empty store again.
    while (world.pendingCount() > 0) world.legacy->dropFirstCreation();
    const auto store = world.legacy->groupTempSnapshot();
    for (const auto& [id, record] : *store.at("group_createItems").asDictionary()) world.legacy->dropCreation(id);
    return 0;
}
