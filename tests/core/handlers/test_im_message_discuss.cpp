// Discussion messages against the fake service: the text and file senders as
// the service receives them, the reader (fields, receipts to the sender,
// lines without seq_id, lines held until the discussion's members are known
// and replayed once, lines for a discussion the service refuses never
// shown). Then the held lines on a slot of their own, with the platform
// clock under the test's hand: the one outstanding request per id and its
// expiry, the bounds per id, in all and in bytes (a group line beyond them
// shown, a discussion line dropped), a discussion's lines gone a minute
// after they came without an answer or at once when the service refuses it,
// and the release (group lines shown in arrival order, discussion lines
// dropped).
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupnode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "xmpp/xml/stanza.h"

namespace {

using msgtest::cacheDiscussion;
using msgtest::kAlice;
using msgtest::kAliceFull;
using msgtest::kBob;
using msgtest::kBobFull;

const std::string kDiscussDomain = xmpp::SERVICE_DOMAIN;

// A discussion line of bob's.
std::string discussLine(const std::string& discussId, const std::string& attributes,
                        const std::string& inner = "<body>hi</body>") {
    return "<message from='" + kBobFull + "' to='" + kAliceFull + "' type='discussion' " + attributes + "><guid>" +
           discussId + "</guid>" + inner + "</message>";
}

class DiscussMessages : public msgtest::LinesFixture {
protected:
    void SetUp() override {
        LinesFixture::SetUp();
        if (HasFatalFailure()) return;
        // The tests answer the detail requests themselves: the service would
        // refuse the details of the discussions it does not hold.
        control(R"({"cmd": "group_knobs", "never": ["netvela:discussion:detail"]})");
    }
    std::size_t requestsSent() {
        std::size_t count = 0;
        withHandler([&](im_message& handler) { count = handler.slot().requestsSent(); });
        return count;
    }
    std::size_t dropped() {
        std::size_t count = 0;
        withHandler([&](im_message& handler) { count = handler.slot().droppedDiscussCount(); });
        return count;
    }
};

TEST_F(DiscussMessages, TheSendersAddressTheServiceDomainAndNameTheDiscussionInGuid) {
    proxy->sendDiscussMessage("dm1", "d1", "hi", {});
    proxy->sendDiscussFileMessage(TFileMessage{.id = "df1",
                                               .target = "d1",
                                               .body = "a.txt",
                                               .object = "file-2",
                                               .filetype = "txt",
                                               .filename = "a.txt",
                                               .filesize = "1",
                                               .datalen = "4096",
                                               .address = "10.0.0.1:7000",
                                               .filedomain = "10.0.0.1",
                                               .fileport = "7000",
                                               .fileversion = ""});
    ASSERT_TRUE(until(
        [&] { return !sentByCore("seq_id='df1'").empty() && !sentByCore("seq_id='dm1'").empty() && tasksIdle(); }));
    const std::string head = "<message from='" + kAlice + "' to='" + kDiscussDomain + "' type='discussion' seq_id=";
    ASSERT_EQ(sentByCore("seq_id='dm1'").size(), 1u);
    EXPECT_EQ(sentByCore("seq_id='dm1'")[0]->toXml(),
              head +
                  "'dm1'><guid>d1</guid><resource>vudaz2008</resource><body>hi</body><subject/><groupat/>"
                  "</message>");
    ASSERT_EQ(sentByCore("seq_id='df1'").size(), 1u);
    EXPECT_EQ(sentByCore("seq_id='df1'")[0]->toXml(),
              head +
                  "'df1'><body>a.txt</body><guid>d1</guid><resource>vudaz2008</resource><offlinefile "
                  "object='file-2' filetype='txt' filename='a.txt' filesize='1' datalen='4096' "
                  "address='10.0.0.1:7000' filedomain='10.0.0.1' fileport='7000'>keepdata</offlinefile></message>");
}

TEST_F(DiscussMessages, ALineIsReceiptedToItsSenderAndReadIntoTheRecordAndLinesWithoutIdAreAllShown) {
    cacheDiscussion("d1", {"alice", "bob"});
    pushAndSettle({
        discussLine("d1", "seq_id='x1' fromnick='Bob' picserver='127.0.0.1:1'",
                    "<version>7</version><body>see 0f8fad5b-d9cb-469f-a165-70867728950e</body>"
                    "<datetime>2024-05-06</datetime><offlinefile object='f9' filename='b.txt'/>"),
        discussLine("d1", "seq_id='x1'"),
        discussLine("d1", ""),
        discussLine("d1", ""),
    });
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:x1", "discuss:", "discuss:"}));
    std::vector<std::string> got;
    for (const auto& receipt : receipts())
        got.push_back(receipt->attributeValue("seq_id") + ">" + receipt->attributeValue("to"));
    EXPECT_EQ(got, (std::vector<std::string>{"x1>" + kBobFull, "x1>" + kBobFull, ">" + kBobFull, ">" + kBobFull}));

    ASSERT_FALSE(lines->lines.empty());
    const auto& first = *lines->lines[0];
    EXPECT_EQ(first.discussid(), "d1");
    EXPECT_EQ(first.version(), "7");
    EXPECT_EQ(first.fromgid(), kBob);
    EXPECT_EQ(first.fromgidfull(), kBobFull);
    EXPECT_EQ(first.resource(), "lap");
    EXPECT_EQ(first.fromnick(), "Bob");
    EXPECT_EQ(first.systime(), "2024-05-06");
    EXPECT_EQ(first.picgids(), std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e"});
    ASSERT_NE(first.fileObject(), nullptr);
    EXPECT_EQ(first.fileObject()->fileid(), "f9");
    EXPECT_FALSE(first.groupid().has_value());
}

TEST_F(DiscussMessages, HeldLinesAreShownOnceInOrderByTheAnswerEvenWithoutMembersAndAskedForOnce) {
    const std::size_t before = requestsSent();
    pushAndSettle({discussLine("d2", "seq_id='h1'"), discussLine("d2", "seq_id='h2'"), discussLine("", "seq_id='h3'"),
                   // Delivered live while its copy is held: the copy is not shown again.
                   discussLine("d2", "seq_id='h1'")});
    EXPECT_TRUE(lines->events.empty());
    EXPECT_EQ(receipts().size(), 4u);
    EXPECT_EQ(requestsSent(), before + 2);  // d2 and the empty id

    // An answer that leaves d2 without members still shows its lines.
    cacheDiscussion("d2", {});
    onProxy([&] { proxy->replayDiscussMessages("d2"); });
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:h1", "discuss:h2"}));
    EXPECT_EQ(requestsSent(), before + 2);
    onProxy([&] { proxy->replayDiscussMessages(""); });
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:h1", "discuss:h2", "discuss:h3"}));
    EXPECT_EQ(receipts().size(), 4u);
}

// A stranger's lines for a discussion id the service does not hold: held,
// its details asked for once, and when the service refuses them the lines go
// unshown; one that comes after the refusal goes at once, without asking
// again. An error of anyone but the service refuses nothing.
TEST_F(DiscussMessages, LinesForADiscussionTheServiceRefusesAreNeverShown) {
    control(R"({"cmd": "group_knobs", "clear": true})");
    const std::size_t before = requestsSent();
    // A refusal in bob's name first: the lines stay held.
    push("<iq type='error' from='" + kBobFull + "' to='" + kAliceFull +
         "'><query xmlns='netvela:discussion:detail'><guid>made-up</guid></query><error type='cancel'>"
         "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    pushAndSettle({discussLine("made-up", "seq_id='s1'"), discussLine("made-up", "seq_id='s2'")});
    ASSERT_TRUE(until([&] { return dropped() == 2; })) << "the service's refusal dropped nothing";
    pushAndSettle({discussLine("made-up", "seq_id='s3'")});
    EXPECT_EQ(dropped(), 3u);
    EXPECT_EQ(requestsSent(), before + 1);
    EXPECT_EQ(sentByCore("netvela:discussion:detail").size(), 1u);
    deliver();
    EXPECT_TRUE(lines->events.empty());
    EXPECT_FALSE(proxy->findDiscussion("made-up"));
}

TEST_F(DiscussMessages, OnlyTheDiscussionsMembersSpeakInItAlsoWhenTheirLinesWereHeld) {
    cacheDiscussion("d1", {"alice", "bob"});
    const auto from = [](const std::string& who, const std::string& discussId, const std::string& seqId,
                         const std::string& nick) {
        return "<message from='" + who + "' to='" + kAliceFull + "' type='discussion' seq_id='" + seqId +
               "' fromnick='" + nick + "'><guid>" + discussId + "</guid><body>hi</body></message>";
    };
    const std::string mallory = msgtest::jidOf("mallory", "pc");
    pushAndSettle({
        from(kBobFull, "d1", "m1", "Bob"),
        // A stranger writing into d1 under a member's name, and the same id
        // from the member afterwards: only the member's line is shown.
        from(mallory, "d1", "s1", "Bob"),
        from(mallory, "d1", "s2", "IT desk"),
        from("bob@other.example/lap", "d1", "s3", "Bob"),
        from(kBobFull, "d1", "s1", "Bob"),
        // The account's own other resource.
        from(msgtest::jidOf("alice", "phone"), "d1", "o1", "Alice"),
        // A discussion whose members are not known yet: held, and judged
        // when they are.
        from(mallory, "d3", "s4", "Bob"),
        from(kBobFull, "d3", "m3", "Bob"),
    });
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:m1", "discuss:s1", "discuss:o1"}));
    // Each line is receipted once (the sender learns nothing of the drop).
    EXPECT_EQ(receipts().size(), 8u);

    cacheDiscussion("d3", {"alice", "bob"});
    onProxy([&] { proxy->replayDiscussMessages("d3"); });
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:m1", "discuss:s1", "discuss:o1", "discuss:m3"}));
    EXPECT_EQ(lines->lines.back()->fromgid(), kBob);
}

TEST(DiscussMembers, TheSendersBareAddressIsLookedUpInEverySpellingTheServiceUses) {
    auto discussion = DiscussNode::init();
    for (const std::string& jid : {msgtest::jidOf("bob"), std::string("carol")}) {
        auto member = DiscussMember::init();
        member->setJid(jid);
        discussion->addMember(jid, member);
    }
    const std::string own = msgtest::jidOf("alice");
    const struct {
        std::string from;
        bool member;
    } cases[] = {
        {msgtest::jidOf("bob", "lap"), true},
        {msgtest::jidOf("bob"), true},
        {msgtest::jidOf("carol", "pc"), true},
        {msgtest::jidOf("alice", "phone"), true},
        {msgtest::jidOf("mallory", "pc"), false},
        {"bob@other.example/lap", false},
        {"", false},
        {xmpp::SERVICE_DOMAIN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(im_message_slot::fromDiscussMember(*discussion, c.from, own), c.member) << c.from;
}

// ---- held lines on a slot of their own ----

class HeldLines : public proxytest::ProxyFixture {
protected:
    bool useVirtualClock() const override { return true; }
    void SetUp() override {
        ProxyFixture::SetUp();
        imXmppDelegateCenter::instance()->setMessageDelegate(lines);
    }
    void TearDown() override {
        imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
        ProxyFixture::TearDown();
    }
    // Read as a live line (no client here: no receipt goes out).
    void group(const std::string& groupId, const std::string& seqId) {
        const auto tag =
            msgtest::parseOne("<message from='" + groupId + "@" + xmpp::GROUP_SERVICE_DOMAIN +
                              "/Ann::ann' type='groupchat' seq_id='" + seqId + "'><body>x</body></message>");
        xmpp::Stanza stanza(tag.get());
        slot.handleGroupMessage(&stanza, true);
    }
    void discuss(const std::string& discussId, const std::string& seqId, const std::string& body = "hi") {
        const auto tag =
            msgtest::parseOne(discussLine(discussId, "seq_id='" + seqId + "'", "<body>" + body + "</body>"));
        xmpp::Stanza stanza(tag.get());
        slot.handleDiscussMessage(&stanza, true);
    }

    im_message_slot slot{std::weak_ptr<XmppClient>()};
    std::shared_ptr<msgtest::LineRecorder> lines = std::make_shared<msgtest::LineRecorder>();
};

TEST_F(HeldLines, OneRequestPerIdIsOutstandingUntilItsAnswerOrThirtySeconds) {
    // Cached, members not loaded yet.
    auto cached = GroupNode::init();
    cached->setGroupid(std::string("g1"));
    XmppToolkit::instance()->addGroup(cached);
    group("g1", "a");
    group("g1", "b");
    discuss("d1", "c");
    EXPECT_EQ(slot.requestsSent(), 2u);
    EXPECT_EQ(slot.outstandingRequests(), 2u);
    loop().advance(std::chrono::seconds(29));
    group("g1", "d");
    EXPECT_EQ(slot.requestsSent(), 2u);
    loop().advance(std::chrono::seconds(1));
    group("g1", "e");
    EXPECT_EQ(slot.requestsSent(), 3u);
    // The answer clears it: the next line asks again at once.
    slot.replayGroupMessages("g1");
    EXPECT_EQ(slot.outstandingRequests(), 1u);
    group("g1", "f");
    EXPECT_EQ(slot.requestsSent(), 4u);
    // The release clears everything.
    slot.releaseHeldMessages();
    EXPECT_EQ(slot.outstandingRequests(), 0u);
    EXPECT_EQ(slot.heldCount(), 0u);
    EXPECT_EQ(slot.heldBytes(), 0u);
}

TEST_F(HeldLines, BeyondTheBoundsTheOldestGroupLineIsShownAndTheOldestDiscussionLineDropped) {
    for (std::size_t i = 0; i <= im_message_slot::kHeldPerId; ++i) group("g1", "g1-" + std::to_string(i));
    EXPECT_EQ(slot.heldGroupCount("g1"), im_message_slot::kHeldPerId);
    deliver();
    EXPECT_EQ(lines->events, std::vector<std::string>{"group:g1-0"});
    // A stranger's 1,001 lines for a made-up discussion: the oldest goes
    // unshown.
    for (std::size_t i = 0; i <= im_message_slot::kHeldPerId; ++i) discuss("made-up", "d-" + std::to_string(i));
    EXPECT_EQ(slot.heldDiscussCount("made-up"), im_message_slot::kHeldPerId);
    EXPECT_EQ(slot.droppedDiscussCount(), 1u);
    EXPECT_EQ(slot.requestsSent(), 1u);
    slot.releaseHeldMessages();
    deliver();
    EXPECT_EQ(slot.droppedDiscussCount(), 1 + im_message_slot::kHeldPerId);
    lines->events.clear();

    // In all: the oldest over both kinds goes first.
    discuss("d1", "first");
    for (std::size_t id = 0; id < im_message_slot::kHeldInAll / im_message_slot::kHeldPerId; ++id)
        for (std::size_t i = 0; i < im_message_slot::kHeldPerId; ++i)
            group("g" + std::to_string(id), std::to_string(id) + "-" + std::to_string(i));
    EXPECT_EQ(slot.heldCount(), im_message_slot::kHeldInAll);
    EXPECT_EQ(slot.heldDiscussCount("d1"), 0u);
    discuss("d1", "second");
    EXPECT_EQ(slot.heldCount(), im_message_slot::kHeldInAll);
    deliver();
    EXPECT_EQ(lines->events, std::vector<std::string>{"group:0-0"});
    EXPECT_EQ(slot.droppedDiscussCount(), 2 + im_message_slot::kHeldPerId);
    slot.releaseHeldMessages();
    deliver();
    lines->events.clear();

    // And by what the copies take: three lines of 25 MB pass the bound.
    const std::string body(25u << 20, 'x');
    for (const char* seqId : {"big-1", "big-2", "big-3"}) discuss("d2", seqId, body);
    EXPECT_EQ(slot.heldDiscussCount("d2"), 2u);
    EXPECT_LE(slot.heldBytes(), im_message_slot::kHeldBytesInAll);
    EXPECT_GT(slot.heldBytes(), 2 * body.size());
    slot.replayDiscussMessages("d2");
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"discuss:big-2", "discuss:big-3"}));
    EXPECT_EQ(slot.heldBytes(), 0u);
}

// The lines of a discussion whose details never come: asked for on the
// first line and again every thirty seconds while lines wait; each line goes
// unshown a minute after it came, and then the slot forgets the id.
TEST_F(HeldLines, ADiscussionsLinesWaitAMinuteForItsDetailsAskedEveryThirtySeconds) {
    const auto now = [&] { return platform::steadyNow(); };
    EXPECT_FALSE(slot.heldMessagesDue(now()));
    discuss("d1", "a");
    EXPECT_EQ(slot.requestsSent(), 1u);
    loop().advance(std::chrono::seconds(29));
    EXPECT_FALSE(slot.heldMessagesDue(now()));
    discuss("d1", "b");
    loop().advance(std::chrono::seconds(1));
    ASSERT_TRUE(slot.heldMessagesDue(now()));
    slot.expireHeldMessages();
    EXPECT_EQ(slot.requestsSent(), 2u) << "not asked again";
    EXPECT_EQ(slot.heldDiscussCount("d1"), 2u);
    EXPECT_FALSE(slot.heldMessagesDue(now()));

    loop().advance(std::chrono::seconds(30));
    ASSERT_TRUE(slot.heldMessagesDue(now()));
    slot.expireHeldMessages();
    EXPECT_EQ(slot.heldDiscussCount("d1"), 1u) << "the first line did not go after a minute";
    EXPECT_EQ(slot.droppedDiscussCount(), 1u);
    EXPECT_EQ(slot.requestsSent(), 3u);
    loop().advance(std::chrono::seconds(29));
    slot.expireHeldMessages();
    EXPECT_EQ(slot.heldCount(), 0u);
    EXPECT_EQ(slot.droppedDiscussCount(), 2u);
    loop().advance(std::chrono::seconds(1));
    slot.expireHeldMessages();
    EXPECT_EQ(slot.outstandingRequests(), 0u);
    EXPECT_EQ(slot.requestsSent(), 3u);
    EXPECT_FALSE(slot.heldMessagesDue(now() + std::chrono::hours(1)));
    deliver();
    EXPECT_TRUE(lines->events.empty());

    // A group's lines are not bound in time: they wait for the group.
    group("g1", "g");
    loop().advance(std::chrono::minutes(5));
    EXPECT_FALSE(slot.heldMessagesDue(now()));
    EXPECT_EQ(slot.heldGroupCount("g1"), 1u);
}

// The service refuses a discussion's details: its held lines go, and so do
// those that come within thirty seconds, without asking again; then a line
// asks anew, and an answer shows it.
TEST_F(HeldLines, ARefusalDropsTheHeldLinesAndThoseOfTheNextThirtySeconds) {
    discuss("d1", "a");
    discuss("d1", "b");
    discuss("d2", "c");
    group("g1", "g");
    slot.refuseDiscussMessages("d1");
    EXPECT_EQ(slot.heldDiscussCount("d1"), 0u);
    EXPECT_EQ(slot.droppedDiscussCount(), 2u);
    EXPECT_EQ(slot.heldCount(), 2u) << "another discussion's or a group's lines went";
    loop().advance(std::chrono::seconds(10));
    discuss("d1", "d");
    EXPECT_EQ(slot.heldDiscussCount("d1"), 0u);
    EXPECT_EQ(slot.droppedDiscussCount(), 3u);
    EXPECT_EQ(slot.requestsSent(), 2u);
    loop().advance(std::chrono::seconds(20));
    discuss("d1", "e");
    EXPECT_EQ(slot.heldDiscussCount("d1"), 1u);
    EXPECT_EQ(slot.requestsSent(), 3u);
    slot.replayDiscussMessages("d1");
    deliver();
    EXPECT_EQ(lines->events, std::vector<std::string>{"discuss:e"});
}

TEST_F(HeldLines, TheReleaseShowsTheHeldGroupLinesInArrivalOrderAndDropsTheDiscussionLines) {
    discuss("d1", "1");
    group("g1", "2");
    discuss("d2", "3");
    group("g2", "4");
    group("g1", "5");
    slot.releaseHeldMessages();
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"group:2", "group:4", "group:5"}));
    EXPECT_EQ(slot.droppedDiscussCount(), 2u);
    EXPECT_EQ(slot.heldCount(), 0u);
    EXPECT_FALSE(slot.heldMessagesDue(platform::steadyNow() + std::chrono::hours(1)));
}

}  // namespace
