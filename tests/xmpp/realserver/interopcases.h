#pragma once

// Interoperability checks that run the same way against every server: each
// logs our client in over TCP (whatever login the server leaves it) and
// checks one protocol end to end.

#include "tests/xmpp/realserver/liveclient.h"
#include "tests/xmpp/realserver/realservers.h"
#include "tests/xmpp/realserver/recorders.h"

#include "xmpp/im/privatexml.h"
#include "xmpp/im/vcardmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace realint {

using realservers::contains;

inline std::string describe(LiveClient& live) {
    std::string text = "disconnects:";
    for (int reason : live.disconnects()) {
        text += ' ';
        text += std::to_string(reason);
    }
    text += " events:";
    for (auto event : live.streamEvents()) {
        text += ' ';
        text += std::to_string(event);
    }
    return text;
}

// A raw second party logged in with SASL PLAIN, or with the legacy login
// where the server refuses PLAIN.
inline bool rawLogin(kxtest::RawXmppStream& raw, const kxtest::RealServer& server, const std::string& user,
                     const std::string& resource = "raw") {
    const auto disabled = server.disabledSaslMechanisms();
    if (!contains(disabled, "PLAIN"))
        return !raw.loginPlain(server.domain(), user, server.password(user), resource).empty();
    if (!raw.open(server.domain())) return false;
    auto answer = raw.iq("set", "<query xmlns='jabber:iq:auth'><username>" + user + "</username><password>" +
                                    xmpp::Tag::escapeEntities(server.password(user)) + "</password><resource>" +
                                    resource + "</resource></query>");
    return realservers::isResult(answer);
}

// Stores an element with escaped text in private storage, reads it back, and
// reads an element that was never stored (the servers answer it empty).
inline void privateStorageRoundTrip(kxtest::RealServer& server, const std::string& user) {
    LiveClient live(server, user, server.password(user), "private");
    auto storage = std::make_unique<xmpp::PrivateXML>(&live.client());
    PrivateRecorder recorder(live);
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);

    live.onReader([&] {
        auto* element = new xmpp::Tag("kx", "xmlns", "kx:interop");
        new xmpp::Tag(element, "note", "hello & <bye>");
        storage->storeElement(element, &recorder);
    });
    ASSERT_TRUE(live.waitUntil([&] { return !recorder.results.empty(); }));
    {
        std::lock_guard<std::mutex> lock(live.mutex());
        EXPECT_EQ(recorder.results.front(), xmpp::PrivateXMLStoreOk);
    }

    live.onReader([&] {
        storage->fetchElement("kx", "kx:interop", &recorder);
        storage->fetchElement("never", "kx:interop:unset", &recorder);
    });
    ASSERT_TRUE(live.waitUntil([&] { return recorder.elements.size() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(live.mutex());
        EXPECT_EQ(recorder.elements[0], "<kx xmlns='kx:interop'><note>hello &amp; &lt;bye&gt;</note></kx>");
        EXPECT_EQ(recorder.elements[1], "<never xmlns='kx:interop:unset'/>");
        EXPECT_EQ(recorder.results.size(), 1u) << "a fetch reported a failure";
    }
    live.onReader([&] { storage.reset(); });
}

// Two clients of our library exchange chat messages through the server; body
// and thread arrive as sent. The service's own attributes (seq_id,
// picserver) are not XMPP: a server that keeps unknown attributes passes them
// on unchanged, one that rebuilds stanzas from what it knows drops them.
inline void chatBetweenOurClients(kxtest::RealServer& server, const std::string& first, const std::string& second,
                                  bool serverKeepsUnknownAttributes) {
    LiveClient a(server, first, server.password(first), "chat-a");
    LiveClient b(server, second, server.password(second), "chat-b");
    // The sender's wire is checked for the attributes it sent.
    a.client().setCompressionEnabled(false);
    a.takeChatSessions();
    b.takeChatSessions();
    ASSERT_TRUE(a.startAndLogIn()) << describe(a);
    ASSERT_TRUE(b.startAndLogIn()) << describe(b);
    a.client().sendPresence();
    b.client().sendPresence();

    const std::string aJid = a.client().ownJid().full();
    const std::string bJid = b.client().ownJid().full();
    ASSERT_EQ(aJid, first + "@" + server.domain() + "/chat-a");
    ASSERT_EQ(bJid, second + "@" + server.domain() + "/chat-b");

    xmpp::MessageSession* toB = nullptr;
    a.onReader([&] {
        toB = new xmpp::MessageSession(&a.client(), xmpp::JID(bJid));
        toB->setMessageHandler(&a);
    });
    toB->sendChat("hello <b> & \"you\"", "", "http://127.0.0.1:8080/pic", "41");
    toB->sendChat("second", "", "", "42");

    ASSERT_TRUE(b.waitUntil([&] { return b.messagesLocked().size() >= 2; })) << describe(b);
    const auto got = b.messages();
    EXPECT_EQ(got[0].from, aJid);
    EXPECT_EQ(got[0].type, "chat");
    EXPECT_EQ(got[0].body, "hello <b> & \"you\"");
    const std::string sent = a.wire().sent();
    EXPECT_NE(sent.find("seq_id='41' picserver='http://127.0.0.1:8080/pic'"), std::string::npos) << sent;
    const auto expected = [&](const char* value) { return std::string(serverKeepsUnknownAttributes ? value : ""); };
    EXPECT_EQ(got[0].seqId, expected("41")) << got[0].xml;
    EXPECT_EQ(got[0].picserver, expected("http://127.0.0.1:8080/pic")) << got[0].xml;
    EXPECT_EQ(got[0].thread, toB->threadId());
    EXPECT_FALSE(got[0].thread.empty());
    EXPECT_EQ(got[1].body, "second");
    EXPECT_EQ(got[1].seqId, expected("42")) << got[1].xml;

    // And back, from a session of the receiver's own.
    xmpp::MessageSession* toA = nullptr;
    b.onReader([&] { toA = new xmpp::MessageSession(&b.client(), xmpp::JID(aJid)); });
    toA->sendChat("reply", "re", "", "7");
    ASSERT_TRUE(a.waitUntil([&] { return !a.messagesLocked().empty(); })) << describe(a);
    const auto back = a.messages();
    EXPECT_EQ(back[0].from, bJid);
    EXPECT_EQ(back[0].body, "reply");
    EXPECT_EQ(back[0].seqId, expected("7")) << back[0].xml;
    EXPECT_EQ(a.messageCount(), 1u);
}

// The vCard store works; the fetch, which carries the service's "headpic"
// element next to the vCard, is refused by standard servers (an iq may hold
// one child only): the handler gets bad-request.
inline void vcardStoreAndRefusedFetch(kxtest::RealServer& server, const std::string& user) {
    LiveClient live(server, user, server.password(user), "vcard");
    auto manager = std::make_unique<xmpp::VCardManager>(&live.client());
    VCardRecorder recorder(live);
    ASSERT_TRUE(live.startAndLogIn()) << describe(live);
    const std::string bare = user + "@" + server.domain();

    xmpp::VCard card;
    card.setFormattedName("Interop Tester");
    card.setNickname("tester & co");
    live.onReader([&] { manager->publishVCard(card, &recorder); });
    ASSERT_TRUE(live.waitUntil([&] { return !recorder.results.empty(); }));
    {
        std::lock_guard<std::mutex> lock(live.mutex());
        EXPECT_EQ(recorder.results[0].kind, xmpp::VCardStore);
        EXPECT_EQ(recorder.results[0].error, xmpp::StanzaErrorNone);
    }

    live.onReader([&] { manager->requestVCard(bare, &recorder); });
    ASSERT_TRUE(live.waitUntil([&] { return recorder.results.size() >= 2 || !recorder.cards.empty(); }));
    {
        std::lock_guard<std::mutex> lock(live.mutex());
        EXPECT_TRUE(recorder.cards.empty()) << "the server accepted the two-child fetch: " << recorder.cards[0];
        ASSERT_EQ(recorder.results.size(), 2u);
        EXPECT_EQ(recorder.results[1].kind, xmpp::VCardFetch);
        EXPECT_EQ(recorder.results[1].error, xmpp::StanzaErrorBadRequest);
    }
    live.onReader([&] { manager.reset(); });

    // What was stored, read with a plain one-child request.
    kxtest::RawXmppStream raw;
    ASSERT_TRUE(raw.connect(server.c2sPort()));
    ASSERT_TRUE(rawLogin(raw, server, user));
    auto stored = raw.iq("get", "<vCard xmlns='vcard-temp'/>", bare);
    ASSERT_TRUE(realservers::isResult(stored)) << realservers::xml(stored);
    const std::string text = stored->toXml();
    EXPECT_NE(text.find("<FN>Interop Tester</FN>"), std::string::npos) << text;
    EXPECT_NE(text.find("<NICKNAME>tester &amp; co</NICKNAME>"), std::string::npos) << text;
}

// A contact added by our client arrives as the server's roster push; the next
// login's roster holds it with its name and group.
inline void rosterAddAndReload(kxtest::RealServer& server, const std::string& user, const std::string& contact) {
    const std::string contactJid = contact + "@" + server.domain();
    {
        LiveClient live(server, user, server.password(user), "roster");
        RosterRecorder roster(live);
        live.client().rosterManager()->setListener(&roster, false);
        ASSERT_TRUE(live.startAndLogIn()) << describe(live);
        {
            std::lock_guard<std::mutex> lock(live.mutex());
            EXPECT_EQ(roster.received, 1);
        }
        live.client().rosterManager()->add(xmpp::JID(contactJid), "Contact Name",
                                           {xmpp::RosterGroupEntry{"Friends", 0}});
        ASSERT_TRUE(live.waitUntil([&] { return contains(roster.added, contactJid); })) << describe(live);
        std::string name;
        std::vector<std::string> groups;
        live.onReader([&] {
            if (xmpp::RosterItem* item = live.client().rosterManager()->getRosterItem(xmpp::JID(contactJid))) {
                name = item->name();
                for (const auto& g : item->groups()) groups.push_back(g.name);
            }
        });
        EXPECT_EQ(name, "Contact Name");
        EXPECT_EQ(groups, std::vector<std::string>{"Friends"});
    }
    LiveClient again(server, user, server.password(user), "roster2");
    RosterRecorder roster(again);
    again.client().rosterManager()->setListener(&roster, false);
    ASSERT_TRUE(again.startAndLogIn()) << describe(again);
    std::lock_guard<std::mutex> lock(again.mutex());
    ASSERT_EQ(roster.items.size(), 1u) << roster.snapshot.xml;
    EXPECT_EQ(roster.items[0].jid, contactJid);
    EXPECT_EQ(roster.items[0].name, "Contact Name");
    EXPECT_EQ(roster.items[0].groups, std::vector<std::string>{"Friends"});
    EXPECT_EQ(roster.items[0].subscription, "none");
}

}  // namespace realint
