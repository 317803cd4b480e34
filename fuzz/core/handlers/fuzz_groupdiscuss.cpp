// Group and discussion traffic through the client's dispatch without a
// network: every iq and message element of the input (any XML, parsed as the
// stream parses it) goes to a client on an in-memory connection that counts as
// connected and drops what is written. Its iq handlers are the group-service
// handler and the discussion handler, its message handler the core's, so the
// group answers and pushes, the discussion results, the group and discussion
// lines and the group notifications all run, with the lines held back, asked
// for, replayed or refused, and finally released (group lines delivered,
// discussion lines dropped).
//
// The cache: each input starts with two groups and two discussions, one of
// each with members and one without, and a group creation under way. The two
// IQ handlers work on a toolkit of their own (whose client is the fuzzed one
// and whose writes are dropped); the message handler reads the process's
// toolkit. After each stanza the cache the stanza's handler may have changed
// is copied to the other toolkit (the same nodes, the containers
// replaced), so both see one cache. The group handler's replay after a
// configuration answer, and its request for held groups after a list, go
// through the proxy, which has no client here: the target makes those two
// calls itself, on the same conditions.
//
// A top-level `<repeat count='N'/>` hands the last message element to the
// dispatch N times more (at most kGroupDiscussMaxRepeats per input), so that
// the held lines can pass their bound per id.
//
// Message elements lose their picserver attribute: a picture line queues a
// download for the picture worker, which would go to that server.
//
// Whatever the bytes: no group or discussion line is delivered twice under
// one non-empty seq_id, the held lines stay within their bounds, and after
// the release nothing is held and no request is outstanding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/handlers/im_discuss.h"
#include "core/handlers/im_groupiq.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "fuzz/core/corefuzzsupport.h"
#include "platform/testmainloop.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

// Stanzas read per input; the rest is parsed and dropped.
constexpr int kGroupDiscussMaxStanzas = 64;
// Repeated message elements per input: enough to pass the bound of held
// lines per id.
constexpr std::uint64_t kGroupDiscussMaxRepeats = im_message_slot::kHeldPerId + 100;

// The delivered group and discussion lines' seq_ids.
class GroupDiscussLines : public RVMessageProtocol {
public:
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) override { seen(message); }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) override { seen(message); }

    std::set<std::string> guids;

private:
    void seen(const std::shared_ptr<ChatMessage>& message) {
        corefuzz::check(message != nullptr);
        const std::string guid = message->guid().value_or("");
        if (!guid.empty()) corefuzz::check(guids.insert(guid).second);
        corefuzz::check(message->picgids().empty());
    }
};

// The group and discussion events are delivered (the default members read
// nothing); the delegates only need to be set.
class GroupDiscussGroupEvents : public RVGroupProtocol {};
class GroupDiscussDiscussEvents : public RVDiscussProtocol {};

struct GroupDiscussWorld;
GroupDiscussWorld* g_groupDiscuss = nullptr;

// The discussion handler's replay and refusal go to this input's message
// handler (the proxy's would have none).
class GroupDiscussDiscussHandler : public im_discuss {
public:
    using im_discuss::im_discuss;

protected:
    void replayHeldMessages(const std::string& discussId) override;
    void dropHeldMessages(const std::string& discussId) override;
};

struct GroupDiscussWorld {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<XmppProxy> proxy = XmppProxy::instance();
    std::shared_ptr<XmppToolkit> shared = XmppToolkit::instance();
    std::shared_ptr<XmppToolkit> own;
    std::shared_ptr<XmppClient> client;
    std::shared_ptr<im_message> messages;
    std::shared_ptr<im_groupiq> groupIq;
    std::shared_ptr<GroupDiscussDiscussHandler> discuss;
    std::shared_ptr<GroupDiscussLines> lines = std::make_shared<GroupDiscussLines>();
    std::shared_ptr<GroupDiscussGroupEvents> groupEvents = std::make_shared<GroupDiscussGroupEvents>();
    std::shared_ptr<GroupDiscussDiscussEvents> discussEvents = std::make_shared<GroupDiscussDiscussEvents>();

    GroupDiscussWorld() {
        XmppToolkit::Bridge bridge;
        bridge.client = [this] { return std::shared_ptr<xmpp::Client>(client); };
        bridge.sendTag = [](xmpp::Tag* tag) { delete tag; };
        own = XmppToolkit::init(std::move(bridge));
        auto me = BaseNode::initLeaf();
        me->setJid(corefuzz::serviceJid("me#corp"));
        me->setShowname(std::string("Me"));
        own->setOwnUserNode(me);
        shared->setOwnUserNode(me);
        groupIq = std::make_shared<im_groupiq>(own);
        discuss = std::make_shared<GroupDiscussDiscussHandler>(own);
        auto* center = imXmppDelegateCenter::instance();
        center->setMessageDelegate(lines);
        center->setGroupDelegate(groupEvents);
        center->setDiscussDelegate(discussEvents);
    }

    // The IQ handlers changed the cache: the message handler's toolkit takes it.
    void toShared() const {
        shared->directory().setGroups(own->directory().groups(), own->directory().groupsById());
        shared->directory().setDiscussions(own->directory().discussions(), own->directory().discussionsById());
    }
    // The message handler changed the cache: the IQ handlers' toolkit takes it.
    void toOwn() const {
        own->directory().setGroups(shared->directory().groups(), shared->directory().groupsById());
        own->directory().setDiscussions(shared->directory().discussions(), shared->directory().discussionsById());
    }

    // A fresh cache: g1 and d1 with members, g2 and d2 without, and a group
    // creation under way (its invitations go out when it is configured).
    void seedCache() const {
        XmppToolkit::GroupArray groups;
        XmppToolkit::GroupMap groupsById;
        for (const char* id : {"g1", "g2"}) {
            auto group = GroupNode::init();
            group->setGroupid(std::string(id));
            group->setGroupname(std::string("Team ") + id);
            group->setRole(std::string("owner"));
            if (std::string(id) == "g1") {
                for (const char* user : {"me#corp", "ann#corp", "bob#corp"}) {
                    auto member = GroupMember::init();
                    member->setJid(corefuzz::serviceJid(user));
                    member->setNick(std::string(user));
                    member->setRole(std::string(user == std::string("me#corp") ? "owner" : "member"));
                    group->addMember(corefuzz::serviceJid(user), member);
                }
            }
            groups.push_back(group);
            groupsById[id] = group;
        }
        own->directory().setGroups(std::move(groups), std::move(groupsById));

        XmppToolkit::DiscussArray discussions;
        XmppToolkit::DiscussMap discussionsById;
        for (const char* id : {"d1", "d2"}) {
            auto discussion = DiscussNode::init();
            discussion->setDiscussid(std::string(id));
            discussion->setDiscusstopic(std::string("Topic ") + id);
            if (std::string(id) == "d1") {
                for (const char* user : {"me#corp", "ann#corp"}) {
                    auto member = DiscussMember::init();
                    member->setJid(corefuzz::serviceJid(user));
                    member->setNick(std::string(user));
                    discussion->addMember(corefuzz::serviceJid(user), member);
                }
            }
            discussions.push_back(discussion);
            discussionsById[id] = discussion;
        }
        own->directory().setDiscussions(std::move(discussions), std::move(discussionsById));

        own->directory().endGroupCreation();
        auto invitee = BaseNode::initLeaf();
        invitee->setJid(corefuzz::serviceJid("carol#corp"));
        invitee->setShowname(std::string("Carol"));
        own->directory().beginGroupCreation("New team", {invitee});
        toShared();
    }

    void checkHeldBounds() const {
        const auto& slot = messages->slot();
        corefuzz::check(slot.heldCount() <= im_message_slot::kHeldInAll);
    }
};

void GroupDiscussDiscussHandler::replayHeldMessages(const std::string& discussId) {
    // The answer's node is already cached: the replayed lines' reader sees it.
    g_groupDiscuss->toShared();
    g_groupDiscuss->messages->replayDiscussMessages(discussId);
}

void GroupDiscussDiscussHandler::dropHeldMessages(const std::string& discussId) {
    g_groupDiscuss->messages->refuseDiscussMessages(discussId);
}

// What the group handler hands to the proxy after the answer, made here.
void groupDiscussAfterGroupIq(xmpp::Tag* tag) {
    const xmpp::Stanza stanza(tag);
    // Dispatched to the handler by any child in its namespace; read from the
    // first "query" child.
    const xmpp::Tag* query = stanza.childNamed("query");
    if (!query || !stanza.hasChildByAttribute("xmlns", im_groupiq::kNamespace)) return;
    const auto answered = xmpp::SubtypeIqResult | xmpp::SubtypeIqSet | xmpp::SubtypeIqError;
    if (!(stanza.subtype() & answered) || !im_groupiq::fromGroupService(stanza)) return;
    const std::string action = query->attributeValue("action");
    if (action == "list" && query->childNamed("group")) {
        g_groupDiscuss->messages->requestConfigForHeldGroups();
    } else if (action == "configuration" && query->attributeValue("operate") == "get" &&
               stanza.attributeValue("type") != "error") {
        const auto group = g_groupDiscuss->own->findGroup(im_groupiq::groupIdOf(stanza.attributeValue("from")));
        if (group) g_groupDiscuss->messages->replayGroupMessages(group->groupid().value_or(std::string()));
    }
}

// Hands each complete iq and message element to the client's dispatch.
class GroupDiscussFeeder : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override {
        if (!tag || m_read >= kGroupDiscussMaxStanzas) return;
        auto& world = *g_groupDiscuss;
        const std::string& name = tag->elementName();
        if (name == "iq") {
            ++m_read;
            world.client->processTag(tag);
            world.toShared();
            groupDiscussAfterGroupIq(tag);
            world.toOwn();
        } else if (name == "message") {
            ++m_read;
            // Setting an empty value would leave the attribute as it is.
            std::erase_if(tag->attributeList(), [](const xmpp::Attribute& a) { return a.first == "picserver"; });
            world.client->processTag(tag);
            world.toOwn();
            m_lastMessage.reset(tag->deepCopy());
        } else if (name == "repeat" && m_lastMessage) {
            ++m_read;
            const std::int64_t asked = xmpp::leadingNumber64(tag->attributeValue("count"));
            const std::uint64_t count =
                asked > 0 ? std::min(static_cast<std::uint64_t>(asked), kGroupDiscussMaxRepeats - m_repeated) : 0;
            m_repeated += count;
            // Only the message handler runs meanwhile: the cache is copied once.
            for (std::uint64_t i = 0; i < count; ++i) world.client->processTag(m_lastMessage.get());
            world.toOwn();
        } else {
            return;
        }
        world.checkHeldBounds();
    }

private:
    int m_read = 0;
    std::uint64_t m_repeated = 0;
    std::unique_ptr<xmpp::Tag> m_lastMessage;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_groupDiscuss = new GroupDiscussWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& world = *g_groupDiscuss;
    const std::string input(reinterpret_cast<const char*>(data), size);
    world.client = std::make_shared<XmppClient>(xmpp::JID(corefuzz::serviceJid("me#corp") + "/vudaz2008"), "pw");
    world.client->setConnection(new corefuzz::DroppingConnection());
    world.messages = std::make_shared<im_message>(world.client);
    world.client->setMessageSessionHandler(world.messages.get(), 0);
    world.client->addIqHandler(world.groupIq.get(), im_groupiq::kNamespace);
    for (const char* ns : {"netvela:discussion:invite", "netvela:discussion:list", "netvela:discussion:detail",
                           "netvela:discussion:quit", "netvela:discussion:topic"})
        world.client->addIqHandler(world.discuss.get(), ns);
    world.seedCache();
    world.lines->guids.clear();

    {
        GroupDiscussFeeder feeder;
        xmpp::Parser parser(&feeder);
        parser.feed(input);
    }
    // The release: nothing stays held.
    world.messages->releaseHeldMessages();
    corefuzz::check(world.messages->slot().heldCount() == 0);
    corefuzz::check(world.messages->slot().outstandingRequests() == 0);

    // The events reach the delegates here; the receipts are dropped unsent.
    world.loop.runPending();
    world.proxy->taskLists().clear();
    world.client->removeMessageSessionHandler(world.messages.get());
    world.messages.reset();
    world.client.reset();
    world.own->directory().endGroupCreation();
    world.own->directory().setGroups({}, {});
    world.own->directory().setDiscussions({}, {});
    world.toShared();
    return 0;
}
