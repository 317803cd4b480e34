/*
 * Drives a multi-user chat room against a stream test fixture: literal XML goes in through
 * receive(), and the tests compare both the XML the client writes, read with sent(), and the text
 * lines a recording handler collects. Request ids count up per client as alice1, alice2 and so on,
 * so the order of calls inside a test is part of its expected strings. Comparisons of XML are
 * mostly exact, down to attribute order. A room that is still joined sends its leaving presence
 * when destroyed, so tests that use several rooms clear the sent log between them.
 */
#include "tests/xmpp/clientbasefixture.h"
#include "tests/xmpp/muc/mucroomrecorder.h"

#include "xmpp/forms/dataformfield.h"
#include "xmpp/muc/instantmucroom.h"
#include "xmpp/muc/uniquemucroom.h"
#include "xmpp/stream/disco.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

const std::string kMucRoomAddress = "room@conference.example.org";
// The resource part of the address is the nick, so a room built from this reports nick() as "me"
// and joins by sending presence to this full address.
const std::string kMucOwnNick = kMucRoomAddress + "/me";

class MUCRoomTest : public StreamTest {
protected:
    // The base fixture has to be set up first, because the next step changes the address of its
    // client.
    void SetUp() override {
        StreamTest::SetUp();
        client.jid().setResource("desk");
    }

    // One recorder takes both roles, room handler and configuration handler. Passing false leaves
    // the second pointer null while room events still arrive. The room works on the fixture's
    // client and handler by raw pointer; it is owned by the test body, so it is gone before they
    // are.
    std::unique_ptr<MUCRoom> makeRoom(bool withConfig = true) {
        return std::make_unique<MUCRoom>(&client, JID(kMucOwnNick), &handler, withConfig ? &handler : nullptr);
    }

    // Joins and returns with an empty sent log.
    std::unique_ptr<MUCRoom> joinedRoom(bool withConfig = true) {
        auto room = makeRoom(withConfig);
        room->joinRoom();
        // Drops the join presence, so that a later sent() shows just what the test itself caused.
        conn->clearSent();
        return room;
    }

    // Clears the log before feeding the stanza, so the result is only what the client wrote in
    // answer to it. Use plain receive() where output does not matter or should add to what is
    // already logged.
    std::string exchange(const std::string& xml) {
        conn->clearSent();
        receive(xml);
        return sent();
    }

    // Shared by all rooms of one test: events of successive rooms pile up in one list unless the
    // test clears it.
    RecordingRoomHandler handler;
};

// Runs one room per history setting and checks the whole join presence. HistoryNone writes no
// history element, HistorySince with an empty time writes a bare one, and the kind 9, which
// matches no known setting, is dropped even though its value is 5. The password element comes
// before the history element.
TEST_F(MUCRoomTest, JoinPresenceCarriesPasswordAndHistoryRequest) {
    struct Case {
        std::string password;
        // A plain integer rather than the enum, so that the table can also hold the out-of-range
        // kind 9; it is cast at the call.
        int32_t kind;
        int32_t value;
        std::string since;
        std::string x;
    };
    const std::vector<Case> cases = {
        {"", HistoryNone, 0, "", "<x xmlns='http://jabber.org/protocol/muc'/>"},
        {"pw", HistoryMaxStanzas, 20, "",
         "<x xmlns='http://jabber.org/protocol/muc'><password>pw</password><history maxstanzas='20'/></x>"},
        {"", HistoryMaxChars, 500, "", "<x xmlns='http://jabber.org/protocol/muc'><history maxchars='500'/></x>"},
        {"", HistorySeconds, 60, "", "<x xmlns='http://jabber.org/protocol/muc'><history seconds='60'/></x>"},
        {"", HistorySince, 0, "", "<x xmlns='http://jabber.org/protocol/muc'><history/></x>"},
        {"", HistorySince, 0, "2026-01-01T00:00:00Z",
         "<x xmlns='http://jabber.org/protocol/muc'><history since='2026-01-01T00:00:00Z'/></x>"},
        {"", 9, 5, "", "<x xmlns='http://jabber.org/protocol/muc'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // Lives on the stack so that its destructor runs at the end of each pass and writes the
        // leaving presence.
        MUCRoom room(&client, JID(kMucOwnNick), &handler, nullptr);
        room.setPassword(c.password);
        // A start time is text and has its own setter; the other kinds share the numeric one.
        if (c.kind == HistorySince)
            room.setHistorySince(c.since);
        else
            room.setHistoryLimit(c.value, static_cast<HistoryRequest>(c.kind));
        // From the second pass on, this removes the leaving presence of the previous pass's room.
        conn->clearSent();
        room.joinRoom();
        // The second call must write nothing: the comparison below allows for a single presence.
        room.joinRoom();
        EXPECT_TRUE(room.joined());
        EXPECT_EQ(sent(), "<presence to='" + kMucOwnNick + "'>" + c.x + "</presence>");
        // Removes the join while the room is still alive. What its destructor writes afterwards
        // stays in the log, and after the final pass that is the one stanza checked below the
        // loop.
        conn->clearSent();
    }
    // The last room left in its destructor.
    EXPECT_EQ(sent(), "<presence type='unavailable' to='" + kMucOwnNick +
                          "'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
}

TEST_F(MUCRoomTest, WithoutClientNothingIsSentButTheNickIsKept) {
    MUCRoom room(nullptr, JID(kMucOwnNick), &handler, &handler);
    room.joinRoom();
    room.changeNick("other");
    room.sendPresence(PresenceAway, "x");
    room.kickOccupant("bob", "");
    room.queryRoomInfo();
    EXPECT_FALSE(room.joined());
    EXPECT_EQ(room.nick(), "other");
    EXPECT_EQ(room.name(), "room");
    EXPECT_EQ(room.service(), "conference.example.org");
    EXPECT_EQ(sent(), "");
}

// Every request a room sends, on a joined room with a new-room flag set.
TEST_F(MUCRoomTest, RequestsAreWrittenExactly) {
    auto room = joinedRoom();
    // Status 110 marks the presence as the user's own and 201 says the room was just created,
    // which puts the room into the creating state that the first two cases below depend on. No
    // request goes out yet, so the first id is still free.
    receive("<presence from='" + kMucOwnNick +
            "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' role='moderator'/>"
            "<status code='110'/><status code='201'/></x></presence>");
    ASSERT_TRUE(room->creating());
    // Ends inside the open id attribute, so each case appends its own number and closes the quote.
    const std::string iqHead = "<iq type='set' to='" + kMucRoomAddress + "' id='";
    const JID alternate("other@conference.example.org/x");
    // The calls run later, in table order, on the same room. State carries over from one case to
    // the next, so inserting or moving a case shifts the ids and can change what later cases send.
    struct Case {
        std::function<void()> call;
        std::string xml;
    };
    // An empty string means the call must write nothing, and such calls use up no id: after
    // alice10 comes a change for an empty nick, and the next request is alice11. Also refused are
    // fetching with a save operation, and an empty save with a fetch operation. A role value of 9
    // is still sent, but without the role attribute. After changeNick("newme") the away presence
    // still goes to /me, as the room has not confirmed the new nick. Unavailable presence goes
    // through leaveRoom alone, and once that has run, a kick writes nothing.
    std::vector<Case> cases = {
        {[&] { room->confirmInstantRoom(); },
         iqHead + "alice1'><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
                  "type='submit'/></query></iq>"},
        {[&] { room->cancelNewRoom(); }, ""},  // no longer creating
        {[&] { room->fetchRoomConfig(); },
         "<iq type='get' to='" + kMucRoomAddress +
             "' id='alice2'><query xmlns='http://jabber.org/protocol/muc#owner'/></iq>"},
        {[&] { room->destroyRoom("bye", &alternate, "pw"); },
         iqHead + "alice3'><query xmlns='http://jabber.org/protocol/muc#owner'><destroy "
                  "jid='other@conference.example.org'><reason>bye</reason><password>pw</password></destroy>"
                  "</query></iq>"},
        {[&] { room->destroyRoom("", nullptr, ""); },
         iqHead + "alice4'><query xmlns='http://jabber.org/protocol/muc#owner'><destroy/></query></iq>"},
        {[&] { room->kickOccupant("bob", "spam"); },
         iqHead + "alice5'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob' "
                  "role='none'><reason>spam</reason></item></query></iq>"},
        {[&] { room->revokeVoice("bob", ""); },
         iqHead + "alice6'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob' "
                  "role='visitor'/></query></iq>"},
        {[&] { room->grantVoice("bob", ""); },
         iqHead + "alice7'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob' "
                  "role='participant'/></query></iq>"},
        {[&] { room->banOccupant("bob", ""); },
         iqHead + "alice8'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob' "
                  "affiliation='outcast'/></query></iq>"},
        {[&] { room->setOccupantAffiliation("bob", AffiliationAdmin, ""); },
         iqHead + "alice9'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob' "
                  "affiliation='admin'/></query></iq>"},
        {[&] { room->changeOccupant("bob", 9, "role", ""); },
         iqHead + "alice10'><query xmlns='http://jabber.org/protocol/muc#admin'><item nick='bob'/></query></iq>"},
        {[&] { room->changeOccupant("", 1, "role", ""); }, ""},
        {[&] { room->fetchOccupantList(FetchBanList); },
         "<iq type='get' to='" + kMucRoomAddress +
             "' id='alice11'><query xmlns='http://jabber.org/protocol/muc#admin'><item "
             "affiliation='outcast'/></query></iq>"},
        {[&] { room->fetchOccupantList(FetchVoiceList); },
         "<iq type='get' to='" + kMucRoomAddress +
             "' id='alice12'><query xmlns='http://jabber.org/protocol/muc#admin'><item "
             "role='participant'/></query></iq>"},
        {[&] { room->fetchOccupantList(SaveVoiceList); }, ""},
        {[&] { room->saveOccupantList({}, FetchBanList); }, ""},
        {[&] { room->sendStampedMessage("hi", JID("bob@example.org/x"), ""); },
         "<message to='" + kMucRoomAddress +
             "' type='groupchat'><body>hi</body><x xmlns='jabber:x:delay' from='bob@example.org/x'/></message>"},
        {[&] { room->sendStampedMessage("hi", JID("bob@example.org/x"), "20260101T00:00:00"); },
         "<message to='" + kMucRoomAddress +
             "' type='groupchat'><body>hi</body><x xmlns='jabber:x:delay' from='bob@example.org/x' "
             "stamp='20260101T00:00:00'/></message>"},
        {[&] { room->inviteUser(JID("carol@example.org/pc"), "", false); },
         "<message to='" + kMucRoomAddress +
             "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='carol@example.org'/></x></message>"},
        {[&] { room->inviteUser(JID("carol@example.org/pc"), "come", true); },
         "<message to='" + kMucRoomAddress +
             "'><x xmlns='http://jabber.org/protocol/muc#user'><invite to='carol@example.org'><reason>come</reason>"
             "<continue/></invite></x></message>"},
        {[&] { room->requestVoice(); },
         "<message to='" + kMucRoomAddress +
             "'><x xmlns='jabber:x:data' type='submit'><field var='FORM_TYPE'><value>"
             "http://jabber.org/protocol/muc#request</value></field><field type='text-single' var='muc#role' "
             "label='Requested role'><value>participant</value></field></x></message>"},
        {[&] { room->changeNick("newme"); }, "<presence to='" + kMucRoomAddress + "/newme'/>"},
        {[&] { room->sendPresence(PresenceAway, "brb"); },
         "<presence to='" + kMucOwnNick + "'><show>away</show><status>brb</status></presence>"},
        {[&] { room->sendPresence(PresenceUnavailable, "gone"); }, ""},
        {[&] { room->queryRoomInfo(); }, "<iq id='alice13' to='" + kMucRoomAddress +
                                             "' from='alice@example.org/desk' type='get'><query "
                                             "xmlns='http://jabber.org/protocol/disco#info'/></iq>"},
        {[&] { room->queryRoomItems(); }, "<iq id='alice14' to='" + kMucRoomAddress +
                                              "' from='alice@example.org/desk' type='get'><query "
                                              "xmlns='http://jabber.org/protocol/disco#items'/></iq>"},
        {[&] { room->setSubjectThroughSession("topic"); },
         "<message to='" + kMucRoomAddress + "' type='groupchat'><subject>topic</subject></message>"},
        {[&] { room->leaveRoom("later"); },
         "<presence type='unavailable' to='" + kMucOwnNick +
             "'><status>later</status><x xmlns='http://jabber.org/protocol/muc'/></presence>"},
        {[&] { room->kickOccupant("bob", ""); }, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The table has no names, so the position in it is what identifies a failing case.
        SCOPED_TRACE(i);
        conn->clearSent();
        cases[i].call();
        EXPECT_EQ(sent(), cases[i].xml);
    }

    std::unique_ptr<Stanza> decline(MUCRoom::buildDeclineMessage(JID(kMucOwnNick), JID("bob@example.org/x"), "busy"));
    EXPECT_EQ(decline->toXml(), "<message to='" + kMucRoomAddress +
                                    "'><x xmlns='http://jabber.org/protocol/muc#user'><decline "
                                    "to='bob@example.org'><reason>busy</reason></decline></x></message>");
    DataForm form(FormTypeSubmit, std::string());
    form.appendField(new DataFormField("a", "b"));
    // The form becomes the payload of a message without a type, addressed to the bare room like
    // the decline above.
    std::unique_ptr<Stanza> formMessage(MUCRoom::buildFormMessage(JID(kMucOwnNick), form));
    EXPECT_EQ(formMessage->toXml(), "<message to='" + kMucRoomAddress +
                                        "'><x xmlns='jabber:x:data' type='submit'><field type='text-single' "
                                        "var='a'><value>b</value></field></x></message>");
}

// The operation decides how an entry is named. Affiliation lists write the address, the nick, or
// both; role lists need a nick and never write the address. Entries that lack what the operation
// needs are skipped without stopping the rest.
TEST_F(MUCRoomTest, SavedListsNameJidsForAffiliationsAndNicksForRoles) {
    auto room = joinedRoom();
    RoomListItemList items;
    // The four entries cover address only, nick only, neither, and both. The third is left out of
    // both lists, although it has a reason.
    items.push_back(RoomListItem{MUCRoom::jidFromAddress("carol@example.org"), "", AffiliationOutcast, RoleNone, ""});
    items.push_back(RoomListItem{JID(), "dave", AffiliationNone, RoleNone, "spam"});
    items.push_back(RoomListItem{JID(), "", AffiliationNone, RoleNone, "nobody"});
    items.push_back(RoomListItem{MUCRoom::jidFromAddress("erin@example.org"), "erin", AffiliationMember, RoleNone, ""});
    // The written affiliation comes from the operation, not from the entry: erin is stored as a
    // member but goes out as an outcast.
    room->saveOccupantList(items, SaveBanList);
    EXPECT_EQ(sent(), "<iq id='alice1' type='set' to='" + kMucRoomAddress +
                          "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                          "<item jid='carol@example.org' affiliation='outcast'/>"
                          "<item nick='dave' affiliation='outcast'><reason>spam</reason></item>"
                          "<item jid='erin@example.org' nick='erin' affiliation='outcast'/></query></iq>");
    conn->clearSent();
    // The same entries give a shorter list here: carol has no nick and drops out, and erin goes
    // out by nick without the address.
    room->saveOccupantList(items, SaveVoiceList);
    EXPECT_EQ(sent(), "<iq id='alice2' type='set' to='" + kMucRoomAddress +
                          "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                          "<item nick='dave' role='participant'><reason>spam</reason></item>"
                          "<item nick='erin' role='participant'/></query></iq>");
    // Each reply finds its operation through its id. The first number logged is success, the
    // second the operation, so 19 stands for saving the ban list and 17 for saving the voice list.
    receive("<iq type='result' id='alice1' from='" + kMucRoomAddress + "'/>");
    receive("<iq type='error' id='alice2' from='" + kMucRoomAddress + "'/>");
    EXPECT_EQ(handler.events, (std::vector<std::string>{"result 1 19", "result 0 17"}));
}

// Sends six requests before any reply arrives, so that a reply matched by anything other than its
// id would be logged under the wrong operation. The trailing comments give each request's id and
// the operation number expected in the log.
TEST_F(MUCRoomTest, RepliesReachTheConfigurationHandlerByRequest) {
    auto room = joinedRoom();
    // One request per operation kind; each reply is matched once by its id.
    room->kickOccupant("bob", "");                              // alice1, 7
    room->setOccupantAffiliation("bob", AffiliationOwner, "");  // alice2, 15
    room->fetchOccupantList(FetchBanList);                      // alice3, 18
    room->fetchRoomConfig();                                    // alice4, 3
    room->destroyRoom("", nullptr, "");                         // alice5, 4
    room->fetchOccupantList(FetchMemberList);                   // alice6, 20
    // Starts with the quote that closes the id attribute, so it follows directly on an unfinished
    // id such as "alice1".
    const std::string from = "' from='" + kMucRoomAddress + "'";
    receive("<iq type='result' id='alice1" + from + "/>");
    // The detailed error condition does not show in the log: the line is just "result 0 15",
    // failure plus operation.
    receive("<iq type='error' id='alice2" + from +
            "><error type='cancel'><not-allowed "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The second item leaves out nick and role. It must still be listed, with an empty nick and
    // role 0, the same number that the explicit role 'none' gives for the first one.
    receive("<iq type='result' id='alice3" + from +
            "><query xmlns='http://jabber.org/protocol/muc#admin'><item affiliation='outcast' "
            "jid='carol@example.org' nick='c' role='none'/><item affiliation='outcast' "
            "jid='dave@example.org'/></query></iq>");
    // The handler gets the form itself rather than a success flag; the 2 in "configform 2" matches
    // the two fields here.
    receive("<iq type='result' id='alice4" + from +
            "><query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'>"
            "<field var='a' type='text-single'/><field var='b' type='boolean'/></x></query></iq>");
    receive("<iq type='error' id='alice5" + from + "/>");
    receive("<iq type='result' id='alice6" + from + "/>");  // no query: nothing
    receive("<iq type='result' id='alice1" + from + "/>");  // matched already
    // Five events for eight replies looks short but is not a miscount: the sixth and seventh
    // stanzas received add nothing.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"result 1 7", "result 0 15",
                                                        "list 18 [carol@example.org,c,1,0] [dave@example.org,,1,0]",
                                                        "configform 2", "result 0 4"}));

    // Without a configuration handler replies reach no one.
    handler.events.clear();
    // The first room is still alive on the same client, so ids go on from alice7 instead of
    // starting again.
    auto plain = joinedRoom(false);
    plain->kickOccupant("bob", "");
    receive("<iq type='result' id='alice7" + from + "/>");
    EXPECT_TRUE(handler.events.empty());
}

// Feeds one presence per kind of change and checks how status codes, item, actor and destroy
// elements end up in the participant record. The flags are bits that add up: 110 gives 1, 303
// gives 2, 307 gives 4, 301 together with 321 gives 24, and a destroy element gives 32.
TEST_F(MUCRoomTest, RoomPresencesBecomeParticipantRecords) {
    auto room = joinedRoom();
    const std::string x = "<x xmlns='http://jabber.org/protocol/muc#user'>";
    receive("<presence from='" + kMucOwnNick + "'>" + x +
            "<item affiliation='owner' role='moderator' jid='alice@example.org/desk'/><status code='110'/>"
            "<status code='100'/></x></presence>");
    EXPECT_EQ(room->ownRole(), RoleModerator);
    EXPECT_EQ(room->ownAffiliation(), AffiliationOwner);
    // Code 100 describes the room, so it lands in the room's flags; the participant record for the
    // same presence shows only flags=1.
    EXPECT_EQ(room->flags(), RoomNonAnonymous);
    // The item's nick is passed on as newnick even though no 303 announces a nick change. The
    // reason and the acting user are read from inside the item.
    receive("<presence from='" + kMucRoomAddress + "/bob'><show>away</show><status>out</status>" + x +
            "<item affiliation='none' role='none' nick='x'><actor jid='alice@example.org'/><reason>r</reason>"
            "</item><status code='307'/></x></presence>");
    receive("<presence from='" + kMucRoomAddress + "/carol'>" + x +
            "<item affiliation='none' role='participant' nick='caz'/><status code='303'/></x></presence>");
    receive("<presence from='" + kMucRoomAddress + "/dave'>" + x +
            "<item affiliation='outcast' role='none'/><status code='301'/><status code='321'/></x></presence>");
    // There is no item here, so affiliation and role fall back to 0, while the reason and the
    // alternate room come from the destroy element.
    receive("<presence from='" + kMucRoomAddress + "/erin'>" + x +
            "<destroy jid='new@conference.example.org'><reason>moved</reason></destroy></x></presence>");
    // Another room, the service itself, and a presence without muc#user.
    receive("<presence from='other@conference.example.org/bob'>" + x + "<status code='110'/></x></presence>");
    receive("<presence from='conference.example.org'>" + x + "<status code='110'/></x></presence>");
    receive("<presence from='" + kMucRoomAddress + "/fred'/>");
    // Must be an ASSERT: the checks below index into the list, which would be read past its end if
    // an event were missing. Five also shows that the last three presences were ignored.
    ASSERT_EQ(handler.events.size(), 5u);
    EXPECT_EQ(handler.events[0],
              "presence " + kMucOwnNick +
                  " aff=3 role=3 jid=alice@example.org/desk flags=1 reason= actor=- newnick= status= alt=- show=1");
    EXPECT_EQ(handler.events[1], "presence " + kMucRoomAddress +
                                     "/bob aff=0 role=0 jid=- flags=4 reason=r actor=alice@example.org newnick=x "
                                     "status=out alt=- show=3");
    EXPECT_EQ(handler.events[2], "presence " + kMucRoomAddress +
                                     "/carol aff=0 role=2 jid=- flags=2 reason= actor=- newnick=caz status= "
                                     "alt=- show=1");
    EXPECT_EQ(handler.events[3], "presence " + kMucRoomAddress +
                                     "/dave aff=1 role=0 jid=- flags=24 reason= actor=- newnick= status= alt=- "
                                     "show=1");
    EXPECT_EQ(handler.events[4], "presence " + kMucRoomAddress +
                                     "/erin aff=0 role=0 jid=- flags=32 reason=moved actor=- newnick= status= "
                                     "alt=new@conference.example.org show=1");
    // Neither carol's nick change nor the foreign presences with code 110 may touch the user's own
    // nick.
    EXPECT_EQ(room->nick(), "me");
}

TEST_F(MUCRoomTest, OwnNickChangeAndServiceAssignedNick) {
    auto room = joinedRoom();
    // Only sends the request and remembers the wanted nick; nick() moves when the room reports the
    // change.
    room->changeNick("newme");
    EXPECT_EQ(room->nick(), "me");  // until the room confirms
    const std::string x = "<x xmlns='http://jabber.org/protocol/muc#user'>";
    // The room announces the change as an unavailable presence from the old nick, with the new one
    // in the item. It must be taken as a rename, not as the user leaving.
    receive("<presence from='" + kMucOwnNick + "' type='unavailable'>" + x +
            "<item affiliation='none' role='participant' nick='newme'/><status code='110'/><status code='303'/>"
            "</x></presence>");
    EXPECT_EQ(handler.lastFlags, ParticipantSelf | ParticipantNickChanged);
    EXPECT_EQ(room->nick(), "newme");
    // Without 110 but with the pending nick from the own old nick, it counts as own too.
    room->changeNick("third");
    receive("<presence from='" + kMucRoomAddress + "/newme' type='unavailable'>" + x +
            "<item affiliation='none' role='participant' nick='third'/><status code='303'/></x></presence>");
    EXPECT_EQ(handler.lastFlags, ParticipantSelf | ParticipantNickChanged);
    EXPECT_EQ(room->nick(), "third");
    // No change was requested this time. Code 210 with 110 says that the service picked the nick,
    // and it is read from the sender's resource, "svc".
    receive("<presence from='" + kMucRoomAddress + "/svc'>" + x +
            "<status code='110'/><status code='210'/></x></presence>");
    EXPECT_EQ(room->nick(), "svc");
}

// The same conflict error means two different things. With no nick change pending it refuses the
// join and ends the membership; while a new nick is pending it refuses just that nick, and the
// room stays joined under the old one.
TEST_F(MUCRoomTest, RefusedJoinLeavesTheRoomRefusedNickChangeKeepsIt) {
    const std::string conflict = "<error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    auto room = joinedRoom();
    // joined() is already true once the join has been sent, without waiting for the service, so
    // this error has to take it back.
    receive("<presence from='" + kMucOwnNick + "' type='error'>" + conflict + "</presence>");
    EXPECT_FALSE(room->joined());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"error 2"}));
    // No session and no presence registration remain.
    receive("<message from='" + kMucRoomAddress + "/bob' type='groupchat'><body>hi</body></message>");
    receive("<presence from='" + kMucRoomAddress + "/bob' type='error'>" + conflict + "</presence>");
    // Still the one error from the refused join: neither the message nor the error presence
    // reached the handler.
    EXPECT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(exchange(""), "");

    // The same object can join again after a refusal, which sets up its message and presence
    // handling anew.
    room->joinRoom();
    room->changeNick("taken");
    receive("<presence from='" + kMucRoomAddress + "/taken' type='error'>" + conflict + "</presence>");
    EXPECT_TRUE(room->joined());
    EXPECT_EQ(room->nick(), "me");
    receive("<message from='" + kMucRoomAddress + "/bob' type='groupchat'><body>hi</body></message>");
    // Looks at the newest event alone, so it does not depend on what the refused nick change
    // logged. Its arrival shows that the session works after rejoining.
    EXPECT_EQ(handler.events.back(), "message bob:hi datetime= history=0 stamp= private=0");
}

// Three ways to treat a newly created room: the handler declines and the room stays in the
// creating state until cancelled, the handler agrees and the default configuration is submitted at
// once, or an instant room submits it without asking.
TEST_F(MUCRoomTest, NewRoomIsConfirmedByInstantRoomsOrOnTheHandlersWord) {
    const std::string created = "<presence from='" + kMucOwnNick +
                                "'><x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='owner' "
                                "role='moderator'/><status code='110'/><status code='201'/></x></presence>";
    const std::string confirm = "<iq type='set' to='" + kMucRoomAddress +
                                "' id='alice1'><query xmlns='http://jabber.org/protocol/muc#owner'><x "
                                "xmlns='jabber:x:data' type='submit'/></query></iq>";
    {
        auto room = joinedRoom();
        EXPECT_EQ(exchange(created), "");
        // The question about the new room comes before the presence that announced it is reported.
        EXPECT_EQ(handler.events.front(), "newroom");
        EXPECT_TRUE(room->creating());
        // Sends a request of its own, which takes the id alice1; that is why the next room's
        // confirmation carries alice2.
        room->cancelNewRoom();
        EXPECT_FALSE(room->creating());
    }
    handler.events.clear();
    handler.confirmNew = true;
    {
        auto room = joinedRoom();
        // Rebuilds the expected stanza with the other id: it keeps the text before "alice1" and
        // the text from six characters further on, the length of that id.
        EXPECT_EQ(exchange(created),
                  confirm.substr(0, confirm.find("alice1")) + "alice2" + confirm.substr(confirm.find("alice1") + 6));
    }
    handler.events.clear();
    // With the handler declining again, the confirmation seen below can come only from the instant
    // room itself.
    handler.confirmNew = false;
    {
        InstantMUCRoom room(&client, JID(kMucOwnNick), &handler);
        room.joinRoom();
        const std::string out = exchange(created);
        // Searches for the submitted empty form rather than comparing the whole stanza, so the
        // request's id is not tied down here.
        EXPECT_NE(out.find("<x xmlns='jabber:x:data' type='submit'/>"), std::string::npos) << out;
        EXPECT_EQ(handler.events.size(), 1u);  // the presence, no newroom
    }
}

// Sends each kind of message to one room and checks the single event it leads to. Type chat or no
// type counts as private, a subject wins over a body, and a decline wins over both status code and
// body. Either delay format marks a message as history; when both are present, the older format's
// stamp is the one reported.
TEST_F(MUCRoomTest, RoomMessagesReachTheRightEvent) {
    auto room = joinedRoom();
    const std::string x = "<x xmlns='http://jabber.org/protocol/muc#user'>";
    struct Case {
        std::string stanza;
        std::string event;  // empty: nothing reported
    };
    // Stops after the from attribute, so a case can add a type or close the tag at once to get a
    // message without one.
    const std::string bob = "<message from='" + kMucRoomAddress + "/bob' ";
    const std::vector<Case> cases = {
        {bob + "type='groupchat'><body>hi</body></message>", "message bob:hi datetime= history=0 stamp= private=0"},
        {bob + "type='chat'><body>psst</body></message>", "message bob:psst datetime= history=0 stamp= private=1"},
        {bob + "><body>plain</body></message>", "message bob:plain datetime= history=0 stamp= private=1"},
        {bob + "type='groupchat'><subject>s</subject><body>b</body></message>", "subject bob:s"},
        {bob + "type='groupchat'><body>old</body><x xmlns='jabber:x:delay' stamp='20260101T10:00:00'/></message>",
         "message bob:old datetime= history=1 stamp=20260101T10:00:00 private=0"},
        {bob + "type='groupchat'><body>old</body><delay xmlns='urn:xmpp:delay' stamp='2026-01-01T10:00:00Z'/>"
               "</message>",
         "message bob:old datetime= history=1 stamp=2026-01-01T10:00:00Z private=0"},
        {bob + "type='groupchat'><body>old</body><delay xmlns='urn:xmpp:delay' stamp='new'/><x "
               "xmlns='jabber:x:delay' stamp='legacy'/></message>",
         "message bob:old datetime= history=1 stamp=legacy private=0"},
        {bob + "type='groupchat'><body>t</body><datetime>2026-01-01 10:00</datetime></message>",
         "message bob:t datetime=2026-01-01 10:00 history=0 stamp= private=0"},
        {bob + "type='groupchat'>" + x +
             "<status code='170'/><decline from='carol@example.org/pc'><reason>no</reason>"
             "</decline></x><body>ignored</body></message>",
         "declined carol@example.org/pc:no"},
        {bob + "type='error'><error type='cancel'><not-acceptable "
               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>",
         "error 9"},
        {bob + "type='groupchat'><x xmlns='jabber:x:data' type='form'><field var='muc#role'><value>participant</value>"
               "</field></x></message>",
         "requestform participant"},
        {bob + "type='groupchat'/>", ""},
        // From the room's own address: status notes, declines and forms.
        {"<message from='" + kMucRoomAddress + "'>" + x + "<status code='174'/></x></message>", ""},
        {"<message from='" + kMucRoomAddress + "'>" + x + "<decline from='dave@example.org'/></x></message>",
         "declined dave@example.org:"},
        {"<message from='" + kMucRoomAddress +
             "'><x xmlns='jabber:x:data' type='form'><field var='muc#role'><value>v</value>"
             "</field></x></message>",
         "requestform v"},
        // Another room's message reaches nothing.
        {"<message from='other@conference.example.org/bob' type='groupchat'><body>x</body></message>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stanza);
        // Only the log is reset. The room stays the same throughout, so flags set by one message
        // are still there at the end.
        handler.events.clear();
        receive(c.stanza);
        // Needs its own branch: comparing with a list that holds an empty string would demand one
        // blank event instead of none.
        if (c.event.empty())
            EXPECT_TRUE(handler.events.empty());
        else
            EXPECT_EQ(handler.events, std::vector<std::string>{c.event});
    }
    // Collected on the way: 170 arrived together with the decline, and 174 in the room's own note,
    // which raised no event. A message can therefore change the flags even when the handler hears
    // nothing of it.
    EXPECT_EQ(room->flags(), RoomLoggingEnabled | RoomFullyAnonymous);
}

TEST_F(MUCRoomTest, RoomInformationAndItems) {
    auto room = joinedRoom();
    receive("<message from='" + kMucRoomAddress +
            "'><x xmlns='http://jabber.org/protocol/muc#user'><status code='170'/><status code='172'/></x></message>");
    // Sets a known starting point, so that the next check shows which bits an information reply
    // replaces and which it leaves alone.
    ASSERT_EQ(room->flags(), 0x22);
    room->queryRoomInfo();   // alice1
    room->queryRoomItems();  // alice2
    room->queryRoomInfo();   // alice3
    room->queryRoomItems();  // alice4
    const std::string from = "' from='" + kMucRoomAddress + "'";
    // Has two identities, and the later name, "Talk", is the one reported. The unknown feature is
    // ignored.
    receive("<iq type='result' id='alice1" + from +
            "><query xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' type='text' "
            "name='First'/><identity category='conference' type='text' name='Talk'/><feature var='muc_open'/>"
            "<feature var='muc_semianonymous'/><feature var='unknown'/><x xmlns='jabber:x:data' type='result'>"
            "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roominfo</value></field>"
            "</x></query></iq>");
    // From 0x22 the bit 0x20 is gone and 0x02 has stayed, while 0x40 and 0x200 come from the two
    // known features. 0x242 is the 578 seen in the handler's event.
    EXPECT_EQ(room->flags(), 0x242);
    // Items are kept by name: both entries are called "a", so the later address, ending in /b,
    // replaces the first. The item without an address is dropped.
    receive("<iq type='result' id='alice2" + from +
            "><query xmlns='http://jabber.org/protocol/disco#items'><item jid='" + kMucRoomAddress +
            "/a' name='a'/><item jid='" + kMucRoomAddress + "/b' name='a'/><item name='nojid'/></query></iq>");
    // The handler is still called on failure, with zero flags, no name, no form and an empty item
    // list, so a caller waiting for an answer gets one.
    receive("<iq type='error' id='alice3" + from + "/>");
    receive("<iq type='error' id='alice4" + from + "/>");
    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"info flags=578 name=Talk form=1", "items a=" + kMucRoomAddress + "/b",
                                        "info flags=0 name= form=-", "items"}));
    EXPECT_EQ(room->flags(), 0x242);  // an error reply reports nothing but changes nothing

    // The user's own muc#rooms node.
    EXPECT_TRUE(room->nodeItems(NS_MUC_ROOMS).empty());
    // The second argument also publishes the nick, which then appears as the item's name, "me".
    room->setListedInDisco(true, true);
    const DiscoNodeItemList items = room->nodeItems(NS_MUC_ROOMS);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.front().jid, kMucRoomAddress);
    EXPECT_EQ(items.front().name, "me");
    EXPECT_TRUE(room->nodeItems("other").empty());
    // Asks from outside, as another user would, to show that the client's disco answers really
    // draw on the listed room.
    const std::string answer = exchange(
        "<iq type='get' id='d1' from='bob@example.org/x'><query xmlns='http://jabber.org/protocol/disco#items' "
        "node='http://jabber.org/protocol/muc#rooms'/></iq>");
    EXPECT_NE(answer.find("<item jid='" + kMucRoomAddress + "' name='me'/>"), std::string::npos) << answer;
    room->setListedInDisco(true, false);
    // One call to unlist is enough, even though the room was listed twice.
    room->setListedInDisco(false, false);
    EXPECT_TRUE(room->nodeItems(NS_MUC_ROOMS).empty());
}

TEST_F(MUCRoomTest, RepliesAfterTheRoomIsGoneReachNothing) {
    // A room that queried and went: the replies must not call into freed
    // memory (the address sanitizer build catches a call).
    {
        // The scope destroys the room while three requests are open and its disco node is listed,
        // so each of these registrations has to be undone by the destructor.
        auto room = joinedRoom();
        room->queryRoomInfo();          // alice1
        room->queryRoomItems();         // alice2
        room->kickOccupant("bob", "");  // alice3
        room->setListedInDisco(true, false);
    }
    const std::string from = "' from='" + kMucRoomAddress + "'";
    receive("<iq type='result' id='alice1" + from + "><query/></iq>");
    receive("<iq type='error' id='alice2" + from + "/>");
    receive("<iq type='result' id='alice3" + from + "/>");
    // Besides the late replies, ordinary room traffic must no longer find a receiver either.
    receive("<message from='" + kMucRoomAddress + "/bob' type='groupchat'><body>hi</body></message>");
    receive("<presence from='" + kMucRoomAddress + "/bob'><x xmlns='http://jabber.org/protocol/muc#user'/></presence>");
    const std::string answer = exchange(
        "<iq type='get' id='d1' from='bob@example.org/x'><query "
        "xmlns='http://jabber.org/protocol/disco#items' "
        "node='http://jabber.org/protocol/muc#rooms'/></iq>");
    // The opening bracket in the search text matters: the answer may well repeat the namespace
    // ending in "#items" without listing an item.
    EXPECT_EQ(answer.find("<item"), std::string::npos) << answer;
    // Leaving was the last thing the room sent.
    EXPECT_EQ(handler.events.size(), 0u);
}

// Joining has two steps here: ask the service for a name, then send presence under it. The three
// blocks cover a supplied name, an error, and a reply without a name.
TEST_F(MUCRoomTest, UniqueRoomJoinsUnderTheServicesName) {
    {
        UniqueMUCRoom room(&client, JID(kMucOwnNick), &handler);
        room.joinRoom();
        // Unlike an ordinary room, this one is not joined right after the call, because no
        // presence has been sent yet.
        EXPECT_FALSE(room.joined());
        EXPECT_EQ(sent(),
                  "<iq id='alice1' to='conference.example.org' type='get'><unique "
                  "xmlns='http://jabber.org/protocol/muc#unique'/></iq>");
        // The reply replaces only the name part of the address; the service and the nick "me" are
        // kept. The join presence follows immediately.
        const std::string out = exchange(
            "<iq type='result' id='alice1' from='conference.example.org'><unique "
            "xmlns='http://jabber.org/protocol/muc#unique'>abc123</unique></iq>");
        EXPECT_EQ(out,
                  "<presence to='abc123@conference.example.org/me'><x "
                  "xmlns='http://jabber.org/protocol/muc'/></presence>");
        EXPECT_TRUE(room.joined());
        EXPECT_EQ(room.name(), "abc123");
        conn->clearSent();
    }
    {
        UniqueMUCRoom room(&client, JID(kMucOwnNick), &handler);
        // Clears the leaving presence that the previous block's room wrote on destruction.
        conn->clearSent();
        room.joinRoom();  // alice2
        const std::string out = exchange("<iq type='error' id='alice2' from='conference.example.org'/>");
        // On an error the room makes up its own name of 40 lowercase hex digits. The value is not
        // predictable, so its form is checked and the expected presence is built from name().
        ASSERT_EQ(room.name().size(), 40u);
        EXPECT_EQ(room.name().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(out, "<presence to='" + room.name() +
                           "@conference.example.org/me'><x xmlns='http://jabber.org/protocol/muc'/></presence>");
        conn->clearSent();
    }
    {
        // A result without a name joins under the given one.
        UniqueMUCRoom room(&client, JID(kMucOwnNick), &handler);
        room.joinRoom();  // alice4 (the fallback took alice3)
        receive("<iq type='result' id='alice4' from='conference.example.org'/>");
        EXPECT_EQ(room.name(), "room");
        EXPECT_TRUE(room.joined());
    }
}

// The room has two requests in its life, one for the name and one for the instant configuration. A
// reply to the second must not be mistaken for a name reply, as that would send a join presence
// and bring the user back into a room already left.
TEST_F(MUCRoomTest, LateReplyDoesNotReenterALeftUniqueRoom) {
    UniqueMUCRoom room(&client, JID(kMucOwnNick), &handler);
    room.joinRoom();  // alice1
    receive(
        "<iq type='result' id='alice1' from='conference.example.org'><unique "
        "xmlns='http://jabber.org/protocol/muc#unique'>u1</unique></iq>");
    // Code 201 makes the room confirm itself without asking the handler, which puts request alice2
    // on its way.
    receive(
        "<presence from='u1@conference.example.org/me'><x xmlns='http://jabber.org/protocol/muc#user'><item "
        "affiliation='owner' role='moderator'/><status code='110'/><status code='201'/></x></presence>");
    // The instant-room confirmation (alice2) is still unanswered when the user leaves.
    room.leaveRoom("");
    EXPECT_FALSE(room.joined());
    const std::string out = exchange("<iq type='result' id='alice2' from='u1@conference.example.org'/>");
    // An empty log means that no new join presence followed the late reply.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(room.joined());
}

}  // namespace
