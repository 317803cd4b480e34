// Our rooms on ejabberd and Prosody: two or three of our clients (and a
// third-party occupant) join, talk, moderate, configure and destroy rooms.
// Each test uses rooms of its own, named after the test and the server.

#include "tests/xmpp/realserver/roomusers.h"

#include <gtest/gtest.h>

#include "xmpp/stream/mucinvitationhandler.h"
#include "xmpp/xml/tag.h"

#include <cctype>
#include <iostream>
#include <string>

using kxtest::RealServer;
using namespace realint;
using namespace xmpp;

namespace {

// Every TEST_P on this fixture runs once per server kind. The fixture has no state beyond the
// server pointer; users and their rooms are locals of the test bodies.
class RoomsOnServers : public ::testing::TestWithParam<RealServer::Kind> {
protected:
    void SetUp() override {
        // The tests dereference server without checks of their own, so the pointer has to be set
        // and checked here, before a body runs.
        server = mucServer(GetParam());
        ASSERT_SERVER(server);
    }
    // Selects the expectation where the two services answer differently. False stands for Prosody,
    // which holds only while the suite is instantiated with these two kinds.
    bool ejabberd() const { return GetParam() == RealServer::Kind::Ejabberd; }
    // A room name of this test on this server.
    std::string roomName(const std::string& part) const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // For a parameterised test, name() already holds the suffix from mucKindName after a
        // slash, so the same test gets different rooms on the two servers. RoomInformationAndItems
        // with part "i" becomes "roominformationanditems-", the kind in lower case, then "-i".
        std::string name = std::string(info->name()) + "-" + part;
        // A slash would start the resource in a JID, so it can't stay in the room name. Lower case
        // matters because servers fold the local part of an address, while the tests compare
        // addresses as plain text. The cast to unsigned char is needed since std::tolower is
        // undefined for negative char values.
        for (char& c : name) c = (c == '/' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return name;
    }
    std::string roomAddress(const std::string& name) const { return name + "@" + server->mucDomain(); }

    // Borrowed from mucServer; the fixture never deletes it.
    RealServer* server = nullptr;
};

// GoogleTest appends this text to the test name, so it must be unique per kind and consist of
// letters, digits or underscores. It also ends up in the room names through roomName.
std::string mucKindName(const ::testing::TestParamInfo<RealServer::Kind>& info) {
    return RealServer::kindName(info.param);
}

// Makes a room with the user as owner, confirmed on the handler's word, and
// waits until the service has taken the confirmation, so that others can
// join at once. The room keeps its configuration handler for the results.
void mucOpenRoom(RoomUser& owner, const std::string& name, const std::string& nick) {
    owner.makeRoom(name, nick);
    owner.run([&](MUCRoom& r) {
        // Set before the join, because the service's answer to the join is what makes the handler
        // decide about the new room.
        owner.handler.confirmNew = true;
        r.joinRoom();
    });
    // The ASSERT macros here return from this helper only; the calling test goes on after a
    // failure and reports follow-up errors.
    ASSERT_EQ(owner.take("newroom"), "newroom") << owner.lines();
    // The space at the end of the prefix closes the address, so that a nick such as "bob" doesn't
    // match the presence of "bobby".
    ASSERT_FALSE(owner.take("presence " + owner.nickJid(name, nick).full() + " ").empty()) << owner.lines();
    // A result line holds success (1 or 0) and then the number of the operation. Confirming a room
    // is operation 1, so "result 1 1" means that the confirmation was accepted.
    ASSERT_EQ(owner.take("result "), "result 1 1") << owner.lines();
}

// Joins a plain room and waits for the own presence.
void mucEnterRoom(RoomUser& user, const std::string& name, const std::string& nick, const std::string& password = "") {
    user.makeRoom(name, nick);
    user.run([&](MUCRoom& r) {
        // The password travels with the join request, so it has to be set first. The empty default
        // serves rooms without one.
        r.setPassword(password);
        r.joinRoom();
    });
    ASSERT_FALSE(user.take("presence " + user.nickJid(name, nick).full() + " ").empty()) << user.lines();
}

// True when every bit of flags is set in the line's number; further bits are allowed. With "
// flags=5 ", asking for 1|4 gives 5 & 5 == 5 and passes, asking for 2 gives 0 and fails. A line
// without the field, such as the empty string of a take that found nothing, gives false, so
// callers needn't test for it separately.
bool mucHasFlags(const std::string& line, int32_t flags) {
    const auto at = line.find(" flags=");
    // 7 is the length of " flags=", and std::stoi stops at the first character after the digits.
    return at != std::string::npos && (std::stoi(line.substr(at + 7)) & flags) == flags;
}

TEST_P(RoomsOnServers, NewRoomIsCreatedLockedConfirmedAndOpened) {
    const std::string name = roomName("a");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    ASSERT_TRUE(alice.login());
    ASSERT_TRUE(bob.login());

    // A join with a password and a history limit makes a new room that is
    // protected by that password.
    alice.makeRoom(name, "alice");
    alice.run([](MUCRoom& r) {
        r.setPassword("pw");
        r.setHistoryLimit(5, HistoryMaxStanzas);
        r.joinRoom();
    });
    EXPECT_EQ(alice.take("newroom"), "newroom") << alice.lines();
    const std::string own = alice.take("presence " + room + "/alice ");
    // The spaces on both sides make these exact matches: " aff=3 " can't be satisfied by a
    // two-digit value starting with 3.
    EXPECT_NE(own.find(" aff=3 role=3 "), std::string::npos) << own;
    EXPECT_TRUE(mucHasFlags(own, ParticipantSelf)) << own;
    // Between the join and the confirmation the room object is both joined and creating: the owner
    // is already an occupant while the room still waits for its configuration.
    alice.run([](MUCRoom& r) {
        EXPECT_EQ(r.ownRole(), RoleModerator);
        EXPECT_EQ(r.ownAffiliation(), AffiliationOwner);
        EXPECT_TRUE(r.creating());
        EXPECT_TRUE(r.joined());
    });
    alice.run([](MUCRoom& r) { r.confirmInstantRoom(); });
    EXPECT_EQ(alice.take("result "), "result 1 1") << alice.lines();

    bob.makeRoom(name, "bob");
    bob.run([](MUCRoom& r) { r.joinRoom(); });
    EXPECT_EQ(bob.take("error "), "error 11") << "not-authorized without the password" << bob.lines();
    // A refused join leaves the room object usable. Adding the password and joining again on the
    // same object is enough; no new makeRoom is needed.
    bob.run([](MUCRoom& r) {
        EXPECT_FALSE(r.joined());
        r.setPassword("pw");
        r.joinRoom();
    });
    EXPECT_TRUE(mucHasFlags(bob.take("presence " + room + "/bob "), ParticipantSelf)) << bob.lines();

    // A room without password: locked for others until its owner confirms
    // it (Prosody with locking on answers item-not-found).
    const std::string second = roomName("b");
    alice.makeRoom(second, "alice");
    alice.run([](MUCRoom& r) { r.joinRoom(); });
    EXPECT_EQ(alice.take("newroom"), "newroom") << alice.lines();
    ASSERT_FALSE(alice.take("presence " + roomAddress(second) + "/alice ").empty());
    bob.makeRoom(second, "bob");
    bob.run([](MUCRoom& r) { r.joinRoom(); });
    // On Prosody the error is required, so the wait is long. On ejabberd no error is demanded, and
    // a short wait keeps the test from idling; whatever came is only logged.
    const std::string early = bob.take("error ", std::chrono::seconds(ejabberd() ? 1 : 10));
    std::cerr << "[" << server->name() << "] join before confirmation: " << (early.empty() ? "(no error)" : early)
              << "\n";
    if (!ejabberd()) {
        EXPECT_EQ(early, "error 7") << bob.lines();
    }
    alice.run([](MUCRoom& r) { r.confirmInstantRoom(); });
    EXPECT_EQ(alice.take("result "), "result 1 1") << alice.lines();
    // On Prosody this is the second attempt after the refusal above, now that the owner's
    // confirmation has been answered.
    bob.run([](MUCRoom& r) { r.joinRoom(); });
    EXPECT_TRUE(mucHasFlags(bob.take("presence " + roomAddress(second) + "/bob "), ParticipantSelf)) << bob.lines();

    // An instant room confirms itself: others join at once.
    const std::string third = roomName("c");
    // The handler isn't asked to confirm anything for this kind of room, so the test waits for the
    // own presence and not for a "newroom" line.
    alice.makeRoom(third, "alice", RoomUser::Kind::Instant);
    alice.run([](MUCRoom& r) { r.joinRoom(); });
    ASSERT_FALSE(alice.take("presence " + roomAddress(third) + "/alice ").empty()) << alice.lines();
    // Without this wait bob's join could reach the service before the confirmation. The two
    // clients use separate streams, and nothing orders their stanzas against each other.
    alice.run([](MUCRoom& r) { r.queryRoomInfo(); });  // a round trip after the confirmation
    ASSERT_FALSE(alice.take("info ").empty());
    bob.makeRoom(third, "bob");
    bob.run([](MUCRoom& r) { r.joinRoom(); });
    EXPECT_TRUE(mucHasFlags(bob.take("presence " + roomAddress(third) + "/bob "), ParticipantSelf)) << bob.lines();

    // Presences without a muc#user part (ejabberd's bare-room presence with
    // capabilities) report nothing: every presence line names an occupant.
    const std::string all = alice.lines() + bob.lines();
    // An occupant's address continues with a slash and the nick, so a space directly after the
    // room's address would mean a presence line without an occupant.
    EXPECT_EQ(all.find("presence " + room + " "), std::string::npos) << all;
}

// A plain TEST outside the fixture, because it needs a Prosody with options of its own. It runs
// once, so a fixed room name is enough.
TEST(RoomsOnProsody, WithoutRoomLockingANewRoomIsOpenAtOnce) {
    RealServer::Options options;
    options.mucService = true;
    options.mucRoomLocking = false;
    options.legacyAuth = true;
    RealServer* server = RealServer::shared(RealServer::Kind::Prosody, options);
    ASSERT_SERVER(server);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    ASSERT_TRUE(alice.login() && bob.login());
    alice.makeRoom("unlocked", "alice");
    alice.run([](MUCRoom& r) { r.joinRoom(); });
    ASSERT_EQ(alice.take("newroom"), "newroom") << alice.lines();
    bob.makeRoom("unlocked", "bob");
    bob.run([](MUCRoom& r) { r.joinRoom(); });
    // Alice has confirmed nothing at this point; bob's own presence shows that the service let him
    // in regardless.
    EXPECT_TRUE(mucHasFlags(bob.take("presence unlocked@" + server->mucDomain() + "/bob "), ParticipantSelf))
        << bob.lines();
    // creating() follows what the client has done, not what the server permits: the room is open
    // to others, yet the object still counts as being created.
    alice.run([](MUCRoom& r) { EXPECT_TRUE(r.creating()) << "never confirmed"; });
}

TEST_P(RoomsOnServers, SubjectMessagesPrivateMessagesAndNicks) {
    const std::string name = roomName("t");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    RoomUser carol(*server, "carol", "muc");
    RoomUser dave(*server, "dave", "muc");
    ASSERT_TRUE(alice.login() && bob.login() && carol.login() && dave.login());
    mucOpenRoom(alice, name, "alice");
    mucEnterRoom(bob, name, "bob");

    alice.run([](MUCRoom& r) { r.setSubjectThroughSession("the topic"); });
    // Read from bob's log and not from alice's, so it proves that the subject went through the
    // room to another occupant.
    EXPECT_EQ(bob.take("subject "), "subject alice:the topic") << bob.lines();
    alice.run([](MUCRoom& r) { r.sendThroughSession("hello room", "desk", "7"); });
    // The whole line is compared, so a live message must come with no delay stamp, no history mark
    // and no private mark.
    EXPECT_EQ(bob.take("message alice:"), "message alice:hello room datetime= history=0 stamp= private=0")
        << bob.lines();

    // A later occupant gets the line as history, marked by both servers
    // with a urn:xmpp:delay element only.
    carol.makeRoom(name, "carol");
    carol.run([](MUCRoom& r) {
        // The limit is part of the join request, so it has to be set before joinRoom to affect the
        // history that is sent.
        r.setHistoryLimit(5, HistoryMaxStanzas);
        r.joinRoom();
    });
    const std::string history = carol.take("message alice:");
    // The time stamp differs on each run, so only the start of the line is compared; rfind with
    // position 0 is a prefix test. The next check makes sure that something follows "stamp=".
    EXPECT_EQ(history.rfind("message alice:hello room datetime= history=1 stamp=", 0), 0u) << carol.lines();
    EXPECT_EQ(history.find("stamp= "), std::string::npos) << "a stamp is given: " << history;

    // A private message through the room.
    bob.live().onReader([&] {
        // Type "chat" sent to an occupant's full address makes the message private. A room message
        // would be of type "groupchat" and go to the bare room address. The stanza is built by
        // hand and sent through the client, so the room object isn't involved in sending it.
        auto* message = new Tag("message", "to", room + "/alice");
        message->setAttribute("type", "chat");
        new Tag(message, "body", "psst");
        bob.client().send(message);
    });
    EXPECT_EQ(alice.take("message bob:"), "message bob:psst datetime= history=0 stamp= private=1") << alice.lines();

    // Own nick change: 303 with the own status, nick updated.
    bob.run([](MUCRoom& r) { r.changeNick("bobby"); });
    // A rename is announced from the old address, so the line to wait for still names "/bob" and
    // carries the new nick as a field.
    const std::string changed = bob.take("presence " + room + "/bob ");
    EXPECT_TRUE(mucHasFlags(changed, ParticipantSelf | ParticipantNickChanged)) << changed;
    EXPECT_NE(changed.find(" newnick=bobby "), std::string::npos) << changed;
    bob.run([](MUCRoom& r) { EXPECT_EQ(r.nick(), "bobby"); });

    // A taken nick: a nick change is refused and the room stays joined ...
    bob.run([](MUCRoom& r) { r.changeNick("alice"); });
    // The nick conflict gives error 2 here and in dave's join below. What tells the cases apart is
    // the state afterwards: bob keeps his place and his nick, dave never gets in.
    EXPECT_EQ(bob.take("error "), "error 2") << bob.lines();
    bob.run([](MUCRoom& r) {
        EXPECT_TRUE(r.joined());
        EXPECT_EQ(r.nick(), "bobby");
    });
    // ... a join under it leaves the room not joined.
    dave.makeRoom(name, "alice");
    dave.run([](MUCRoom& r) { r.joinRoom(); });
    EXPECT_EQ(dave.take("error "), "error 2") << dave.lines();
    dave.run([](MUCRoom& r) { EXPECT_FALSE(r.joined()); });
}

TEST_P(RoomsOnServers, ModeratorsChangeVoiceKickAndBan) {
    const std::string name = roomName("m");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    RoomUser carol(*server, "carol", "muc");
    ASSERT_TRUE(alice.login() && bob.login() && carol.login());
    mucOpenRoom(alice, name, "alice");
    mucEnterRoom(bob, name, "bob");
    mucEnterRoom(carol, name, "carol");

    // The operation numbers in the result lines of this test are 7 for a kick, 8 for revoking
    // voice, 9 for granting it and 12 for a ban.
    alice.run([](MUCRoom& r) { r.revokeVoice("bob", "quiet"); });
    EXPECT_EQ(alice.take("result "), "result 1 8") << alice.lines();
    // mucEnterRoom has already taken bob's join presence, so this one is the role change: role 1
    // without voice, and role 2 again after the grant.
    EXPECT_NE(bob.take("presence " + room + "/bob ").find(" role=1 "), std::string::npos) << bob.lines();
    alice.run([](MUCRoom& r) { r.grantVoice("bob", ""); });
    EXPECT_EQ(alice.take("result "), "result 1 9") << alice.lines();
    EXPECT_NE(bob.take("presence " + room + "/bob ").find(" role=2 "), std::string::npos) << bob.lines();

    // A participant may not kick; nobody can kick an unknown nick.
    bob.run([](MUCRoom& r) { r.kickOccupant("carol", ""); });
    EXPECT_EQ(bob.take("result "), "result 0 7") << bob.lines();
    alice.run([](MUCRoom& r) { r.kickOccupant("nobody-here", ""); });
    EXPECT_EQ(alice.take("result "), "result 0 7") << alice.lines();

    alice.run([](MUCRoom& r) { r.kickOccupant("carol", "bye"); });
    EXPECT_EQ(alice.take("result "), "result 1 7") << alice.lines();
    // The removed occupant gets the notice about herself, so it carries both the self flag and the
    // flag for the cause, along with the moderator's reason.
    const std::string kicked = carol.take("presence " + room + "/carol ");
    EXPECT_TRUE(mucHasFlags(kicked, ParticipantSelf | ParticipantKicked)) << kicked;
    EXPECT_NE(kicked.find(" reason=bye "), std::string::npos) << kicked;
    std::cerr << "[" << server->name() << "] kicked: " << kicked << "\n";

    // Kept for the end, since a ban removes bob and also bars him from joining this room again.
    alice.run([](MUCRoom& r) { r.banOccupant("bob", "out"); });
    EXPECT_EQ(alice.take("result "), "result 1 12") << alice.lines();
    const std::string banned = bob.take("presence " + room + "/bob ");
    EXPECT_TRUE(mucHasFlags(banned, ParticipantSelf | ParticipantBanned)) << banned;
    EXPECT_NE(banned.find(" reason=out "), std::string::npos) << banned;
    std::cerr << "[" << server->name() << "] banned: " << banned << "\n";
}

TEST_P(RoomsOnServers, OwnerFetchesConfigurationCancelsAndDestroys) {
    const std::string name = roomName("o");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    ASSERT_TRUE(alice.login() && bob.login());

    alice.makeRoom(name, "alice");
    alice.run([](MUCRoom& r) { r.joinRoom(); });
    ASSERT_EQ(alice.take("newroom"), "newroom");
    // Asking for the form takes the place of the instant confirmation: it ends the creating state,
    // as the check below shows.
    alice.run([](MUCRoom& r) { r.fetchRoomConfig(); });
    const std::string form = alice.take("configform ");
    EXPECT_FALSE(form.empty()) << alice.lines();
    std::cerr << "[" << server->name() << "] " << form << "\n";
    alice.run([](MUCRoom& r) {
        EXPECT_FALSE(r.creating());
        // The fetched form is the way to configure; the instant form does it too.
        r.confirmInstantRoom();  // nothing: no longer creating
    });

    // Cancelling a new room.
    const std::string cancelled = roomName("c");
    // The remaining checks use rooms of their own: carol cancels one that was never confirmed,
    // then alice destroys one that is open and has a second occupant.
    RoomUser carol(*server, "carol", "muc");
    ASSERT_TRUE(carol.login());
    carol.makeRoom(cancelled, "carol");
    carol.run([](MUCRoom& r) { r.joinRoom(); });
    ASSERT_EQ(carol.take("newroom"), "newroom");
    carol.run([](MUCRoom& r) { r.cancelNewRoom(); });
    // Cancelling is reported as operation 2, whereas destroying an existing room is operation 4.
    EXPECT_EQ(carol.take("result "), "result 1 2") << carol.lines();

    // Destroying with a reason and an alternate room.
    mucOpenRoom(alice, roomName("d"), "alice");
    // Bob has to be inside, because the destruction is announced to the occupants and his log is
    // where the reason and the alternate room are read.
    mucEnterRoom(bob, roomName("d"), "bob");
    // Only the address is needed; no room of that name is created in this test. The JID is passed
    // by pointer and lives until the end of the test.
    const JID alternate = MUCRoom::jidFromAddress(roomAddress(roomName("next")));
    alice.run([&](MUCRoom& r) { r.destroyRoom("moving on", &alternate, ""); });
    EXPECT_EQ(alice.take("result "), "result 1 4") << alice.lines();
    const std::string gone = bob.take("presence " + roomAddress(roomName("d")) + "/bob ");
    EXPECT_TRUE(mucHasFlags(gone, ParticipantRoomDestroyed)) << gone;
    EXPECT_NE(gone.find(" reason=moving on "), std::string::npos) << gone;
    EXPECT_NE(gone.find(" alt=" + roomAddress(roomName("next")) + " "), std::string::npos) << gone;
    (void)room;
}

TEST_P(RoomsOnServers, OccupantListsAndTheBanListSavedByJid) {
    const std::string name = roomName("l");
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    ASSERT_TRUE(alice.login() && bob.login());
    mucOpenRoom(alice, name, "alice");
    mucEnterRoom(bob, name, "bob");

    for (RoomOperation fetch :
         {FetchVoiceList, FetchBanList, FetchMemberList, FetchModeratorList, FetchOwnerList, FetchAdminList}) {
        // Each list is accepted in one of two forms: a "list" line with the operation's number, or
        // a failed result with the same number. Only silence fails the general check. The owner
        // and moderator lists must really arrive, since their searches fail on an empty line.
        alice.run([&](MUCRoom& r) { r.fetchOccupantList(fetch); });
        const std::string line = alice.take("list " + std::to_string(fetch));
        const std::string failed =
            line.empty() ? alice.take("result 0 " + std::to_string(fetch), std::chrono::seconds(1)) : std::string();
        std::cerr << "[" << server->name() << "] " << (line.empty() ? failed : line) << "\n";
        EXPECT_FALSE(line.empty() && failed.empty()) << alice.lines();
        if (fetch == FetchOwnerList) {
            // An entry starts with "[" and the bare JID, followed by a comma. The moderator check
            // looks for the nick between commas instead.
            EXPECT_NE(line.find("[alice@" + server->domain() + ","), std::string::npos) << line;
        }
        if (fetch == FetchModeratorList) {
            EXPECT_NE(line.find(",alice,"), std::string::npos) << line;
        }
    }

    // dave is not in the room: his ban goes by JID alone.
    RoomListItemList items;
    // The nick is empty and the role is none: the ban rests on the outcast affiliation, which
    // belongs to an account and not to an occupant.
    items.push_back(
        RoomListItem{MUCRoom::jidFromAddress("dave@" + server->domain()), "", AffiliationOutcast, RoleNone, "spam"});
    alice.run([&](MUCRoom& r) { r.saveOccupantList(items, SaveBanList); });
    EXPECT_EQ(alice.take("result "), "result 1 19") << alice.lines();
    // The result line only says that the request was accepted. Fetching the list again, operation
    // 18, shows that the service stored the entry.
    alice.run([](MUCRoom& r) { r.fetchOccupantList(FetchBanList); });
    const std::string bans = alice.take("list 18");
    EXPECT_NE(bans.find("[dave@" + server->domain() + ","), std::string::npos) << bans;
}

TEST_P(RoomsOnServers, RoomInformationAndItems) {
    const std::string name = roomName("i");
    RoomUser alice(*server, "alice", "muc");
    ASSERT_TRUE(alice.login());
    mucOpenRoom(alice, name, "alice");
    alice.run([](MUCRoom& r) { r.queryRoomInfo(); });
    const std::string info = alice.take("info ");
    std::cerr << "[" << server->name() << "] " << info << "\n";
    // Alice's room was confirmed as it stood, so these are the features each service gives a room
    // by default. The two sets differ, for example in moderated against unmoderated.
    const int32_t expected =
        ejabberd() ? (RoomPublic | RoomTemporary | RoomOpen | RoomSemiAnonymous | RoomModerated | RoomUnsecured)
                   : (RoomSemiAnonymous | RoomOpen | RoomTemporary | RoomUnmoderated | RoomHidden | RoomUnsecured);
    // Cuts the line before " name=" and compares the number exactly. Unlike mucHasFlags this also
    // fails on an extra flag.
    EXPECT_EQ(info.substr(0, info.find(" name=")), "info flags=" + std::to_string(expected)) << info;
    EXPECT_EQ(info.find("form=-"), std::string::npos) << "the extended information form" << info;
    alice.run([](MUCRoom& r) { r.queryRoomItems(); });
    const std::string items = alice.take("items");
    std::cerr << "[" << server->name() << "] " << items << "\n";
    // ejabberd lists the occupants as items of the room. For Prosody the line must be the bare
    // word, which means an answer with no entries.
    if (ejabberd())
        EXPECT_NE(items.find("=" + roomAddress(name) + "/alice"), std::string::npos) << items;
    else
        EXPECT_EQ(items, "items");
}

// Writes invitations into the user's own event log, so that a test can wait for them with take()
// just as for room events. It keeps a reference, so the user must outlive it.
class MucInvitationRecorder : public MUCInvitationHandler {
public:
    explicit MucInvitationRecorder(RoomUser& user) : m_user(user) {}
    void handleMUCInvitation(const JID& room, const JID& from, const std::string& reason, const std::string&,
                             const std::string&, bool) override {
        // The two unnamed strings and the bool are not logged; the line holds the room, the sender
        // and, after the colon, the reason.
        m_user.handler.add("invited " + room.full() + " by " + from.full() + ":" + reason);
    }

private:
    RoomUser& m_user;
};

TEST_P(RoomsOnServers, InvitationsDeclinesAndVoiceRequests) {
    const std::string name = roomName("v");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    RoomUser bob(*server, "bob", "muc");
    ASSERT_TRUE(alice.login() && bob.login());
    MucInvitationRecorder invitations(bob);
    // Invitations arrive at the client and not at a room, so the handler is registered there. It
    // is in place before the invitation is sent, or the message could come with nobody to record
    // it.
    bob.live().onReader([&] { bob.client().setMucInvitationHandler(&invitations); });
    mucOpenRoom(alice, name, "alice");

    alice.run([&](MUCRoom& r) { r.inviteUser(MUCRoom::jidFromAddress("bob@" + server->domain()), "come in", false); });
    const std::string invited = bob.take("invited ");
    // Only the reason is compared; the complete line, with the sender's address, goes to the log.
    EXPECT_NE(invited.find(":come in"), std::string::npos) << bob.lines();
    std::cerr << "[" << server->name() << "] " << invited << "\n";

    bob.live().onReader([&] {
        // Bob has made no room object yet, so the decline is built by the static function from
        // plain addresses and sent through his client.
        bob.client().send(MUCRoom::buildDeclineMessage(MUCRoom::jidFromAddress(room),
                                                       MUCRoom::jidFromAddress("alice@" + server->domain()), "busy"));
    });
    // Both forward it from the room's own address to an available inviter.
    EXPECT_EQ(alice.take("declined "), "declined bob@" + server->domain() + "/muc:busy") << alice.lines();

    // A visitor asks for voice; the moderator gets the request form.
    mucEnterRoom(bob, name, "bob");
    // Taking the voice away turns bob into a visitor, the state from which a voice request makes
    // sense. Waiting for role 1 in his own log makes sure that his client knows of it before he
    // asks.
    alice.run([](MUCRoom& r) { r.revokeVoice("bob", ""); });
    EXPECT_EQ(alice.take("result "), "result 1 8") << alice.lines();
    ASSERT_NE(bob.take("presence " + room + "/bob ").find(" role=1 "), std::string::npos) << bob.lines();
    bob.run([](MUCRoom& r) { r.requestVoice(); });
    EXPECT_EQ(alice.take("requestform "), "requestform participant") << alice.lines();
    // invitations is declared after bob and therefore destroyed before him. Unregistering it keeps
    // the client from holding a pointer to a dead handler.
    bob.live().onReader([&] { bob.client().setMucInvitationHandler(nullptr); });
}

TEST_P(RoomsOnServers, UniqueRoomNamesFromTheService) {
    RoomUser alice(*server, "alice", "muc");
    ASSERT_TRUE(alice.login());
    // The name given here gets replaced: the room asks the service for a unique one and joins
    // under that.
    alice.makeRoom("placeholder", "alice", RoomUser::Kind::Unique);
    alice.run([](MUCRoom& r) { r.joinRoom(); });
    // The address isn't known in advance, so any presence is taken and compared afterwards with
    // the name the room reports.
    const std::string own = alice.take("presence ");
    std::string name;
    alice.run([&](MUCRoom& r) {
        // The name is used right after run(), which relies on the callback having finished by
        // then.
        name = r.name();
        EXPECT_TRUE(r.joined());
    });
    std::cerr << "[" << server->name() << "] unique name " << name << "\n";
    if (ejabberd()) {
        EXPECT_EQ(name.size(), 40u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    } else {
        EXPECT_FALSE(name.empty() || name == "placeholder") << name;
    }
    // The room must have been joined under the very name it reports, not merely have received one.
    EXPECT_NE(own.find("presence " + roomAddress(name) + "/alice "), std::string::npos) << own;
    EXPECT_TRUE(mucHasFlags(own, ParticipantSelf)) << own;
}

TEST_P(RoomsOnServers, ThirdPartyOccupantTalksAndSetsTheSubject) {
    const std::string name = roomName("p");
    const std::string room = roomAddress(name);
    RoomUser alice(*server, "alice", "muc");
    ASSERT_TRUE(alice.login());
    mucOpenRoom(alice, name, "alice");

    const std::string errors = server->folder() + "/muc_occupant_peer.err";
    kxtest::PeerProcess peer;
    kxtest::PeerProcess::Launch launch;
    // The peer gets its address, password, port, room and nick as arguments, in that order. The -B
    // switch stops Python from writing bytecode files next to the script.
    launch.argv = {"/usr/bin/python3",
                   "-B",
                   std::string(KX_PEERS_DIR) + "/muc_occupant_peer.py",
                   "carol@" + server->domain() + "/peer",
                   "carolpw",
                   std::to_string(server->c2sPort()),
                   room,
                   "carol"};
    launch.environment = {{"HOME", server->folder()}};
    // Standard output carries the peer's event lines and standard input takes its commands, one
    // per line. The errors file is read only to explain a failed check.
    launch.captureStdout = true;
    launch.feedStdin = true;
    launch.outputFile = errors;
    ASSERT_TRUE(peer.start(launch)) << peer.error();
    const auto joined = peer.readLine(std::chrono::seconds(30));
    // readLine gives no value when nothing arrives in time, and value_or turns that into a
    // readable failure text. No command is sent before this line, since the peer can't speak in
    // the room until it has joined.
    ASSERT_EQ(joined.value_or("(nothing)"), "JOINED " + room + "/carol") << readWholeFile(errors);
    EXPECT_FALSE(alice.take("presence " + room + "/carol ").empty()) << alice.lines();

    peer.writeLine("say hello from the peer");
    EXPECT_EQ(alice.take("message carol:"), "message carol:hello from the peer datetime= history=0 stamp= private=0")
        << alice.lines();
    peer.writeLine("subject peer topic");
    // ejabberd must deliver the subject, so it gets the longer wait. For Prosody two seconds are
    // enough, as the test goes on with or without it.
    const std::string subject = alice.take("subject ", std::chrono::seconds(ejabberd() ? 10 : 2));
    std::cerr << "[" << server->name() << "] peer subject: " << (subject.empty() ? "(refused)" : subject) << "\n";
    if (ejabberd()) {  // Prosody lets only moderators set it
        EXPECT_EQ(subject, "subject carol:peer topic") << alice.lines();
    }
    alice.run([](MUCRoom& r) { r.sendThroughSession("hi carol", "", "1"); });
    // Other lines may come first (Prosody's refusal of the subject).
    std::string line;
    // Reads at most five lines with up to ten seconds for each. A timeout gives an empty string
    // and uses up one round, so a silent peer ends the loop after about 50 seconds and fails the
    // comparison below.
    for (int i = 0; i < 5 && line.rfind("MESSAGE ", 0) != 0; ++i)
        line = peer.readLine(std::chrono::seconds(10)).value_or("");
    EXPECT_EQ(line, "MESSAGE alice hi carol") << readWholeFile(errors);
    peer.writeLine("quit");
    // No value means that the peer was still running after the wait; this is checked before the
    // status is dereferenced. Exit code 0 then shows an orderly end.
    const auto status = peer.wait(std::chrono::seconds(15));
    ASSERT_TRUE(status) << "the peer did not end on 'quit'";
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0) << readWholeFile(errors);
}

// Runs each TEST_P above once for each of the two kinds. A further kind added here would take the
// Prosody branch wherever a test asks ejabberd().
INSTANTIATE_TEST_SUITE_P(Servers, RoomsOnServers,
                         ::testing::Values(RealServer::Kind::Ejabberd, RealServer::Kind::Prosody), mucKindName);

}  // namespace
