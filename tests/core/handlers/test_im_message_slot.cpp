// The message slot against the fake service: the dispatch of received
// messages by type, subject and push, receipts and duplicates, the chat
// record's fields, time texts and the offline flag, pictures and markup,
// messages from the own account, the server's confirmation; and, on their
// own, the delivered-id set and the text splitters.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "core/bridge/xmppclient.h"
#include "core/model/filemessageobject.h"
#include "core/utility/uuidtext.h"
#include "tests/core/handlers/messagetestsupport.h"

namespace {

using msgtest::kAlice;
using msgtest::kAliceFull;
using msgtest::kBob;
using msgtest::kBobFull;

// A std::string rather than a literal, so that the text around it in the rows below can be joined
// on with +.
const std::string kDomainText = xmpp::SERVICE_DOMAIN;

// A message from bob's full JID to the core, with what `inner` holds.
std::string fromBob(const std::string& attributes, const std::string& inner) {
    // Both parts are pasted in as they stand. Attribute values therefore must not hold a single
    // quote, and body text that contains angle brackets has to be escaped by the caller, or it
    // would turn into child elements.
    return "<message from='" + kBobFull + "' to='" + kAliceFull + "' " + attributes + ">" + inner + "</message>";
}

// Most rows below expect that something does not happen, and that can't be waited for. So each
// check ends with a marker chat whose event and receipt must come; whatever was pushed earlier has
// been dealt with by then. The two getters cut the marker's entry off again, and they make sense
// only after pushAndSettle.
class MessageReceiving : public msgtest::MessageFixture {
protected:
    // Pushes the messages, then a marker chat, and waits until the marker's
    // event has arrived: everything before it has been read.
    void pushAndSettle(const std::vector<std::string>& xmls, const std::string& marker) {
        // Pushed in list order on one stream, which is what lets the marker stand for all of them.
        for (const auto& xml : xmls) push(xml);
        // The marker takes the ordinary way of a chat, so it yields one event and one receipt. Its
        // id must be new to the test: a repeated seq_id is receipted but not shown, and the wait
        // below would then run out or be met by an earlier marker.
        push(fromBob("type='chat' seq_id='" + marker + "'", "<body>marker</body>"));
        // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
        // and compares what has arrived so far.
        ASSERT_TRUE(until([&] { return messages->chat(marker) != nullptr; })) << "the marker never arrived";
        // The event alone doesn't show that the receipts are through, so the marker's receipt is
        // awaited as well. It must be the last one, which also holds back the comparison until the
        // receipts of earlier messages are in.
        ASSERT_TRUE(until([&] {
            const auto ids = receiptIds();
            return !ids.empty() && ids.back() == marker;
        }));
    }
    // The events before the marker's.
    std::vector<std::string> eventsBeforeMarker() {
        // Works on a copy, so the fixture's own list keeps the marker. The empty check covers a
        // settle that failed before any event came.
        auto got = messages->events();
        if (!got.empty()) got.pop_back();
        return got;
    }
    // The same cut for the receipts, in the order in which they were seen.
    std::vector<std::string> receiptsBeforeMarker() {
        auto got = receiptIds();
        if (!got.empty()) got.pop_back();
        return got;
    }
};

// The rows share one session and are pushed as one sequence, so their order matters: the repeated
// c1 and r1 count as duplicates only because an earlier row brought them first. A new row needs a
// seq_id of its own unless it is meant as a repeat.
TEST_F(MessageReceiving, TheDispatcherRoutesByTypeSubjectAndPushInTheOrderOfItsTests) {
    loginAlice();
    const std::string plainName = "f.txt";  // the name without its markup
    // For each row, receipts lists the seq_ids the core must confirm and events what the observer
    // must hear. The two are independent: a repeated chat gives a receipt without an event, a mail
    // push an event without a receipt, and an error or a foreign push neither. The name only
    // labels the row for the reader.
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::string> receipts;
        std::vector<std::string> events;
    } rows[] = {
        {"a chat", fromBob("type='chat' seq_id='c1'", "<body>hi</body>"), {"c1"}, {"chat:c1"}},
        {"headline and untyped messages are chats",
         fromBob("type='headline' seq_id='c2'", "<body>hi</body>") + fromBob("seq_id='c3'", "<body>hi</body>"),
         {"c2", "c3"},
         {"chat:c2", "chat:c3"}},
        {"the same chat again: receipted, not shown",
         fromBob("type='chat' seq_id='c1'", "<body>hi</body>"),
         {"c1"},
         {}},
        {"an error message with a body",
         fromBob("type='error' seq_id='e1'",
                 "<body>hi</body><error type='cancel'><service-unavailable "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"),
         {},
         {}},
        {"a chat without seq_id", fromBob("type='chat'", "<body>hi</body>"), {}, {}},
        {"a mail push",
         "<message from='" + kDomainText + "' to='" + kAliceFull +
             "' type='headline' seq_id='p1'><body>new mail</body><subject>Quarterly</subject>"
             "<Push>mail</Push><From>boss@corp.example</From><Uidl>u-1</Uidl></message>",
         {},
         {"mail:boss@corp.example|Quarterly|u-1"}},
        {"a mail push without From and Uidl",
         "<message from='" + kDomainText + "' to='" + kAliceFull +
             "' seq_id='p2'><body>new mail</body><subject>Q2</subject><Push>mail</Push></message>",
         {},
         {"mail:|Q2|"}},
        {"another push", fromBob("type='chat' seq_id='p3'", "<body>x</body><Push>news</Push>"), {}, {}},
        {"a mail push from a colleague: not read",
         fromBob("type='headline' seq_id='p4'",
                 "<body>new mail</body><subject>Pay rise</subject><Push>mail</Push><From>hr@corp.example</From>"
                 "<Uidl>u-9</Uidl>"),
         {},
         {}},
        {"a mail push from a component of the service",
         "<message from='mail." + kDomainText + "' to='" + kAliceFull +
             "' type='headline'><body>new "
             "mail</body><subject>Q3</subject><Push>mail</Push><From>a@corp.example</From><Uidl>u-3</Uidl>"
             "</message>",
         {},
         {"mail:a@corp.example|Q3|u-3"}},
        {"service notices",
         fromBob("type='chat' seq_id='n1'", "<body>x</body><subject>IM/SMS</subject>") +
             fromBob("type='chat' seq_id='n2'", "<body>x</body><subject>IM/SMSREPORT</subject>") +
             fromBob("type='chat' seq_id='n3'", "<body>x</body><subject>IM/OAPUSH</subject>") +
             fromBob("type='chat' seq_id='n4'", "<body>x</body><subject>VUDAZ2008/IM/SENDOFFILNEFILE</subject>"),
         {},
         {}},
        {"application and call messages",
         fromBob("type='yunapp' seq_id='y1'", "<body>x</body>") + fromBob("type='call' seq_id='y2'", "<body>x</body>"),
         {},
         {}},
        {"the peer received our file",
         fromBob("type='chat' seq_id='r1'",
                 "<body>&lt;Nofill&gt;&lt;Bold&gt;f.txt&lt;/Bold&gt;&lt;/Nofill&gt;</body>"
                 "<subject>VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER</subject>"),
         {"r1"},
         {"received:" + kBob + "|" + plainName}},
        {"the same notice again",
         fromBob("type='chat' seq_id='r1'",
                 "<body>f.txt</body><subject>VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER</subject>"),
         {"r1"},
         {}},
        {"a server confirmation",
         "<message from='" + kDomainText + "' to='" + kAliceFull +
             "' seq_id='s1'><confirm xmlns='netvela:confirm:message'/><systime>2024-01-02 03:04:05</systime></message>",
         {},
         {}},
        {"chat states and message events of the peer",
         fromBob("type='chat'", "<composing xmlns='http://jabber.org/protocol/chatstates'/>") +
             fromBob("type='chat'", "<x xmlns='jabber:x:event'><composing/><id>m1</id></x>"),
         {},
         {}},
    };
    // The rows are flattened into three lists, since the core sees a single run of messages and
    // its answers can only be compared as a whole.
    std::vector<std::string> pushes;
    std::vector<std::string> receipts;
    std::vector<std::string> events;
    for (const auto& row : rows) {
        // A row may hold several messages: push them one by one.
        for (std::size_t at = 0; at < row.xml.size();) {
            // Finds the end of the message that starts at the current position, closing tag
            // included. The row of c2 and c3 gives two pushes this way. A row must therefore
            // consist of whole messages placed back to back, with nothing after the last closing
            // tag.
            const std::size_t end = row.xml.find("</message>", at) + std::string("</message>").size();
            pushes.push_back(row.xml.substr(at, end - at));
            at = end;
        }
        // Appended in row order, so the expected lists fix the order of the answers too.
        receipts.insert(receipts.end(), row.receipts.begin(), row.receipts.end());
        events.insert(events.end(), row.events.begin(), row.events.end());
    }
    pushAndSettle(pushes, "marker");
    // Over all rows this comes to six receipts (c1, c2, c3, c1, r1, r1) and seven events. A
    // missing, additional or displaced entry fails the comparison.
    EXPECT_EQ(receiptsBeforeMarker(), receipts);
    EXPECT_EQ(eventsBeforeMarker(), events);

    // The receipt: from the own bare JID, a stream id, to the sender's full
    // JID, the seq_id, an empty confirm element; no type.
    const auto receipt = sentByCore("seq_id='c1'").front();
    // The core makes up this id, so it can't be written into the expected text beforehand. It is
    // read from the stanza, checked for not being empty and then put into the comparison.
    const std::string id = receipt->attributeValue("id");
    EXPECT_FALSE(id.empty());
    // Comparing the whole text also rules out anything extra, such as a type attribute, and fixes
    // the order of the attributes.
    EXPECT_EQ(receipt->toXml(), "<message from='" + kAlice + "' id='" + id + "' to='" + kBobFull +
                                    "' seq_id='c1'><confirm xmlns='netvela:confirm:message'/></message>");
}

// On a service not known as the organisation's (one that answers none of
// its queries, as a standard server), whose users' clients stamp no seq_id,
// a chat line without one is read under an id of its own: the same stanza
// again is not shown again, another sender's equal stanza id is a line of
// its own, and a line without any id is each time a new one. Its sender
// asked for no receipt and gets none.
TEST_F(MessageReceiving, OnAServiceNotKnownAsTheOrganisationsALineWithoutASeqIdIsReadUnderAnIdOfItsOwn) {
    // Set before the sign-in, so that the queries named here go unanswered from the start. The two
    // raw literals join into one JSON text.
    control(R"({"cmd": "fault", "silent": ["netvela:saas:list", "netvela:global:cfg", "netvelaim:session:para",)"
            R"( "netvelaim:mail:para"]})");
    loginAlice();
    // No peer signs in for carol; the address serves only as the sender written into the pushed
    // stanza.
    const std::string carolFull = msgtest::jidOf("carol", "desk");
    const auto fromCarol = [&](const std::string& attributes, const std::string& inner) {
        return "<message from='" + carolFull + "' to='" + kAliceFull + "' " + attributes + ">" + inner + "</message>";
    };
    // Here too the order counts: the second row is a repeat only because the first was read, and
    // the third shows that the sender belongs to what makes a line the same.
    const struct {
        const char* name;
        std::string xml;
        bool shown;
    } rows[] = {
        {"a line with a stanza id", fromBob("type='chat' id='m1'", "<body>one</body>"), true},
        {"the same stanza again", fromBob("type='chat' id='m1'", "<body>one</body>"), false},
        {"another sender's equal stanza id", fromCarol("type='chat' id='m1'", "<body>one</body>"), true},
        {"a line without any id", fromBob("type='chat'", "<body>two</body>"), true},
        {"the same without any id again", fromBob("type='chat'", "<body>two</body>"), true},
        {"a message without a type", fromBob("id='m2'", "<body>three</body>"), true},
    };
    // Kept across the rows, while the events are cleared for each one, so that an id given out
    // twice is noticed even between lines far apart.
    std::set<std::string> ids;
    // Numbered so that each row settles on a marker not seen before; one fixed marker would be
    // dropped as a duplicate from the second row on.
    int marker = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the events of earlier rows, their markers included, so that the count below speaks
        // of this row alone.
        messages->clear();
        pushAndSettle({row.xml}, "marker-" + std::to_string(++marker));
        const auto events = eventsBeforeMarker();
        // An ASSERT, since the code below takes the first event of the list.
        ASSERT_EQ(events.size(), row.shown ? 1u : 0u);
        if (!row.shown) continue;
        // Cuts the prefix off the event text; the rest is the id the core gave the line.
        const std::string id = events.front().substr(std::string("chat:").size());
        std::uint64_t high = 0, low = 0;
        // The id must be a text that packUuidText accepts. The two halves it fills in are not
        // looked at.
        EXPECT_TRUE(packUuidText(id, high, low)) << id;
        EXPECT_TRUE(ids.insert(id).second) << "a second line under " << id;
    }
    // With a start position of 0, rfind tests for a prefix. The markers are the only messages here
    // that carry a seq_id, so only they may have been receipted.
    for (const auto& id : receiptIds()) EXPECT_EQ(id.rfind("marker-", 0), 0u) << "a receipt nobody asked for: " << id;
    EXPECT_FALSE(proxy->unconfirmedLines().confirms());
}

// Each row's guid is sent as the seq_id and later used to look the record up, so the guids must
// differ. All rows are pushed together and checked only after the marker has settled.
TEST_F(MessageReceiving, AChatBecomesARecordWithEveryFieldFromItsPartOfTheStanza) {
    loginAlice();
    // The two ids differ in a single digit, so taking one for the other, or merging them, would
    // show.
    const std::string picture1 = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    const std::string picture2 = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
    const std::string richBody =
        "<Nofill><FontFamily><param>Sans</param><Size><param>12</param><Color><param>red"
        "</param><Bold>see " +
        picture1 + " and " + picture2 + "</Bold></Color></Size></FontFamily></Nofill>";
    using Check = std::function<void(const ChatMessage&)>;
    // The checks return void because the ASSERT macros inside some of them can only be used in
    // such functions.
    const struct {
        const char* guid;
        std::string attributes;
        std::string inner;
        Check check;
    } rows[] = {
        {"plain", "type='chat' fromnick='Bob B.'", "<body>hello</body>",
         [](const ChatMessage& m) {
             // The sender's address is kept in three forms: bare, full, and the resource after the
             // slash on its own.
             EXPECT_EQ(m.fromgid(), kBob);
             EXPECT_EQ(m.fromgidfull(), kBobFull);
             EXPECT_EQ(m.resource(), "lap");
             EXPECT_EQ(m.fromnick(), "Bob B.");
             // Missing parts don't all read alike: without the attribute, picserver is an empty
             // text, while systime and the ids further down have no value at all.
             EXPECT_EQ(m.picserver(), "");
             EXPECT_EQ(m.messagebody(), "hello");
             // No time element means no value. The empty-systime row sets the other case apart,
             // where an element without text gives an empty string.
             EXPECT_EQ(m.systime(), std::nullopt);
             EXPECT_FALSE(m.isOffline());
             EXPECT_EQ(m.fileObject(), nullptr);
             EXPECT_TRUE(m.picgids().empty());
             EXPECT_EQ(m.discussid(), std::nullopt);
             EXPECT_EQ(m.groupid(), std::nullopt);
             EXPECT_EQ(m.version(), std::nullopt);
         }},
        {"no-nick", "type='chat'", "<body>hello</body>", [](const ChatMessage& m) { EXPECT_EQ(m.fromnick(), ""); }},
        {"both-times", "type='chat'",
         "<body>t</body><datetime>2001-01-01 00:00:00</datetime><systime>2024-02-03 04:05:06</systime>",
         [](const ChatMessage& m) { EXPECT_EQ(m.systime(), "2024-02-03 04:05:06"); }},
        {"datetime-only", "type='chat'", "<body>t</body><datetime>2001-01-01 00:00:00</datetime>",
         [](const ChatMessage& m) { EXPECT_EQ(m.systime(), "2001-01-01 00:00:00"); }},
        {"empty-systime", "type='chat'", "<body>t</body><systime/>",
         [](const ChatMessage& m) { EXPECT_EQ(m.systime(), ""); }},
        {"stored", "type='chat'", "<body>t</body><msg-offline/>",
         [](const ChatMessage& m) { EXPECT_TRUE(m.isOffline()); }},
        {"rich", "type='chat' picserver='" + GlobalConfig::instance().picServer() + "'",
         "<body>" + xmpp::Tag::escapeEntities(richBody) + "</body>",
         [&](const ChatMessage& m) {
             // The body travels escaped, so the markup arrives as text and is taken apart from
             // there: the font, size and colour come from the param entries, and Bold becomes the
             // style B without touching the decoration.
             EXPECT_EQ(m.face(), "Sans");
             EXPECT_EQ(m.style(), "B");
             EXPECT_EQ(m.decoration(), "");
             EXPECT_EQ(m.color(), "red");
             EXPECT_EQ(m.size(), "12");
             // Only the markup is removed. The picture ids stay in the visible text and are listed
             // a second time in picgids, in the order in which they occur.
             EXPECT_EQ(m.messagebody(), "see " + picture1 + " and " + picture2);
             EXPECT_EQ(m.picserver(), GlobalConfig::instance().picServer());
             // Ids in the body count as pictures here because the stanza names a picserver. The
             // no-picserver row has such an id as well and must get an empty list.
             EXPECT_EQ(m.picgids(), (std::vector<std::string>{picture1, picture2}));
         }},
        {"no-picserver", "type='chat'", "<body>see " + picture1 + "</body>",
         [](const ChatMessage& m) { EXPECT_TRUE(m.picgids().empty()); }},
        {"file", "type='chat'",
         "<body>a file</body><offlinefile object='obj-9' filetype='1' filename='docs' filesize='42' datalen='8192' "
         "address='127.0.0.3:9000' filedomain='127.0.0.3' fileport='9000' fileversion='3'>keepdata</offlinefile>",
         [](const ChatMessage& m) {
             const auto file = m.fileObject();
             // Stops this check before the null pointer would be used; the loop over the rows
             // still goes on.
             ASSERT_NE(file, nullptr);
             // Several fields have other names than their attributes: object is read as fileid,
             // datalen as filePacksize and fileversion as fileVer.
             EXPECT_EQ(file->fileid(), "obj-9");
             EXPECT_EQ(file->type(), "1");
             EXPECT_EQ(file->filename(), "docs");
             EXPECT_EQ(file->fileSize(), "42");
             EXPECT_EQ(file->filePacksize(), "8192");
             EXPECT_EQ(file->address(), "127.0.0.3:9000");
             EXPECT_EQ(file->fileVer(), "3");
             // Stays without a value even though the stanza has filedomain and fileport; the
             // address comes from its own attribute.
             EXPECT_EQ(file->fileServer(), std::nullopt);
             EXPECT_EQ(file->urllink(), std::nullopt);
             EXPECT_EQ(file->urlport(), std::nullopt);
             EXPECT_EQ(m.messagebody(), "a file");
         }},
        {"bare-file", "type='chat'", "<body>a file</body><offlinefile>keepdata</offlinefile>",
         [](const ChatMessage& m) {
             const auto file = m.fileObject();
             ASSERT_NE(file, nullptr);
             // An element without attributes still gives a file object, whose seven fields here
             // are empty texts and not missing values.
             for (const auto& value : {file->fileid(), file->type(), file->filename(), file->fileSize(),
                                       file->filePacksize(), file->address(), file->fileVer()})
                 EXPECT_EQ(value, "");
         }},
    };
    std::vector<std::string> pushes;
    for (const auto& row : rows) pushes.push_back(fromBob(row.attributes + " seq_id='" + row.guid + "'", row.inner));
    pushAndSettle(pushes, "marker");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.guid);
        const auto message = messages->chat(row.guid);
        ASSERT_NE(message, nullptr);
        // A failed EXPECT in a check doesn't end the loop; the trace above tells which row it came
        // from.
        row.check(*message);
    }
}

TEST_F(MessageReceiving, ServiceTimesReachTheRecordAndAStoredChatComesFlaggedAtSignIn) {
    // A fixed service time lets the records be compared with an exact text instead of a range.
    control(R"({"cmd": "routing", "systime": "2024-05-06 07:08:09"})");
    auto bob = loginPeer("bob", "lap");
    // Alice is away: the service stores the chat.
    bob->sendXml("<message type='chat' to='" + kAlice +
                 "' seq_id='stored-1'><body>while you were out</body></message>");
    // Alice may sign in only once the service has logged the message. Otherwise her sign-in could
    // overtake it, and it would reach her live, without the offline flag.
    ASSERT_TRUE(
        bob->waitUntil([&] { return fakeint::findEntry(fakeint::serviceLog(service(), "bob"), "stored-1") >= 0; }));
    loginAlice();
    ASSERT_TRUE(until([&] { return messages->chat("stored-1") != nullptr; }));
    const auto stored = messages->chat("stored-1");
    EXPECT_TRUE(stored->isOffline());
    EXPECT_EQ(stored->systime(), "2024-05-06 07:08:09");
    // Marked with the stream it came on, as the live lines of that stream.
    const auto client = proxy->client();
    ASSERT_NE(client, nullptr);
    // The number must not be 0, so that the comparison with the client's stream can't be met by
    // two unset values.
    EXPECT_NE(stored->stream(), 0u);
    EXPECT_EQ(stored->stream(), client->stream());

    bob->sendXml("<message type='chat' to='" + kAliceFull + "' seq_id='live-1'><body>now</body></message>");
    ASSERT_TRUE(until([&] { return messages->chat("live-1") != nullptr; }));
    const auto live = messages->chat("live-1");
    EXPECT_FALSE(live->isOffline());
    // How a line was delivered makes no difference to its number: the stored and the live one came
    // over the same stream.
    EXPECT_EQ(live->stream(), stored->stream());
    EXPECT_EQ(live->systime(), "2024-05-06 07:08:09");
    EXPECT_EQ(live->fromgidfull(), kBobFull);
    // Both receipted to bob's stream.
    ASSERT_TRUE(
        until([&] { return bob->kept("message", im_message_slot::kReceiptNamespace).size() == 2; }, {bob.get()}));

    // The connection drops and comes back on the same client: the lines of
    // the new stream carry a newer number.
    onProxy([&] { proxy->client()->disconnect(xmpp::ConnIoError); });
    // The drop has to be noticed before the reconnect; the wait for the login below could
    // otherwise be met by the old session.
    ASSERT_TRUE(until([&] { return events->count("disconnected:1") == 1; }));
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(until([&] { return proxy->isLoggedIn(); }));
    // It is the same client object, so the higher number below belongs to the new stream and not
    // to a new client.
    EXPECT_EQ(proxy->client(), client);
    bob->sendXml("<message type='chat' to='" + kAliceFull + "' seq_id='live-2'><body>again</body></message>");
    ASSERT_TRUE(until([&] { return messages->chat("live-2") != nullptr; }));
    // Only the order is fixed, not the step from one stream to the next.
    EXPECT_GT(messages->chat("live-2")->stream(), live->stream());
    EXPECT_EQ(messages->chat("live-2")->stream(), client->stream());
}

TEST_F(MessageReceiving, ChatsFromTheOwnAccountsOtherResourceAreReceiptedAndRecordedButNotShown) {
    loginAlice();
    // The own node comes with the own vCard.
    ASSERT_TRUE(until([&] { return XmppToolkit::instance()->ownUserNode() != nullptr; }));
    // A second sign-in to the same account under another resource, so the sender's bare address
    // equals the receiver's.
    auto phone = loginPeer("alice", "phone");
    phone->sendXml("<message type='chat' to='" + kAliceFull + "' seq_id='own-1'><body>from my phone</body></message>");
    ASSERT_TRUE(until([&] { return !phone->kept("message", "seq_id='own-1'").empty(); }, {phone.get()}));
    const auto receipt = phone->kept("message", "seq_id='own-1'").front();
    // The phone's own chat carries the same seq_id; the confirm element shows that this stanza is
    // the receipt.
    EXPECT_NE(receipt->childNamed("confirm"), nullptr);
    EXPECT_EQ(receipt->attributeValue("to"), msgtest::jidOf("alice", "phone"));
    bool recorded = false;
    // Being in the set means that a repeat of own-1 would be taken as a duplicate, although the
    // line was never shown.
    withHandler([&](im_message& handler) { recorded = handler.slot().seenMessageIds().contains("own-1"); });
    EXPECT_TRUE(recorded);
    // Lets events still waiting reach the observer first, so that an empty list means there was
    // none.
    deliver();
    EXPECT_TRUE(messages->events().empty());
}

TEST_F(MessageReceiving, TheServicesConfirmationOfASentChatReachesTheConfirmationHookAndNothingElse) {
    control(R"({"cmd": "routing", "confirm": true, "systime": "2024-05-06 07:08:09"})");
    loginAlice();
    auto bob = loginPeer("bob", "lap");
    // Filled by the confirm listener and polled by the test, which need not run on the same
    // thread, hence the lock in both places.
    struct Heard {
        std::mutex mutex;
        std::vector<ConfirmRecord> records;
        std::size_t count() {
            std::lock_guard lock(mutex);
            return records.size();
        }
    };
    // Shared ownership, because the listener holds on to it: a failed ASSERT below leaves the test
    // before the listener is taken off, and the handler could then still call it.
    auto heard = std::make_shared<Heard>();
    withHandler([heard](im_message& handler) {
        handler.slot().setConfirmListener(
            [heard](const std::string& seqId, const ConfirmRecord& record, std::int32_t kind) {
                std::lock_guard lock(heard->mutex);
                EXPECT_EQ(seqId, record.seqId);
                EXPECT_EQ(kind, im_message_slot::kConfirmKind);
                heard->records.push_back(record);
                return true;
            });
    });
    proxy->sendMessage("sent-1", kBob, "hi bob", {});
    ASSERT_TRUE(until([&] { return heard->count() > 0; }));
    // Bob's copy shows that the chat really went out and wasn't merely confirmed. The count is
    // checked after this wait, which gives a second confirmation time to show up.
    ASSERT_TRUE(until([&] { return !bob->kept("message", "seq_id='sent-1'").empty(); }, {bob.get()}));
    ASSERT_EQ(heard->count(), 1u);
    const ConfirmRecord record = heard->records[0];
    EXPECT_EQ(record.seqId, "sent-1");
    EXPECT_EQ(record.systime, "2024-05-06 07:08:09");
    EXPECT_EQ(record.kind, im_message_slot::kConfirmKind);
    EXPECT_FALSE(record.flag);
    EXPECT_TRUE(messages->events().empty());
    // A confirmation must not be answered with a receipt, though both carry the same confirm
    // element.
    EXPECT_TRUE(sentByCore(im_message_slot::kReceiptNamespace).empty());
    // Taken off so that the handler doesn't keep calling into this test's state.
    withHandler([](im_message& handler) { handler.slot().setConfirmListener(nullptr); });
}

// Ids shaped like UUIDs are kept packed and other texts apart from them. The list holds near
// misses that a careless packing would merge, such as the same digits in upper case.
TEST(SeenMessageIds, KeepsExactTextsWhateverTheirShapeAndAcrossGrowth) {
    SeenMessageIds seen;
    const char* const distinct[] = {
        "0f8fad5b-d9cb-469f-a165-70867728950e",
        "0F8FAD5B-D9CB-469F-A165-70867728950E",  // upper case: another text
        "00000000-0000-0000-0000-000000000000",  // the nil UUID
        "0f8fad5b-d9cb-469f-a165-70867728950",   // one digit short
        "0f8fad5bd-9cb-469f-a165-70867728950e",  // a dash out of place
        "1000001",
        "",
        "g0000000-0000-0000-0000-000000000000",
    };
    // The order of the four checks matters: the first contains shows that none of the earlier,
    // similar texts is taken for this one.
    for (const char* id : distinct) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(seen.contains(id));
        EXPECT_TRUE(seen.insert(id));
        EXPECT_FALSE(seen.insert(id));
        EXPECT_TRUE(seen.contains(id));
    }
    // Enough ids to grow the table several times; all stay found.
    auto idOf = [](int i) {
        // 36 characters of UUID text and the closing zero.
        char text[37];
        // The unsigned product wraps at 32 bits and scatters the leading digits, while the last
        // group holds i itself and keeps the ids distinct. For i = 1 the text is
        // 9e3779b1-0000-4000-8000-000000000001, for i = 2 it starts with 3c6ef362.
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(i) * 2654435761u,
                      static_cast<unsigned>(i));
        return std::string(text);
    };
    for (int i = 1; i <= 5000; ++i) ASSERT_TRUE(seen.insert(idOf(i))) << i;
    // A second pass after all inserts, so that ids put in before a growth are looked up after it.
    for (int i = 1; i <= 5000; ++i) ASSERT_TRUE(seen.contains(idOf(i))) << i;
    EXPECT_FALSE(seen.contains(idOf(5001)));
    // The eight texts above and the 5000 ids make 5008. The default generation must be large
    // enough to forget none of them.
    EXPECT_EQ(seen.size(), std::size(distinct) + 5000);
}

// The set forgets by whole generations, not id by id. At least the newest generation is remembered
// and at most two are held, so what lies between may be either and is left unchecked.
TEST(SeenMessageIds, KeepsTheNewestIdsAndForgetsTheOldest) {
    // Ids made the way every client here makes them, and other texts (kept
    // apart from the packed ones): the bound holds over both.
    auto uuidOf = [](int i) {
        char text[37];
        std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(i) * 2654435761u,
                      static_cast<unsigned>(i));
        return std::string(text);
    };
    auto textOf = [](int i) { return "msg-" + std::to_string(i); };
    // The counts lie around the points where a generation fills up: below 8, at 8, just past it,
    // and far beyond. A generation of one makes every insert such a point.
    const struct {
        const char* name;
        std::size_t generation;
        int count;
        bool mixed;  // every third id a plain text
    } rows[] = {
        {"fewer than a generation", 8, 5, false},
        {"exactly a generation", 8, 8, false},
        {"one past a generation", 8, 9, false},
        {"two generations and a half", 8, 20, true},
        {"many generations", 8, 1000, true},
        {"a generation of one", 1, 50, true},
        {"a larger generation, past its tables' growth", 300, 2000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SeenMessageIds seen(row.generation);
        std::vector<std::string> ids;
        for (int i = 1; i <= row.count; ++i) {
            // In mixed rows the ids 3, 6, 9 and so on are plain texts, so both kinds of storage
            // fill up side by side and have to share one bound.
            ids.push_back(row.mixed && i % 3 == 0 ? textOf(i) : uuidOf(i));
            ASSERT_TRUE(seen.insert(ids.back())) << i;
            // The line that comes again at once is dropped.
            ASSERT_FALSE(seen.insert(ids.back())) << i;
            // Checked after each insert, not just at the end, since the size could pass the bound
            // for a moment. With a generation of 8 it may never exceed 16.
            ASSERT_LE(seen.size(), 2 * row.generation) << i;
        }
        const std::size_t count = ids.size();
        // Fewer ids than a generation means all of them count as newest: 5 of 5 in the first row,
        // but the last 8 of 20 in the fourth.
        const std::size_t newest = std::min(count, row.generation);
        // Every one of the newest ids is still dropped when it comes again.
        for (std::size_t i = count - newest; i < count; ++i) {
            EXPECT_TRUE(seen.contains(ids[i])) << i;
            // A refused insert must not count towards a generation, since the checks below reckon
            // with only the ids put in by the loop above.
            EXPECT_FALSE(seen.insert(ids[i])) << i;
        }
        // None is forgotten before its generation has been replaced twice:
        // every id is remembered while fewer than a whole generation came
        // after it, and none once two whole generations have.
        for (std::size_t i = 0; i < count; ++i) {
            // The number of ids that came later. With 20 ids and a generation of 8, indexes 12 to
            // 19 have at most 7 after them and must be found, 0 to 3 have at least 16 and must be
            // gone, and 4 to 11 are left open.
            const std::size_t after = count - 1 - i;
            if (after < row.generation) {
                EXPECT_TRUE(seen.contains(ids[i])) << i;
            } else if (after >= 2 * row.generation) {
                EXPECT_FALSE(seen.contains(ids[i])) << i;
            }
        }
        // A forgotten id is taken as new again, and then remembered.
        if (count > 2 * row.generation) {
            // The condition above makes sure that the first id has at least two generations after
            // it and is surely forgotten, so this insert must succeed.
            EXPECT_TRUE(seen.insert(ids.front()));
            EXPECT_FALSE(seen.insert(ids.front()));
        }
        // One past the last number used, in both shapes, so neither kind of storage may claim an
        // id it was never given.
        EXPECT_FALSE(seen.contains(uuidOf(row.count + 1)));
        EXPECT_FALSE(seen.contains(textOf(row.count + 1)));
    }
}

// A sender passes if it is missing, is the own bare address, or has no part before an @ and a
// domain that is the service's or ends in a dot and the service's, with or without a resource.
TEST(MessageSlotMail, OnlyTheServiceAndItsComponentsSendMailNotices) {
    const std::string own = "alice@" + kDomainText;
    // The refused senders each come close to an accepted one: a longer name without the dot in
    // between, the domain as a mere beginning, or a dot with nothing before it. A plain comparison
    // of endings or beginnings would let some of them through.
    const struct {
        std::string from;
        bool service;
    } cases[] = {
        {"", true},
        {kDomainText, true},
        {kDomainText + "/server", true},
        {"mail." + kDomainText, true},
        {"mail." + kDomainText + "/push", true},
        {own, true},
        {own + "/lap", false},  // a client of the account, not the service
        {"bob@" + kDomainText, false},
        {"bob@" + kDomainText + "/lap", false},
        {"mail@" + kDomainText, false},
        {"x" + kDomainText, false},
        {kDomainText + ".evil.example", false},
        {"evil.example", false},
        {"." + kDomainText, false},
    };
    for (const auto& c : cases) EXPECT_EQ(im_message_slot::fromMailService(c.from, own), c.service) << c.from;
}

// Without a separator in the text, or with an empty one, both functions return the whole text, so
// a caller can't tell from the result that nothing was split.
TEST(MessageSlotTexts, TextBeforeAndAfterSplitAtTheFirstSeparatorOnly) {
    // In a::b::c the first separator decides: a stands before it, and b::c, with the second one
    // still inside, after it. At either end of the text the missing side is empty.
    const struct {
        const char* text;
        const char* separator;
        const char* before;
        const char* after;
    } rows[] = {
        {"room@group/nick::bob", "::", "room@group/nick", "bob"},
        {"a::b::c", "::", "a", "b::c"},
        {"abc", "", "abc", "abc"},
        {"abc", "@", "abc", "abc"},
        {"@abc", "@", "", "abc"},
        {"abc@", "@", "abc", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.separator);
        EXPECT_EQ(im_message_slot::textBefore(row.text, row.separator), row.before);
        EXPECT_EQ(im_message_slot::textAfter(row.text, row.separator), row.after);
    }
}

}  // namespace
