/*
 * Feeds server stanzas to a client and checks which registered handlers are called, in what order,
 * and what is sent back. Recorders write each call into one shared journal, so a single comparison
 * proves both the order across handlers and the absence of further calls. The tests cover iq,
 * presence, subscription, tag, message and invitation routing, then stanzas too large to parse and
 * registrations kept over a reconnect. Journal and sent data pile up, so a test clears them
 * between steps.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/stream/disco.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/stream/mucinvitationhandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/stream/subscriptionhandler.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xmpp::test {
namespace {

// Every handler appends "<name>:<what>" to one shared journal.
using Journal = std::vector<std::string>;

class IqRecorder : public IqHandler {
public:
    // The result is returned by both callbacks. True means handled; false declines, and when
    // nobody else accepts a get or set the client answers it with service-unavailable.
    IqRecorder(Journal& journal, std::string name, bool result = true)
        : m_journal(journal), m_name(std::move(name)), m_result(result) {}
    bool onIq(Stanza* stanza) override {
        m_journal.push_back(m_name + ":iq:" + stanza->id());
        return m_result;
    }
    bool onIqReply(Stanza* stanza, int context) override {
        // The context is the number given to trackId, which shows that the client hands it back
        // with the reply.
        m_journal.push_back(m_name + ":reply:" + stanza->id() + ":" + std::to_string(context));
        return m_result;
    }

private:
    Journal& m_journal;
    std::string m_name;
    bool m_result;
};

// One recorder serves three interfaces, so a test can register the same object in several roles
// and tell from the journal which role was called.
class PresenceRecorder : public PresenceHandler, public SubscriptionHandler, public MessageHandler {
public:
    PresenceRecorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void onPresence(Stanza* stanza) override { m_journal.push_back(m_name + ":presence:" + stanza->from().full()); }
    void onSubscription(Stanza* stanza) override {
        m_journal.push_back(m_name + ":subscription:" + stanza->attributeValue("type"));
    }
    void handleMessage(Stanza* stanza, MessageSession* session) override {
        // The ":session" suffix separates a message routed through a MessageSession from one given
        // to the general message handlers.
        m_journal.push_back(m_name + ":message:" + stanza->bodyText() + (session ? ":session" : ""));
    }
    void handleMessageWithoutBody(Stanza*, MessageSession*) override {}
    // Writes the number of children that were kept, since a cut message still carries those
    // completed before the bound was passed.
    void handleOversizedMessage(Stanza* stanza, MessageSession* session) override {
        m_journal.push_back(m_name + ":cut:" + stanza->attributeValue("seq_id") + ":" +
                            std::to_string(stanza->childList().size()) + (session ? ":session" : ""));
    }

private:
    Journal& m_journal;
    std::string m_name;
};

class ElementRecorder : public TagHandler {
public:
    ElementRecorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void handleTag(Tag* tag) override { m_journal.push_back(m_name + ":tag:" + tag->elementName()); }

private:
    Journal& m_journal;
    std::string m_name;
};

class SessionRecorder : public MessageSessionHandler {
public:
    SessionRecorder(Journal& journal, MessageHandler* handler) : m_journal(journal), m_handler(handler) {}
    // The handler is set on the session within this call, before the message that opened the
    // session is delivered. That is why the very first message already shows up as
    // "h:message:...:session".
    void handleMessageSession(MessageSession* session) override {
        m_journal.push_back("new-session:" + session->peer().full());
        session->setMessageHandler(m_handler);
        sessions.push_back(session);
    }
    // Pointers to sessions the client created; the recorder does not delete them.
    std::vector<MessageSession*> sessions;

private:
    Journal& m_journal;
    MessageHandler* m_handler;
};

class DispatchTest : public StreamTest {
protected:
    // A fixture member, so it outlives the recorders that test bodies declare and that hold
    // references to it.
    Journal journal;
};

TEST_F(DispatchTest, UnhandledGetAndSetGetServiceUnavailable) {
    // The reply takes its "to" from the request's "from". The second request has no "from", and
    // its reply accordingly has no "to".
    receive("<iq type='get' id='q1' from='bob@example.org/res'><query xmlns='urn:nobody'/></iq>");
    EXPECT_EQ(sent(),
              "<iq type='error' id='q1' to='bob@example.org/res'><error type='cancel'>"
              "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
              "</error></iq>");
    conn->clearSent();
    receive("<iq type='set' id='q2'><query xmlns='urn:nobody'/></iq>");
    EXPECT_EQ(sent(),
              "<iq type='error' id='q2'><error type='cancel'>"
              "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
              "</error></iq>");
    conn->clearSent();
    // A result or error is never answered with an error, even when nobody handles it; otherwise
    // two sides could bounce errors forever.
    receive("<iq type='result' id='q3'/><iq type='error' id='q4'/>");
    EXPECT_EQ(sent(), "");
}

TEST_F(DispatchTest, IqReachesEveryMatchingNamespaceInOrder) {
    IqRecorder b(journal, "b");
    // a declines and b accepts: one accepting handler is enough to suppress the error reply.
    IqRecorder a(journal, "a", false);
    IqRecorder replaced(journal, "old");
    client.addIqHandler(&replaced, "urn:b");
    // A namespace holds one iq handler, so this displaces the one registered just above, which
    // never appears in the journal.
    client.addIqHandler(&b, "urn:b");
    client.addIqHandler(&a, "urn:a");
    // A null handler and an empty namespace register nothing: a is still called only once per
    // stanza.
    client.addIqHandler(nullptr, "urn:c");
    client.addIqHandler(&a, "");
    receive("<iq type='get' id='1'><x xmlns='urn:b'/><y xmlns='urn:a'/></iq>");
    // a comes first although b was registered earlier and its child stands first in the stanza;
    // the order follows the namespaces, "urn:a" before "urn:b".
    EXPECT_EQ(journal, (Journal{"a:iq:1", "b:iq:1"}));
    EXPECT_EQ(sent(), "");  // b handled it

    journal.clear();
    client.removeIqHandler("urn:b");
    receive("<iq type='get' id='2'><x xmlns='urn:b'/><y xmlns='urn:a'/></iq>");
    EXPECT_EQ(journal, Journal{"a:iq:2"});
    EXPECT_NE(sent().find("service-unavailable"), std::string::npos);  // a declined
}

TEST_F(DispatchTest, TrackedIdSurvivesSetAndIsUsedUpByResult) {
    IqRecorder declining(journal, "t", false);
    // Context 7 must come back in the journal. The two calls after it, with a null handler and an
    // empty id, must leave no trace.
    client.trackId(&declining, "r1", 7);
    client.trackId(nullptr, "r2", 1);
    client.trackId(&declining, "", 1);
    // The set reaches the tracker without using up the id, the first result reaches it and removes
    // the entry, and the second result finds nothing. Three stanzas therefore give two journal
    // lines.
    receive("<iq type='set' id='r1'/>");
    receive("<iq type='result' id='r1'/>");
    receive("<iq type='result' id='r1'/>");
    EXPECT_EQ(journal, (Journal{"t:reply:r1:7", "t:reply:r1:7"}));
    // The declined set was answered; the results were not.
    EXPECT_EQ(sent(),
              "<iq type='error' id='r1'><error type='cancel'>"
              "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
              "</error></iq>");

    journal.clear();
    client.trackId(&declining, "r3", 1);
    client.trackId(&declining, "r4", 2);
    // Drops every id tracked for this handler at once, here both r3 and r4.
    client.forgetIdHandler(&declining);
    receive("<iq type='result' id='r3'/><iq type='error' id='r4'/>");
    EXPECT_TRUE(journal.empty());
}

TEST_F(DispatchTest, JidPresenceHandlerHidesThePresenceFromGeneralOnes) {
    PresenceRecorder general(journal, "general");
    PresenceRecorder bob1(journal, "bob1");
    PresenceRecorder bob2(journal, "bob2");
    client.addPresenceHandler(&general);
    // The resource given at registration does not count: handlers added for "/any" and "/other"
    // both receive presence from "/r1". Carol has no handler of her own, so only hers reaches the
    // general one.
    client.addJidPresenceHandler(JID("bob@example.org/any"), &bob1);
    client.addJidPresenceHandler(JID("bob@example.org/other"), &bob2);
    receive("<presence from='bob@example.org/r1'/><presence from='carol@example.org/r'/>");
    EXPECT_EQ(journal, (Journal{"bob1:presence:bob@example.org/r1", "bob2:presence:bob@example.org/r1",
                                "general:presence:carol@example.org/r"}));

    journal.clear();
    // Removal ignores the resource too, and takes out just the named handler; bob2 stays and still
    // hides the presence from the general handler.
    client.removeJidPresenceHandler(JID("bob@example.org/r9"), &bob1);
    receive("<presence from='bob@example.org/r1'/>");
    EXPECT_EQ(journal, Journal{"bob2:presence:bob@example.org/r1"});

    journal.clear();
    client.addJidPresenceHandler(JID("bob@example.org/r1"), &bob1);
    client.addJidPresenceHandler(JID(), &bob1);  // no server: ignored
    // A null handler removes all those registered for the account, bob1 and bob2 alike. With none
    // left, bob's presence goes to the general handler again.
    client.removeJidPresenceHandler(JID("bob@example.org/x"), nullptr);
    receive("<presence from='bob@example.org/r1'/>");
    EXPECT_EQ(journal, Journal{"general:presence:bob@example.org/r1"});
}

TEST_F(DispatchTest, SubscriptionsReachEverySubscriptionHandler) {
    PresenceRecorder one(journal, "one");
    PresenceRecorder two(journal, "two");
    client.addSubscriptionHandler(&one);
    client.addSubscriptionHandler(&two);
    // Registering twice is not merged: the handler is called twice, at its places in registration
    // order.
    client.addSubscriptionHandler(&one);
    // Also registered for presence, to show that a subscription stanza does not reach presence
    // handlers as well.
    client.addPresenceHandler(&one);
    receive("<presence type='subscribe' from='bob@example.org'/>");
    EXPECT_EQ(journal,
              (Journal{"one:subscription:subscribe", "two:subscription:subscribe", "one:subscription:subscribe"}));
    journal.clear();
    // A single removal clears both registrations of this handler.
    client.removeSubscriptionHandler(&one);
    receive("<presence type='unsubscribed' from='bob@example.org'/>");
    EXPECT_EQ(journal, Journal{"two:subscription:unsubscribed"});
}

TEST_F(DispatchTest, TagHandlersMatchByNameAndNamespace) {
    ElementRecorder any(journal, "any");
    ElementRecorder ns(journal, "ns");
    // The element without an xmlns attribute reaches both handlers of its name, whatever namespace
    // they registered. Once the element names a namespace, only the handler registered for that
    // one is called.
    client.addTagHandler(&any, "custom", "urn:other");
    client.addTagHandler(&ns, "custom", "urn:mine");
    // An empty name is no wildcard: <other> in urn:mine reaches nobody, and <custom> is reported
    // once, not twice.
    client.addTagHandler(&ns, "", "urn:mine");
    receive("<custom/>");
    EXPECT_EQ(journal, (Journal{"any:tag:custom", "ns:tag:custom"}));
    journal.clear();
    receive("<custom xmlns='urn:mine'/><other xmlns='urn:mine'/>");
    EXPECT_EQ(journal, Journal{"ns:tag:custom"});
    journal.clear();
    client.removeTagHandler(&ns, "custom", "urn:mine");
    receive("<custom xmlns='urn:mine'/>");
    EXPECT_TRUE(journal.empty());
}

// An element handed over to be dropped reaches the handlers as one that is
// copied does: a stanza with its children, and an element of another name
// whole (a tag handler receives the element itself, not a stanza of it).
TEST_F(DispatchTest, TakenElementsReachTheHandlersWhole) {
    PresenceRecorder messages(journal, "m");
    client.addMessageHandler(&messages);
    // Counts direct children only: <a/> and <b> make 2, while <c/> inside <b> is not counted. A
    // lost child would change the number.
    struct ChildCounter : TagHandler {
        std::vector<std::string> seen;
        void handleTag(Tag* tag) override {
            seen.push_back(tag->elementName() + ":" + std::to_string(tag->childList().size()));
        }
    } custom;
    client.addTagHandler(&custom, "custom", "urn:mine");
    // Both passes use the same registrations and must give equal results; the records are cleared
    // so the second pass cannot pass on the first one's entries.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "copied");
        journal.clear();
        custom.seen.clear();
        for (const char* xml : {"<message from='bob@example.org/r'><body>one &amp; two</body></message>",
                                "<custom xmlns='urn:mine'><a/><b><c/></b></custom>"}) {
            TagParse parsed(xml);
            ASSERT_NE(parsed.tag(), nullptr);
            // The copy is detached from the parser's tree and owned here, in both passes. Even
            // processTakenTag must leave the element itself to be deleted by this pointer.
            std::unique_ptr<Tag> element(parsed.tag()->deepCopy());
            if (taken) {
                client.processTakenTag(element.get());
            } else {
                client.processTag(element.get());
            }
        }
        EXPECT_EQ(journal, Journal{"m:message:one & two"});
        EXPECT_EQ(custom.seen, std::vector<std::string>{"custom:2"});
    }
}

TEST_F(DispatchTest, ConsumedElementsAreNotDispatched) {
    PresenceRecorder general(journal, "general");
    client.addPresenceHandler(&general);
    // With this set the client notes the element names and stops there: no handler runs, and the
    // unanswered get draws no service-unavailable either.
    client.consumeElements = true;
    receive("<presence from='bob@example.org/r'/><iq type='get' id='x'/>");
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(client.elements, (std::vector<std::string>{"presence", "iq"}));
}

TEST_F(DispatchTest, NewSenderGetsOneSessionWhichKeepsTheConversation) {
    PresenceRecorder handler(journal, "h");
    PresenceRecorder fallback(journal, "fallback");
    SessionRecorder sessions(journal, &handler);
    client.addMessageHandler(&fallback);
    // With mask 0 the handler is offered a new session for the chat message below;
    // SessionHandlerSlotsFollowTheMask shows what a nonzero mask leaves out.
    client.setMessageSessionHandler(&sessions, 0);
    receive("<message type='chat' from='bob@example.org/r1'><body>one</body></message>");
    receive("<message type='chat' from='bob@example.org/r1'><body>two</body></message>");
    // Another resource of the same account finds the session by bare JID.
    receive("<message type='chat' from='bob@example.org/r2'><body>three</body></message>");
    EXPECT_EQ(journal, (Journal{"new-session:bob@example.org/r1", "h:message:one:session", "h:message:two:session",
                                "h:message:three:session"}));
    ASSERT_EQ(sessions.sessions.size(), 1u);
    // The session's mask comes from the type of the message that opened it, not from the 0 used at
    // registration.
    EXPECT_EQ(sessions.sessions[0]->subtypeMask(), SubtypeMessageChat);

    // An error message goes to the first session, whoever sent it.
    journal.clear();
    receive("<message type='error' from='zed@example.org'><body>err</body></message>");
    EXPECT_EQ(journal, Journal{"h:message:err:session"});

    // Without a new-session handler, other senders reach the message handlers.
    journal.clear();
    // Null clears the handler that was set. Bob's open session is untouched by this, and is
    // disposed of separately below.
    client.removeMessageSessionHandler(nullptr);
    receive("<message type='headline' from='news@example.org'><body>hl</body></message>");
    EXPECT_EQ(journal, Journal{"fallback:message:hl"});

    journal.clear();
    // After disposal bob is an unknown sender again, and as no new-session handler is set, his
    // message goes to the fallback.
    client.disposeMessageSession(sessions.sessions[0]);
    receive("<message type='chat' from='bob@example.org/r1'><body>four</body></message>");
    EXPECT_EQ(journal, Journal{"fallback:message:four"});
}

TEST_F(DispatchTest, SessionHandlerSlotsFollowTheMask) {
    PresenceRecorder handler(journal, "h");
    PresenceRecorder fallback(journal, "fallback");
    SessionRecorder chat(journal, &handler);
    client.addMessageHandler(&fallback);
    // Only chat messages may open a session here, so the normal message falls through to the
    // general handler and the chat one does not.
    client.setMessageSessionHandler(&chat, SubtypeMessageChat);
    receive("<message type='normal' from='a@example.org/r'><body>n</body></message>");
    receive("<message type='chat' from='b@example.org/r'><body>c</body></message>");
    EXPECT_EQ(journal, (Journal{"fallback:message:n", "new-session:b@example.org/r", "h:message:c:session"}));
    // A "type" child holding groupchat is dropped when no session takes it.
    journal.clear();
    // The message has no type attribute, just the child element. The fallback, which did take the
    // normal message above, must not see this one.
    receive("<message from='c@example.org/r'><type>groupchat</type><body>g</body></message>");
    EXPECT_TRUE(journal.empty());
}

// What goes past the parser's bounds (a line of 33 MiB, stanzas nested 1,030
// deep) reaches no handler as a whole stanza: a message goes to its session
// as one cut, an iq that asks is refused, the rest is dropped, each said in
// the log; and the stream, with the line behind them in the same read, goes
// on.
TEST_F(DispatchTest, StanzasPastTheParsersBoundsAreAnsweredForAndTheStreamGoesOn) {
    PresenceRecorder handler(journal, "h");
    SessionRecorder sessions(journal, &handler);
    IqRecorder iqs(journal, "iq");
    client.addIqHandler(&iqs, "urn:deep");
    client.addPresenceHandler(&handler);
    client.setMessageSessionHandler(&sessions, 0);
    RecordingLog log;
    // Registered before anything is received, so the warnings for all the cut stanzas are caught.
    client.logInstance().addLogHandler(LogWarning, AreaStream, &log);

    std::string deep;
    // Opens 1,030 levels and closes them all again, so the text is well formed and depth alone
    // takes it past the bound.
    for (int i = 0; i < 1030; ++i) deep += "<a>";
    for (int i = 0; i < 1030; ++i) deep += "</a>";
    // Everything is passed in one call, so the parser must find the end of each cut stanza by
    // itself to reach the next one. 33u << 20 is 34,603,008 bytes of body text.
    receive("<message type='chat' from='bob@example.org/r' seq_id='big'><body>" + std::string(33u << 20, 'x') +
            "</body></message>"
            "<message type='chat' from='bob@example.org/r' seq_id='deep'><nick>Bob</nick>" +
            deep +
            "</message>"
            "<iq type='get' id='q1' from='bob@example.org/r'><query xmlns='urn:deep'>" +
            deep +
            "</query></iq>"
            "<iq type='result' id='q2'>" +
            deep +
            "</iq>"
            "<presence from='carol@example.org/r'>" +
            deep +
            "</presence>"
            "<message type='chat' from='bob@example.org/r' seq_id='next'><body>next</body></message>");

    // "big" keeps 0 children because its only child, the body, never completed; "deep" keeps 1,
    // the <nick> that was closed before the nesting began. The iqs and the presence leave no
    // entry.
    EXPECT_EQ(journal, (Journal{"new-session:bob@example.org/r", "h:cut:big:0:session", "h:cut:deep:1:session",
                                "h:message:next:session"}));
    // Only the get is answered: q2 is a result, and results are not replied to. The error is
    // policy-violation, not the service-unavailable of an unhandled request.
    EXPECT_EQ(sent(),
              "<iq type='error' id='q1' to='bob@example.org/r'><error type='modify'>"
              "<policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_TRUE(listener.events().empty());
    EXPECT_EQ(client.connectionState(), 2);
    const auto lines = log.lines(AreaStream);
    // One line for each cut stanza: the two messages, the two iqs and the presence. The final
    // message fits and adds none.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("went past the parser's bounds"), std::string::npos);
    EXPECT_NE(lines[0].find("seq_id='big'"), std::string::npos);
}

class InvitationRecorder : public MUCInvitationHandler {
public:
    void handleMUCInvitation(const JID& room, const JID& from, const std::string& reason, const std::string& body,
                             const std::string& password, bool cont) override {
        // Joins the arguments with "|" so that one string comparison checks each of them and their
        // order; the flag is written as "cont" or left blank.
        line =
            room.full() + "|" + from.full() + "|" + reason + "|" + body + "|" + password + "|" + (cont ? "cont" : "");
    }
    std::string line;
};

TEST_F(DispatchTest, GroupChatInvitationGoesToItsHandler) {
    InvitationRecorder invitations;
    PresenceRecorder fallback(journal, "fallback");
    client.addMessageHandler(&fallback);
    const size_t features = client.disco()->features().size();
    client.setMucInvitationHandler(&invitations);
    // Setting the handler also announces the group chat namespace in the client's disco features,
    // appended at the end.
    EXPECT_EQ(client.disco()->features().size(), features + 1);
    EXPECT_EQ(client.disco()->features().back(), NS_MUC);
    receive(
        "<message from='room@conf.example.org'><body>b</body>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><invite from='bob@example.org/r'>"
        "<reason>come</reason><continue/></invite><password>pw</password></x></message>");
    // The room is the sender of the message, the inviter comes from the <invite> element, and the
    // body is that of the enclosing message. The fallback must not get the message a second time.
    EXPECT_EQ(invitations.line,
              JID("room@conf.example.org").full() + "|" + JID("bob@example.org/r").full() + "|come|b|pw|cont");
    EXPECT_TRUE(journal.empty());
    client.clearMucInvitationHandler();
    // With the handler cleared, a message carrying an invitation is dispatched like an ordinary
    // one.
    receive(
        "<message from='room@conf.example.org'><body>b2</body>"
        "<x xmlns='http://jabber.org/protocol/muc#user'><invite/></x></message>");
    EXPECT_EQ(journal, Journal{"fallback:message:b2"});
}

TEST_F(DispatchTest, RegistriesSurviveDisconnection) {
    IqRecorder handler(journal, "h");
    client.addIqHandler(&handler, "urn:x");
    client.trackId(&handler, "t", 3);
    ASSERT_TRUE(client.reconnect(false));
    // Reconnecting replaces the connection object, so the pointer must be fetched anew, and the
    // server's header must come in before any stanza can.
    conn = client.memory();
    receive(kServerHeader);
    receive("<iq type='get' id='t'><q xmlns='urn:x'/></iq>");
    // The get matches by namespace and by tracked id, so the handler is called twice, the
    // namespace match first. Both registrations were made before the reconnect.
    EXPECT_EQ(journal, (Journal{"h:iq:t", "h:reply:t:3"}));
}

}  // namespace
}  // namespace xmpp::test
