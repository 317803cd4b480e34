// Group messages against the fake service: the text and file senders as the
// service receives them, the group line reader (fields, receipts to the
// line's own address, lines without seq_id, lines held until the group's
// members are known and replayed once), lines and notifications from
// outside the group service, and the group service's notifications with
// their cache changes and events.
#include <chrono>
#include <fstream>
#include <map>

#include "core/model/basenode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "tests/core/handlers/messagetestsupport.h"

namespace {

using msgtest::cacheGroup;
using msgtest::kAliceFull;
using msgtest::kBobFull;

// Group addresses are a group id at the first domain, as in "g1@" plus it. The people in a group
// have their jids at the second.
const std::string kGroupDomain = xmpp::GROUP_SERVICE_DOMAIN;
const std::string kDomain = xmpp::SERVICE_DOMAIN;

// The group events with what they carry.
class GroupEventRecorder : public RVGroupProtocol {
public:
    // An unset value is written as "<nil>" and an empty one as nothing, so the expected strings
    // tell the two apart: "name:g2|" means a name that is set but empty.
    static std::string text(const OptionalText& value) { return value.value_or("<nil>"); }
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& group) override {
        events.push_back("name:" + text(group->groupid()) + "|" + text(group->groupname()));
    }
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& group) override {
        events.push_back("public:" + text(group->groupid()) + "|" + text(group->groupPublic()));
    }
    void OnGroupDroped(const std::shared_ptr<GroupNode>& group) override {
        events.push_back("drop:" + text(group->groupid()));
    }
    // Each id is followed by a comma, so a list with only g2 reads "list:g2," and an empty one
    // reads "list:".
    void OnGroupList(const GroupNodeList& groups) override {
        std::string ids;
        for (const auto& group : groups) ids += text(group->groupid()) + ",";
        events.push_back("list:" + ids);
    }
    void OnNewMember(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        events.push_back("new:" + text(group->groupid()) + "|" + text(member->jid()) + "|" + text(member->nick()) +
                         "|" + text(member->role()));
    }
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        events.push_back("exit:" + text(group->groupid()) + "|" + text(member->jid()));
    }
    // The seven parts come in parameter order: group id, group name, giver's jid and nick,
    // receiver's jid and nick, new role. The expected strings in the GROUP/USER test follow it.
    void OnRoleModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& fromid,
                      const OptionalText& fromnick, const OptionalText& toid, const OptionalText& tonick,
                      const OptionalText& newrole) override {
        events.push_back("role:" + text(groupid) + "|" + text(groupname) + "|" + text(fromid) + "|" + text(fromnick) +
                         "|" + text(toid) + "|" + text(tonick) + "|" + text(newrole));
    }
    void OnRecvSetModify(const OptionalText& groupid, const OptionalText& groupname, const OptionalText& jid,
                         const OptionalText& newvalue) override {
        events.push_back("recv:" + text(groupid) + "|" + text(groupname) + "|" + text(jid) + "|" + text(newvalue));
    }
    std::vector<std::string> events;
};

// Adds a group event recorder to the shared line fixture, with builders for group addresses and
// lines and a way to read the handler's slot. Lines shown end up in the base's recorder, group
// changes in groupEvents.
class GroupMessages : public msgtest::LinesFixture {
protected:
    // The recorder is registered before the base set-up runs, so a group event raised during that
    // set-up already has somewhere to go.
    void SetUp() override {
        imXmppDelegateCenter::instance()->setGroupDelegate(groupEvents);
        LinesFixture::SetUp();
    }
    // The delegate centre is a single instance that outlives the fixture. Clearing the delegate
    // first keeps this test's recorder from getting events of the tear-down or of the next test.
    void TearDown() override {
        imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
        LinesFixture::TearDown();
    }

    // The result is also the key of the group's member list, so the tests use it both to look
    // members up and to compare jids in events.
    static std::string memberJid(const std::string& node) { return node + "@" + kDomain; }
    // The resource holds the shown name and the node, parted by "::": g1, Ann and ann give "g1@",
    // the group domain and "/Ann::ann". The reader takes the nick from the left part and the
    // sender's node from the right one.
    static std::string memberAddress(const std::string& groupId, const std::string& name, const std::string& node) {
        return groupId + "@" + kGroupDomain + "/" + name + "::" + node;
    }
    // A line of ann's in the group.
    static std::string line(const std::string& groupId, const std::string& attributes,
                            const std::string& inner = "<body>hi</body>") {
        // The attributes are pasted in as they are, so an empty string makes a line without a
        // seq_id. A given inner part replaces the default body altogether.
        return "<message from='" + memberAddress(groupId, "Ann", "ann") + "' to='" + kAliceFull +
               "' type='groupchat' " + attributes + ">" + inner + "</message>";
    }
    template <class Fn>
    auto onSlot(Fn fn) {
        // The result type follows from what the callable returns, which must be a value that can
        // be default-made and assigned, not void. The lambda writes to this local by reference, so
        // the read depends on withHandler having run it before returning.
        decltype(fn(std::declval<im_message_slot&>())) result{};
        withHandler([&](im_message& handler) { result = fn(handler.slot()); });
        return result;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty event
    // list.
    std::shared_ptr<GroupEventRecorder> groupEvents = std::make_shared<GroupEventRecorder>();
};

// ---- senders ----

TEST_F(GroupMessages, TheSendersWriteTheGroupAddressesResourceAndSubjectPicserverOnlyWithPicturesAndTheFileRecord) {
    // Without an own node or a shown name the name is empty and the expected sender becomes "g1@",
    // the group domain and "/::alice".
    const auto own = XmppToolkit::instance()->ownUserNode();
    const std::string name = own ? own->showname().value_or("") : "";
    const std::string from = memberAddress("g1", name, "alice");
    const std::string to = "g1@" + kGroupDomain;

    // The angle brackets and the ampersand are there to see the body escaped once: the stanza
    // below must hold "&lt;all&gt; &amp;".
    proxy->sendGroupMessage("gm1", "g1", "hi <all> & you", {});
    // With pictures: uploaded before the line leaves, and the stanza names
    // the picture server.
    const std::string picture = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The sender is given only the bare identifier, so the picture must already lie in the home
    // path under that identifier with ".png" added.
    std::ofstream(homePath() + "/" + picture + ".png") << "not really a picture";
    proxy->sendGroupMessage("gm2", "g1", picture, {picture});
    // Designated initialisers have to keep the order in which TFileMessage declares its fields, so
    // a new field goes in at its declared place.
    proxy->sendGroupFileMessage(TFileMessage{.id = "gf1",
                                             .target = "g1",
                                             .body = "report.pdf",
                                             .object = "file-1",
                                             .filetype = "pdf",
                                             .filename = "report.pdf",
                                             .filesize = "2048",
                                             .datalen = "4096",
                                             .address = "10.0.0.1:7000",
                                             .filedomain = "10.0.0.1",
                                             .fileport = "",
                                             .fileversion = "3"});
    // The picture line depends on an upload and may leave later than the call suggests, so the
    // wait covers both it and the file line, and then the tasks still running.
    ASSERT_TRUE(until(
        [&] { return !sentByCore("seq_id='gf1'").empty() && !sentByCore("seq_id='gm2'").empty() && tasksIdle(); }));
    // A picserver attribute alone would not show that the picture went out, so the service's own
    // upload log is asked for its name.
    const std::string uploads = service().control(R"({"cmd": "http_log", "kind": "upload"})");
    EXPECT_NE(uploads.find("picname=" + picture), std::string::npos) << uploads;

    // The head stops right after "seq_id=" and each expectation adds the quoted id. Whole strings
    // are compared, so the order of attributes and of child elements counts as well.
    const std::string head = "<message from='" + from + "' to='" + to + "' type='groupchat' seq_id=";
    // The size is asserted before the first element is read: it guards the index and shows that
    // the line left exactly once.
    ASSERT_EQ(sentByCore("seq_id='gm1'").size(), 1u);
    EXPECT_EQ(sentByCore("seq_id='gm1'")[0]->toXml(),
              head + "'gm1'><resource>vudaz2008</resource><body>hi &lt;all&gt; &amp; you</body><subject/></message>");
    ASSERT_EQ(sentByCore("seq_id='gm2'").size(), 1u);
    // The picserver attribute follows the seq_id directly and holds the configured address. The
    // line gm1 was sent with an empty picture list and must have no such attribute.
    EXPECT_EQ(sentByCore("seq_id='gm2'")[0]->toXml(),
              head + "'gm2' picserver='" + GlobalConfig::instance().picServerAddress() +
                  "'><resource>vudaz2008</resource><body>" + picture + "</body><subject/></message>");
    // The empty fileport is left out; the text is always "keepdata".
    ASSERT_EQ(sentByCore("seq_id='gf1'").size(), 1u);
    // In a file line the body comes before the resource, the reverse of a text line, and there is
    // no subject element.
    EXPECT_EQ(sentByCore("seq_id='gf1'")[0]->toXml(),
              head +
                  "'gf1'><body>report.pdf</body><resource>vudaz2008</resource><offlinefile object='file-1' "
                  "filetype='pdf' filename='report.pdf' filesize='2048' datalen='4096' address='10.0.0.1:7000' "
                  "filedomain='10.0.0.1' fileversion='3'>keepdata</offlinefile></message>");
}

// A picture service that takes long to answer (about 31 s per picture with
// the time-out and the retry) must hold up neither the caller (the window's
// main thread) nor the heartbeat, and the lines sent after the picture's
// still leave after it.
TEST_F(GroupMessages, LinesWaitForTheirPicturesInTheOrderSentWhileCallerAndHeartbeatGoOn) {
    const std::string picture = "9b2e6f3a-1c4d-4e5f-8a7b-6c5d4e3f2a1b";
    std::ofstream(homePath() + "/" + picture + ".png") << "a slow picture";
    // Only the next upload is held back, for 3000 ms. The time limit on the caller below is chosen
    // against this number.
    control(R"({"cmd": "http_fault", "kind": "upload", "delay_ms": 3000, "times": 1})");

    const auto before = std::chrono::steady_clock::now();
    proxy->sendGroupMessage("slow", "g1", "look " + picture, {picture});
    proxy->sendGroupMessage("next", "g1", "after the picture", {});
    proxy->sendDiscussMessage("third", "d1", "a discussion line after both", {});
    // With the upload delayed by 3000 ms, a send that waited for it could not return within 2000
    // ms, so staying under the limit shows that none of the three calls waited.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));

    // Meanwhile the heartbeat runs the proxy's tasks: a chat leaves while
    // the picture is still on its way.
    proxy->sendMessage("meanwhile", msgtest::kBob, "not held up", {});
    ASSERT_TRUE(until([&] { return !sentByCore("seq_id='meanwhile'").empty(); }));
    // This and the next check mean something only while the upload is still delayed, so nothing
    // slow may be put between the sends and here.
    EXPECT_TRUE(sentByCore("seq_id='slow'").empty());
    EXPECT_TRUE(sentByCore("seq_id='next'").empty());

    // The discussion line was queued last, so once it is seen the other two should have left. Had
    // it overtaken one, the list collected below would come out short or in another order.
    ASSERT_TRUE(until([&] { return !sentByCore("seq_id='third'").empty(); }));
    std::vector<std::string> order;
    // Every stanza with a body is fetched, then cut down to the four ids of this test, so other
    // traffic cannot disturb the comparison.
    for (const auto& tag : sentByCore("<body>")) {
        const std::string id = tag->attributeValue("seq_id");
        if (id == "slow" || id == "next" || id == "third" || id == "meanwhile") order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"meanwhile", "slow", "next", "third"}));
    const auto slow = sentByCore("seq_id='slow'");
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0]->attributeValue("picserver"), GlobalConfig::instance().picServerAddress());
}

// ---- the line reader ----

TEST_F(GroupMessages, ALineIsReceiptedToItsOwnAddressAndReadIntoTheRecord) {
    // Both members are cached beforehand, because lines of a group whose members are unknown would
    // be held instead of shown.
    cacheGroup("g1", {"ann", "alice"});
    const std::string picture = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    pushAndSettle({
        line("g1", "seq_id='l1' picserver='127.0.0.1:1'",
             "<body>look " + picture +
                 "</body><systime>2024-01-02 03:04:05</systime><datetime>x</datetime>"
                 "<msg-offline/><offlinefile object='f1' filename='a.txt' filesize='3' datalen='9' address='h:1' "
                 "filetype='txt' fileversion='2'>keepdata</offlinefile>"),
        // fromnick wins over the name in the address.
        line("g1", "seq_id='l2' fromnick='Annie'"),
        // Without "::": the whole address is the sender node, no name.
        "<message from='g1@" + kGroupDomain + "/Ann' to='" + kAliceFull +
            "' type='groupchat' seq_id='l3'><body>x</body></message>",
        // From the bare service domain: the group is named by the to address.
        "<message from='" + kDomain + "' to='g1@" + kGroupDomain +
            "/x' type='groupchat' seq_id='l4'><body>x</body></message>",
        // Again: receipted again, not shown again.
        line("g1", "seq_id='l1'"),
    });
    // Five lines were pushed but l1 came twice, which leaves four events in the order of arrival.
    EXPECT_EQ(lines->events, (std::vector<std::string>{"group:l1", "group:l2", "group:l3", "group:l4"}));
    std::vector<std::string> receiptTargets;
    for (const auto& receipt : receipts())
        receiptTargets.push_back(receipt->attributeValue("seq_id") + ">" + receipt->attributeValue("to"));
    // The receipt goes to the address the line was sent to, not back to its sender. So l4 is
    // receipted to the group's address with its resource, and the repeated l1 adds a fifth
    // receipt.
    EXPECT_EQ(receiptTargets, (std::vector<std::string>{"l1>" + kAliceFull, "l2>" + kAliceFull, "l3>" + kAliceFull,
                                                        "l4>g1@" + kGroupDomain + "/x", "l1>" + kAliceFull}));

    ASSERT_EQ(lines->lines.size(), 4u);
    const auto& first = *lines->lines[0];
    EXPECT_EQ(first.groupid(), "g1");
    // The node after "::" is joined to the service domain: "Ann::ann" gives "ann@" plus that
    // domain.
    EXPECT_EQ(first.fromgid(), "ann@" + kDomain);
    EXPECT_EQ(first.fromnick(), "Ann");
    // The time comes from the systime element. The datetime element beside it holds "x" to show
    // that it is not the one used.
    EXPECT_EQ(first.systime(), "2024-01-02 03:04:05");
    EXPECT_TRUE(first.isOffline());
    EXPECT_EQ(first.messagebody(), "look " + picture);
    // The identifier is picked out of the running text, so the body keeps "look " while the
    // picture list holds the bare identifier.
    EXPECT_EQ(first.picgids(), std::vector<std::string>{picture});
    EXPECT_FALSE(first.fromgidfull().has_value());
    ASSERT_NE(first.fileObject(), nullptr);
    EXPECT_EQ(first.fileObject()->fileid(), "f1");
    EXPECT_EQ(first.fileObject()->fileVer(), "2");
    EXPECT_EQ(lines->lines[1]->fromnick(), "Annie");
    // A line without a systime leaves the field unset; no time of arrival is put in its place.
    EXPECT_FALSE(lines->lines[1]->systime().has_value());
    // With no "::" to split at, the full sender address is taken as the node and the service
    // domain is added to it, so the result holds two "@" signs. The nick is then empty, not unset.
    EXPECT_EQ(lines->lines[2]->fromgid(), "g1@" + kGroupDomain + "/Ann@" + kDomain);
    EXPECT_EQ(lines->lines[2]->fromnick(), "");
    EXPECT_EQ(lines->lines[3]->groupid(), "g1");
}

TEST_F(GroupMessages, LinesWithoutSeqIdAreAllReceiptedAndAllShown) {
    cacheGroup("g1", {"ann"});
    pushAndSettle({line("g1", ""), line("g1", "")});
    // Neither line has an id, so the second is not taken for a copy of the first, and both events
    // end in an empty id.
    EXPECT_EQ(lines->events, (std::vector<std::string>{"group:", "group:"}));
    const auto got = receipts();
    ASSERT_EQ(got.size(), 2u);
    // The receipt of a line without an id leaves the attribute out; it does not send an empty one.
    for (const auto& receipt : got) EXPECT_FALSE(receipt->hasAttributeValue("seq_id"));
    // A later line with an id is not taken for one of them either.
    pushAndSettle({line("g1", "seq_id='after'")});
    EXPECT_EQ(lines->events.back(), "group:after");
}

TEST_F(GroupMessages, TheUsersOwnLineComingBackIsShown) {
    cacheGroup("g1", {"ann", "alice"});
    // The node after "::" is alice, the user logged in here. The reader must not drop a line
    // because the user wrote it.
    pushAndSettle({"<message from='" + memberAddress("g1", "Me", "alice") + "' to='" + kAliceFull +
                   "' type='groupchat' seq_id='own1'><body>mine</body></message>"});
    EXPECT_EQ(lines->events, std::vector<std::string>{"group:own1"});
}

TEST_F(GroupMessages, LinesOfAGroupWithoutMembersAreHeldWithOneRequestAndTheAnswerShowsThemOnceInOrder) {
    // The group is cached but has no members, the state in which its lines are held and its
    // configuration is asked for.
    cacheGroup("g2", {});
    std::vector<std::string> twenty, expected;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(line("g2", "seq_id='h" + std::to_string(i) + "'"));
        expected.push_back("group:h" + std::to_string(i));
    }
    // The count may already be above zero after the login, so it is taken first and the test
    // compares the difference.
    const std::size_t askedBefore = onSlot([](im_message_slot& slot) { return slot.requestsSent(); });
    pushAndSettle(twenty);
    EXPECT_TRUE(lines->events.empty());
    // Holding a line does not delay its receipt in this mode: all twenty are out while nothing has
    // been shown yet.
    EXPECT_EQ(receipts().size(), 20u);
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.heldGroupCount("g2"); }), 20u);
    // The first held line causes the request and the other nineteen find it outstanding, so the
    // count rises by one and not by twenty.
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), askedBefore + 1);
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.outstandingRequests(); }), 1u);

    // The configuration answer arrives with the members.
    XmppToolkit::instance()->findGroup("g2")->addMember(memberJid("ann"), GroupMember::init());
    onProxy([&] { proxy->replayGroupMessages("g2"); });
    // The replay runs on the proxy's side; the lines it releases are handed to the recorder by
    // this call, so the events are read only after it.
    deliver();
    EXPECT_EQ(lines->events, expected);
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.heldCount(); }), 0u);
    // The replay also settles the outstanding request. If it stayed counted, later lines of the
    // group could wait for an answer that had already come.
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.outstandingRequests(); }), 0u);
    // A second answer has nothing left; no receipt was sent again.
    onProxy([&] { proxy->replayGroupMessages("g2"); });
    // Nothing is pushed here. The call only lets all work finish, so that a line shown twice or a
    // second receipt would have turned up before the checks.
    pushAndSettle({});
    EXPECT_EQ(lines->events, expected);
    EXPECT_EQ(receipts().size(), 20u);
}

TEST_F(GroupMessages, AnAnswerWithoutMembersShowsTheLineOnceAndAsksNoMore) {
    cacheGroup("g3", {});
    pushAndSettle({line("g3", "seq_id='e1'")});
    // Taken after the line was pushed, so the request which that line caused is already included.
    const std::size_t asked = onSlot([](im_message_slot& slot) { return slot.requestsSent(); });
    // The group still has no members at this point. The replay must show the line all the same,
    // since holding it again would ask again and could go round without end.
    onProxy([&] { proxy->replayGroupMessages("g3"); });
    deliver();
    EXPECT_EQ(lines->events, std::vector<std::string>{"group:e1"});
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), asked);
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.heldCount(); }), 0u);
    // The next line of the still empty group asks again: one request.
    pushAndSettle({line("g3", "seq_id='e2'")});
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), asked + 1);
}

TEST_F(GroupMessages, AfterAGroupListTheConfigurationIsAskedOnceForEachCachedGroupWithHeldLines) {
    // Held while the groups were not cached yet: nothing is asked, an answer
    // for them would not be read.
    const std::size_t asked = onSlot([](im_message_slot& slot) { return slot.requestsSent(); });
    // Neither group is in the cache, so the three lines are held with no request made.
    pushAndSettle({line("g4", "seq_id='a1'"), line("g4", "seq_id='a2'"), line("g5", "seq_id='b1'")});
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), asked);
    cacheGroup("g4", {});
    onProxy([&] { proxy->requestConfigForHeldGroups(); });
    // Only g4 has been cached. Its two held lines share one request, and g5 is left out although
    // b1 is held for it, so the count rises by one.
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), asked + 1);
    // A second list while that request is outstanding asks no more.
    onProxy([&] { proxy->requestConfigForHeldGroups(); });
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.requestsSent(); }), asked + 1);
    // Asking for the configuration shows nothing by itself; the lines stay held until a replay.
    EXPECT_TRUE(lines->events.empty());
}

TEST_F(GroupMessages, TheEndOfTheStreamShowsWhatIsStillHeld) {
    // This group is never cached, so its lines are held and no request for its members is on the
    // way.
    pushAndSettle({line("g6", "seq_id='r1'"), line("g6", "seq_id='r2'")});
    EXPECT_TRUE(lines->events.empty());
    // The members cannot come any more: the lines are shown once the stream
    // has ended, and the next login shows them no second time.
    onProxy([&] { proxy->logoutQuietly(); });
    drainProxy();
    deliver();
    EXPECT_EQ(lines->events, (std::vector<std::string>{"group:r1", "group:r2"}));
    loginAlice();
    deliver();
    // The count is still two after the new login: the hold was emptied when the stream ended, so
    // nothing is left to show again.
    EXPECT_EQ(lines->events.size(), 2u);
}

TEST_F(GroupMessages, LinesAndNotificationsFromOutsideTheGroupServiceAreIgnored) {
    auto group = cacheGroup("g1", {"ann"});
    // This form would rename g1 if its sender were accepted, so the unchanged name at the end
    // shows that the notification was not read.
    const std::string info =
        "<subject>GROUP/INFO</subject><x xmlns='jabber:x:data'><item><field var='group#name'>"
        "<value>Owned</value></field></item></x>";
    // Each message fails in its own way: a user's address, a domain that merely begins with the
    // group domain, a group's node at the plain service domain, no sender at all, and a foreign
    // domain with the right node. The bare service domain would be accepted, the same domain with
    // a node before it is not.
    pushAndSettle({
        "<message from='" + kBobFull + "' to='" + kAliceFull +
            "' type='groupchat' seq_id='s1'><body>x</body></message>",
        "<message from='g1@" + kGroupDomain + ".evil.example/Ann::ann' to='" + kAliceFull +
            "' type='groupchat' seq_id='s2'><body>x</body></message>",
        "<message from='g1@" + kDomain + "/Ann::ann' to='" + kAliceFull +
            "' type='groupchat' seq_id='s3'><body>x</body></message>",
        "<message to='" + kAliceFull + "' type='groupchat' seq_id='s4'><body>x</body></message>",
        "<message from='g1@evil.example' to='" + kAliceFull + "' type='groupchat'><body>x</body>" + info + "</message>",
    });
    EXPECT_TRUE(lines->events.empty());
    // Ignored here also means that no receipt goes back, unlike a line that is held or is a copy.
    EXPECT_TRUE(receipts().empty());
    EXPECT_EQ(onSlot([](im_message_slot& slot) { return slot.heldCount(); }), 0u);
    EXPECT_EQ(group->groupname(), "Team g1");
    deliver();
    EXPECT_TRUE(groupEvents->events.empty());
}

// ---- notifications ----

std::string notice(const std::string& from, const std::string& to, const std::string& subject, const std::string& inner,
                   const std::string& attributes = "") {
    // No seq_id is written unless the attributes bring one. That matters for GROUP/USER, where a
    // notification with a seq_id is ignored.
    return "<message from='" + from + "' to='" + to + "' type='groupchat' " + attributes + "><body>n</body><subject>" +
           subject + "</subject>" + inner + "</message>";
}
std::string form(const std::string& var, const std::string& value, const std::string& ns = "jabber:x:data") {
    // The namespace can be chosen because the readers differ: GROUP/USER passes over a form in
    // another namespace, while GROUP/INFO and GROUP/JOIN are read whatever it is.
    return "<x xmlns='" + ns + "'><item jid='x'><field var='" + var + "'><value>" + value +
           "</value></field></item></x>";
}

// A dissolved group leaves the cache before its event, and the application's
// copy of the list follows it.
TEST_F(GroupMessages, GroupInfoChangesTheFirstFieldOnlyAndDropLeavesTheCacheBeforeItsEvent) {
    // The pointer is kept so that the group's name can still be read after the drop has taken the
    // group out of the cache.
    auto group = cacheGroup("g1", {"ann"});
    cacheGroup("g2", {"ann"});
    const std::string g1 = "g1@" + kGroupDomain;
    pushAndSettle({
        notice(g1, kAliceFull, "GROUP/INFO",
               "<x xmlns='urn:other'><item><field var='group#name'><value>Renamed</value></field>"
               "<field var='group#public'><value>1</value></field></item></x>"),
        notice(g1, kAliceFull, "GROUP/INFO", form("group#public", "0")),
        notice(g1, kAliceFull, "GROUP/INFO", form("group#auth", "1")),
        // Without a value: an empty name, still reported.
        notice("g2@" + kGroupDomain, kAliceFull, "GROUP/INFO", "<x><item><field var='group#name'/></item></x>"),
        notice(kDomain, g1, "GROUP/INFO", form("group#drop", "")),
        notice("g9@" + kGroupDomain, kAliceFull, "GROUP/INFO", form("group#name", "Nobody")),
    });
    // Notifications have the groupchat type too, but they are neither shown as lines nor
    // receipted.
    EXPECT_TRUE(lines->events.empty());
    EXPECT_TRUE(receipts().empty());
    deliver();
    // Of six notifications two leave no trace, the group#auth field and the uncached g9. In the
    // first one only the name counts, its group#public of 1 being the second field. The drop comes
    // from the bare service domain, finds g1 in the to address and raises two events, the drop and
    // the list that remains.
    EXPECT_EQ(groupEvents->events,
              (std::vector<std::string>{"name:g1|Renamed", "public:g1|0", "name:g2|", "drop:g1", "list:g2,"}));
    EXPECT_EQ(group->groupname(), "Renamed");
    EXPECT_EQ(XmppToolkit::instance()->findGroup("g1"), nullptr);
    EXPECT_NE(XmppToolkit::instance()->findGroup("g2"), nullptr);
}

TEST_F(GroupMessages, GroupUserHandsOverTheRoleAndSetsTheReceivePolicyOfTheMemberAndOfTheUser) {
    // The toolkit must know the user's own jid, so that a receive setting addressed to alice can
    // be recognised as the user's and set on the group as well.
    auto own = BaseNode::initLeaf();
    own->setJid(memberJid("alice"));
    XmppToolkit::instance()->setOwnUserNode(own);
    auto group = cacheGroup("g1", {"ann", "bob", "alice"});
    auto members = group->memberlist();
    // Ann starts as the owner, so that handing the role to bob has a visible effect on both of
    // them.
    members[memberJid("ann")]->setRole(std::string("owner"));
    const std::string ann = memberAddress("g1", "Ann", "ann");
    const std::string bob = memberAddress("g1", "Bob", "bob");
    const std::string alice = memberAddress("g1", "Me", "alice");
    pushAndSettle({
        notice(ann, bob, "GROUP/USER", form("groupuser#role", "owner")),
        // With a seq_id, or from the service itself: ignored.
        notice(bob, ann, "GROUP/USER", form("groupuser#role", "owner"), "seq_id='x1'"),
        notice(kDomain, ann, "GROUP/USER", form("groupuser#role", "owner")),
        // Two forms, another namespace between them.
        notice(bob, alice, "GROUP/USER",
               form("groupuser#recvset", "2") + form("groupuser#role", "admin", "urn:other") +
                   form("groupuser#role", "admin")),
        notice(bob, ann, "GROUP/USER", form("groupuser#recvset", "1")),
        // Members not cached: the role event still goes, the receive setting not.
        notice(memberAddress("g1", "Zed", "zed"), memberAddress("g1", "Yan", "yan"), "GROUP/USER",
               form("groupuser#role", "owner") + form("groupuser#recvset", "1")),
    });
    deliver();
    const std::string head = "g1|Team g1|";
    // A recv event names the sender of the notification, bob both times, while the setting itself
    // lands on the member addressed. The admin role appears once, since the form in the other
    // namespace is skipped.
    EXPECT_EQ(groupEvents->events, (std::vector<std::string>{
                                       "role:" + head + memberJid("ann") + "|Ann|" + memberJid("bob") + "|Bob|owner",
                                       "recv:" + head + memberJid("bob") + "|2",
                                       "role:" + head + memberJid("bob") + "|Bob|" + memberJid("alice") + "|Me|admin",
                                       "recv:" + head + memberJid("bob") + "|1",
                                       "role:" + head + memberJid("zed") + "|Zed|" + memberJid("yan") + "|Yan|owner",
                                   }));
    members = group->memberlist();
    // Ann gave the ownership to bob and fell back to member. Either ignored notification would
    // have made her owner again, as both address her with that role.
    EXPECT_EQ(members[memberJid("ann")]->role(), "member");
    EXPECT_EQ(members[memberJid("bob")]->role(), "owner");
    EXPECT_EQ(members[memberJid("alice")]->role(), "admin");
    EXPECT_EQ(members[memberJid("alice")]->recvPolicy(), "2");
    EXPECT_EQ(members[memberJid("ann")]->recvPolicy(), "1");
    // The group takes the value set for alice, the user. The later "1" for ann changes her own
    // entry and leaves this one alone.
    EXPECT_EQ(group->recvPolicy(), "2");

    // Handing the ownership to oneself ends as a member.
    groupEvents->events.clear();
    // Giver and receiver are the same member here, and stepping down is what remains: bob goes
    // from owner to member.
    pushAndSettle({notice(bob, bob, "GROUP/USER", form("groupuser#role", "owner"))});
    EXPECT_EQ(group->memberlist()[memberJid("bob")]->role(), "member");
}

TEST_F(GroupMessages, GroupJoinAddsOrReplacesAMemberOnlyInALoadedGroupAndReportsALeaverBeforeRemovingIt) {
    auto group = cacheGroup("g1", {"ann", "bob"});
    auto unloaded = cacheGroup("g2", {});
    // Bob is made owner first, so that his role reading "member" afterwards shows that the join
    // did not carry the old one over.
    group->memberlist()[memberJid("bob")]->setRole(std::string("owner"));
    // Holding the old object keeps it alive, so a new one cannot get the same address and the
    // pointer comparison at the end proves a replacement.
    const auto bobBefore = group->memberlist()[memberJid("bob")];
    const std::string g1 = "g1@" + kGroupDomain;
    auto join = [](const std::string& jid, const std::string& subscription, const std::string& nick) {
        return "<x xmlns='urn:any'><item jid='" + jid + "' subscription='" + subscription +
               "'><field var='nick'>"
               "<value>" +
               nick + "</value></field></item></x>";
    };
    pushAndSettle({
        notice(g1, kAliceFull, "GROUP/JOIN", join(memberJid("carol"), "subscribed", "Carol")),
        notice(g1, kAliceFull, "GROUP/JOIN", join(memberJid("bob"), "subscribed", "Bobby")),
        notice("g2@" + kGroupDomain, kAliceFull, "GROUP/JOIN", join(memberJid("dan"), "subscribed", "Dan")),
        notice(g1, kAliceFull, "GROUP/JOIN", join(memberJid("ann"), "unsubscribed", "")),
        notice(g1, kAliceFull, "GROUP/JOIN", join(memberJid("nobody"), "unsubscribed", "")),
        notice(g1, kAliceFull, "GROUP/JOIN", join(memberJid("eve"), "pending", "Eve")),
    });
    deliver();
    // Three of the six notifications raise an event. Dan joins a group whose members were never
    // loaded, "nobody" is not a member and so cannot leave, and "pending" is neither of the two
    // states acted on.
    EXPECT_EQ(groupEvents->events, (std::vector<std::string>{"new:g1|" + memberJid("carol") + "|Carol|member",
                                                             "new:g1|" + memberJid("bob") + "|Bobby|member",
                                                             "exit:g1|" + memberJid("ann")}));
    const auto members = group->memberlist();
    // Ann and bob were there, carol came, bob was replaced under the same key and ann left, which
    // makes two.
    EXPECT_EQ(members.size(), 2u);
    EXPECT_EQ(members.count(memberJid("ann")), 0u);
    // Asserted first, because at() throws for a missing key and would end the test without a clear
    // message.
    ASSERT_EQ(members.count(memberJid("bob")), 1u);
    EXPECT_NE(members.at(memberJid("bob")), bobBefore);
    EXPECT_EQ(members.at(memberJid("bob"))->role(), "member");
    // Adding dan would have made g2 look loaded with a single member, so the list has to stay
    // empty.
    EXPECT_TRUE(unloaded->memberlist().empty());
}

}  // namespace
