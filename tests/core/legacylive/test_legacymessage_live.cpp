// The earlier message handler beside a live core: the in-process core logged
// in to the fake service as alice (its proxy's client, toolkit and event
// centre are the handler's), bob a core peer process. A chat written by the
// earlier handler with font and two pictures reaches bob's live handler;
// bob's receipt is a confirmation; bob's reply handed to the earlier handler
// is delivered and receipted. And the group and discussion lines of the
// fake's services, handed to the earlier handler, wait for their group or
// discussion and are replayed in arrival order; notifications change the cache.
#include "core/legacy/xmppmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/core/peers/corepeertest.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using msgtest::kAlice;
using msgtest::kAliceFull;
using msgtest::kBob;
using namespace std::chrono_literals;

// A 2x2 RGB picture, complete with its checksums.
const std::string kLegacyLivePng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
    "\x00\x00\x00\xFD\xD4\x9A\x73\x00\x00\x00\x15\x49\x44\x41\x54\x78\xDA\x63\x38\xC1\xC0\x25\x72\x47\x83\xE1"
    "\x84\x1C\x90\xD2\x04\x00\x1B\xF3\x03\xF4\x62\x12\x6E\x08\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    78);

std::unique_ptr<xmpp::Stanza> legacyLiveStanza(const std::string& xml) {
    xmpp::TagParse parse(xml);
    return parse.tag() ? std::make_unique<xmpp::Stanza>(parse.tag()) : nullptr;
}

class LegacyLive : public msgtest::MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        if (HasFatalFailure()) return;
        loginAlice();
    }

    std::unique_ptr<CorePeer> startPeer(const std::string& user) {
        auto peer = std::make_unique<CorePeer>(user);
        EXPECT_TRUE(peer->start(service().xmppPort()));
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", GlobalConfig::instance().picServer())
                                        .set("user_cache_folder", peer->userCacheFolder())
                                        .set("big_head_folder", peer->headFolder())
                                        .set("small_head_folder", peer->headFolder())
                                        .set("app_icon_folder", peer->headFolder())));
        EXPECT_TRUE(peer->login(user, user + "pw"));
        return peer;
    }

    // What the service took from a user, parsed, with its "from" stamped as
    // the service stamps it on delivery.
    std::vector<std::unique_ptr<xmpp::Stanza>> takenFrom(const std::string& user, const std::string& fullJid,
                                                         const std::string& text) {
        std::vector<std::unique_ptr<xmpp::Stanza>> out;
        for (const auto& xml : fakeint::serviceLog(service(), user)) {
            if (xml.find(text) == std::string::npos) continue;
            xmpp::TagParse parse(xml);
            if (!parse.tag()) continue;
            std::unique_ptr<xmpp::Tag> copy(parse.tag()->deepCopy());
            if (copy->attributeValue("from").empty()) copy->setAttribute("from", fullJid);
            out.push_back(std::make_unique<xmpp::Stanza>(copy.get()));
        }
        return out;
    }
    std::size_t receiptsFor(const std::string& seqId) {
        const auto ids = receiptIds();
        return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), seqId));
    }
};

TEST_F(LegacyLive, AChatWithFontAndTwoPicturesReachesTheLiveHandlerAndTheReplyComesBack) {
    auto bob = startPeer("bob");
    const std::string first = "9b2f7c1e-4d3a-4e8b-a6f0-2c5d8e1b7a94";
    const std::string second = "0c4e6a8b-1d3f-4a5b-9c7d-e1f2a3b4c5d6";
    writeWholeFile(homePath() + "/" + first + ".png", kLegacyLivePng);
    writeWholeFile(homePath() + "/" + second + ".png", kLegacyLivePng);

    XmppMessage handler;  // the process's toolkit: the proxy's client
    OutgoingMessage out;
    out.to = kBob;
    out.from = kAliceFull;
    out.seqId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string text = "plan " + first + " and " + second + " <draft> & 'notes'";
    FontRecord font{text, "Arial", "B", "U", "0xff0000", "12"};
    PictureRecord pictures{GlobalConfig::instance().picServer(), {first, second}};
    bool sent = false;
    onProxy([&] { sent = handler.sendChat(out, font, pictures); });
    EXPECT_TRUE(sent);
    ASSERT_TRUE(until([&] { return tasksIdle(); }));
    // The earlier handler's session of the peer sits on the live client
    // without a handler and would take bob's messages from the live one: it
    // goes once the chat is out.
    onProxy([&] { XmppToolkit::instance()->removeMessageSession(XmppToolkit::normalizeJid(kBob)); });

    const auto received = bob->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received) << "the chat never reached bob";
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), out.seqId);
    EXPECT_EQ(message["fromgid"].str(), kAlice);
    EXPECT_EQ(message["messagebody"].str(), text);
    EXPECT_EQ(message["face"].str(), "Arial");
    EXPECT_EQ(message["style"].str(), "B");
    EXPECT_EQ(message["decoration"].str(), "U");
    EXPECT_EQ(message["color"].str(), "0xff0000");
    EXPECT_EQ(message["size"].str(), "12");
    EXPECT_EQ(message["picgids"], Json::strings({first, second}));
    for (const auto& picture : {first, second}) {
        const auto download =
            bob->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == picture; });
        ASSERT_TRUE(download) << "bob never downloaded " << picture;
        EXPECT_EQ((*download)["code"].integer(-9), 0);
    }
    ASSERT_TRUE(bob->commandOk(Json::object().set("cmd", "ping")));
    EXPECT_EQ(bob->events("OnMessageRecved").size(), 1u) << "one message";

    // Bob's receipt, as the service took it, is a confirmation.
    std::vector<std::unique_ptr<xmpp::Stanza>> receipts;
    ASSERT_TRUE(until(
        [&] {
            receipts = takenFrom("bob", msgtest::jidOf("bob", "vudaz2008"), "netvela:confirm:message");
            return !receipts.empty();
        },
        {}, 400))
        << [&] {
               std::string all;
               for (const auto& xml : fakeint::serviceLog(service(), "bob")) all += xml.substr(0, 300) + "\n";
               return all;
           }();
    EXPECT_TRUE(XmppMessage::isConfirmation(receipts.front().get()));
    EXPECT_EQ(receipts.front()->attributeValue("seq_id"), out.seqId);

    // Bob replies; the reply handed to the earlier handler gives one event
    // and one receipt of its own (the live handler has its own as well).
    const std::string reply = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";
    ASSERT_TRUE(
        bob->commandOk(Json::object().set("cmd", "send_chat").set("id", reply).set("to", kAlice).set("body", "ok")));
    ASSERT_TRUE(until([&] { return messages->chat(reply) != nullptr && receiptsFor(reply) == 1; }, {}, 400)) << [&] {
        std::string all;
        for (const auto& e : messages->events()) all += e + "\n";
        for (const auto& id : receiptIds()) all += "receipt " + id + "\n";
        for (const auto& xml : fakeint::serviceLog(service(), "bob")) all += "bob: " + xml.substr(0, 400) + "\n";
        for (const auto& xml : fakeint::serviceLog(service(), "alice", "out"))
            all += "to alice: " + xml.substr(0, 400) + "\n";
        return all;
    }();
    std::vector<std::unique_ptr<xmpp::Stanza>> replies;
    ASSERT_TRUE(until([&] {
        replies = takenFrom("bob", msgtest::jidOf("bob", "vudaz2008"), reply);
        return !replies.empty();
    }));
    const auto before = messages->events().size();
    onProxy([&] {
        handler.handleChatMessage(replies.front().get());
        handler.handleChatMessage(replies.front().get());  // a repeat: receipted, not delivered
    });
    ASSERT_TRUE(until([&] { return tasksIdle() && receiptsFor(reply) == 3; }));
    EXPECT_TRUE(until([&] { return messages->events().size() == before + 1; }));
    EXPECT_EQ(messages->events().back(), "chat:" + reply);
    EXPECT_EQ(messages->chats().back()->messagebody(), "ok");
}

// The group and discussion events as short texts.
class LegacyLiveGroupEvents : public RVGroupProtocol {
public:
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group) override {
        std::lock_guard lock(mutex);
        events.push_back("name:" + group->groupid().value_or("-") + "|" + group->groupname().value_or("-"));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

class LegacyLiveLines : public RVMessageProtocol {
public:
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) override {
        add("discuss:" + message->guid().value_or("-"));
    }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) override {
        add("group:" + message->guid().value_or("-"));
    }
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(LegacyLive, GroupAndDiscussionLinesWaitForTheirCacheAndReplayInArrivalOrder) {
    const auto controlJson = [&](Json request) {
        const std::string reply = service().control(request.dump());
        ASSERT_TRUE(kxtest::JsonObject::ok(reply)) << request.dump() << " -> " << reply;
    };
    // The live core's detail and configuration requests stay unanswered, so
    // that nothing but this test fills the caches.
    controlJson(Json::object()
                    .set("cmd", "group_knobs")
                    .set("clear", true)
                    .set("never", Json::strings({"netvela:im:group/configuration", "netvela:discussion:detail"})));
    controlJson(Json::object()
                    .set("cmd", "group_set")
                    .set("id", "20001")
                    .set("name", "Live")
                    .set("members", Json::strings({"alice", "bob"})));
    controlJson(Json::object()
                    .set("cmd", "discussion_set")
                    .set("id", "d-live")
                    .set("topic", "Topic")
                    .set("members", Json::strings({"alice", "bob"})));
    auto bob = startPeer("bob");
    auto groupEvents = std::make_shared<LegacyLiveGroupEvents>();
    imXmppDelegateCenter::instance()->setGroupDelegate(groupEvents);
    auto delivered = std::make_shared<LegacyLiveLines>();
    imXmppDelegateCenter::instance()->setMessageDelegate(delivered);

    const std::vector<std::string> groupIds = {"11111111-0000-4000-8000-000000000001",
                                               "11111111-0000-4000-8000-000000000002",
                                               "11111111-0000-4000-8000-000000000003"};
    const std::vector<std::string> discussIds = {"22222222-0000-4000-8000-000000000001",
                                                 "22222222-0000-4000-8000-000000000002"};
    for (std::size_t i = 0; i < groupIds.size(); ++i) {
        ASSERT_TRUE(bob->commandOk(Json::object()
                                       .set("cmd", "send_group")
                                       .set("group", "20001")
                                       .set("id", groupIds[i])
                                       .set("body", "group line " + std::to_string(i))));
        if (i < discussIds.size()) {
            ASSERT_TRUE(bob->commandOk(Json::object()
                                           .set("cmd", "send_discuss")
                                           .set("discussion", "d-live")
                                           .set("id", discussIds[i])
                                           .set("body", "discussion line " + std::to_string(i))));
        }
    }
    // The live handler's events reach the same recorder: it holds every line
    // (neither the group nor the discussion is cached) before the caches are
    // filled, or a line it read only afterwards would reach the recorder from
    // both handlers.
    const auto liveHeld = [&] {
        std::pair<std::size_t, std::size_t> held;
        withHandler([&](im_message& live) {
            held = {live.slot().heldGroupCount("20001"), live.slot().heldDiscussCount("d-live")};
        });
        return held;
    };
    const std::pair<std::size_t, std::size_t> allHeld{groupIds.size(), discussIds.size()};
    ASSERT_TRUE(until([&] { return liveHeld() == allHeld; }, {}, 400))
        << liveHeld().first << " group and " << liveHeld().second << " discussion lines held";
    // The lines as the service delivered them to alice, in arrival order.
    std::vector<std::unique_ptr<xmpp::Stanza>> lines;
    ASSERT_TRUE(until(
        [&] {
            lines.clear();
            for (const auto& xml : fakeint::serviceLog(service(), "alice", "out")) {
                if (xml.find("11111111-") == std::string::npos && xml.find("22222222-") == std::string::npos) continue;
                if (xml.find("netvela:confirm:message") != std::string::npos) continue;
                if (auto stanza = legacyLiveStanza(xml)) lines.push_back(std::move(stanza));
            }
            return lines.size() == groupIds.size() + discussIds.size();
        },
        {}, 400));

    XmppMessage handler;
    const auto before = delivered->snapshot().size();
    onProxy([&] {
        ASSERT_EQ(XmppToolkit::instance()->findGroup("20001"), nullptr);
        ASSERT_EQ(XmppToolkit::instance()->findDiscussion("d-live"), nullptr);
        for (auto& line : lines) {
            if (line->attributeValue("type") == "groupchat")
                handler.onGroupMessage(line.get());
            else
                handler.onDiscussMessage(line.get());
        }
    });
    EXPECT_EQ(handler.heldGroupIds("20001"), groupIds);
    EXPECT_EQ(handler.heldDiscussionIds("d-live"), discussIds);

    // The group and the discussion (with its members) arrive in the cache;
    // a notification the service sent to bob, handed to the earlier handler,
    // replays the held group lines first, then renames the group.
    controlJson(Json::object()
                    .set("cmd", "group_notify")
                    .set("id", "20001")
                    .set("kind", "info")
                    .set("var", "group#name")
                    .set("value", "Renamed")
                    .set("seq_id", "33333333-0000-4000-8000-000000000001")
                    .set("to", Json::strings({"bob"})));
    std::unique_ptr<xmpp::Stanza> notice;
    ASSERT_TRUE(until(
        [&] {
            for (const auto& xml : fakeint::serviceLog(service(), "bob", "out"))
                if (xml.find("GROUP/INFO") != std::string::npos) notice = legacyLiveStanza(xml);
            return notice != nullptr;
        },
        {}, 400));
    auto group = GroupNode::init();
    group->setGroupid("20001");
    group->setGroupname("Live");
    auto discussion = DiscussNode::init();
    discussion->setDiscussid("d-live");
    auto member = DiscussMember::init();
    member->setJid(kBob);
    discussion->addMember(kBob, member);
    onProxy([&] {
        XmppToolkit::instance()->addGroup(group);
        XmppToolkit::instance()->addDiscussion(discussion);
        handler.onGroupMessage(notice.get());
        EXPECT_TRUE(handler.replayDiscussMessages("d-live"));
    });
    std::vector<std::string> expected;
    for (const auto& id : groupIds) expected.push_back("group:" + id);
    for (const auto& id : discussIds) expected.push_back("discuss:" + id);
    ASSERT_TRUE(until([&] { return delivered->snapshot().size() >= before + expected.size(); }));
    const auto events = delivered->snapshot();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), expected);
    EXPECT_EQ(group->groupname(), "Renamed") << "the notification changed the cached group";
    EXPECT_TRUE(until([&] { return !groupEvents->snapshot().empty(); }));
    EXPECT_EQ(groupEvents->snapshot(), std::vector<std::string>{"name:20001|Renamed"});
    EXPECT_EQ(handler.heldGroupIds("20001"), std::vector<std::string>{});
    EXPECT_EQ(handler.heldDiscussionIds("d-live"), std::vector<std::string>{});
    EXPECT_EQ(liveHeld(), allHeld) << "the live handler's copies wait for their own answers";
    // Replays send no receipts: the live handler's and the earlier
    // handler's first one per line, no more.
    ASSERT_TRUE(until([&] { return tasksIdle(); }));
    for (const auto& id : groupIds) EXPECT_EQ(receiptsFor(id), 2u) << id;
    for (const auto& id : discussIds) EXPECT_EQ(receiptsFor(id), 2u) << id;
    imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
}

}  // namespace
