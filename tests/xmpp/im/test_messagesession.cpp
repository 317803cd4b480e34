/*
 * Drives message sessions over a fake stream and compares the XML they write and the handler calls
 * they cause with exact expected text. Tests push stanzas in with receive(), read what went out
 * with sent(), and collect handler calls as strings in one journal, so a single comparison covers
 * both content and order. Sessions and filters are created with plain new and never deleted here:
 * the stream owns its sessions and a session owns its filters. Stream ids are drawn from one
 * counter, so the ids and threads expected in a test depend on the order of the calls before them.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/im/mucmessagesession.h"
#include "xmpp/stream/messagefilter.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace xmpp::test {
namespace {

using Journal = std::vector<std::string>;

// Writes "<name>:<body or nobody>:<sender>:<thread>:<session or none>" per message.
class MessageRecorder : public MessageHandler {
public:
    MessageRecorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void handleMessage(Stanza* stanza, MessageSession* session) override { add(stanza->bodyText(), stanza, session); }
    // The literal "nobody" keeps this call apart from handleMessage() with an empty body, which
    // leaves the field blank. The group chat test relies on that difference.
    void handleMessageWithoutBody(Stanza* stanza, MessageSession* session) override { add("nobody", stanza, session); }
    std::vector<MessageSession*> sessions;

private:
    void add(const std::string& what, Stanza* stanza, MessageSession* session) {
        // The thread is read from the stanza, not from the session. A blank field therefore means
        // the message carried no thread and none was stamped on it, even if the session already
        // has one.
        m_journal.push_back(m_name + ":" + what + ":" + stanza->from().full() + ":" + stanza->thread() + ":" +
                            (session ? "session" : "none"));
        sessions.push_back(session);
    }
    // Held by reference so that several recorders can write to one journal; their entries then
    // show which recorder was called and in what order.
    Journal& m_journal;
    std::string m_name;
};

// Stands in for an application that accepts new conversations: it keeps each session it is given
// and attaches the message handler during the callback.
class NewSessions : public MessageSessionHandler {
public:
    explicit NewSessions(MessageHandler* handler) : m_handler(handler) {}
    void handleMessageSession(MessageSession* session) override {
        // The handler has to be set here, inside the callback, because the message that caused the
        // session is delivered right afterwards. Set later, it would miss that first message.
        session->setMessageHandler(m_handler);
        made.push_back(session);
    }
    std::vector<MessageSession*> made;

private:
    MessageHandler* m_handler;
};

// Makes filter lifetime visible: the destructor adds one to an outside counter, which must outlive
// the filter. Constructing it with a session is enough to attach it.
class CountingFilter : public MessageFilter {
public:
    CountingFilter(MessageSession* session, int* deleted) : MessageFilter(session), m_deleted(deleted) {}
    ~CountingFilter() override { ++*m_deleted; }
    void decorate(Tag*) override {}
    void filter(Stanza*) override {}

private:
    int* m_deleted;
};

// The stream's own JID is alice@example.org, so stream ids run alice1, alice2, ...
class MessageSessionTest : public StreamTest {
protected:
    // The session registers itself with the client on construction, so the caller must not delete
    // the returned pointer. With the default mask of 0, tests receive chat messages without naming
    // a subtype.
    MessageSession* open(const std::string& peer, bool adopt = true, int mask = 0) {
        return new MessageSession(&client, JID(peer), adopt, mask);
    }

    Journal journal;
    MessageRecorder handler{journal, "h"};
};

// Covers the order of attributes and children, what empty arguments leave out, and escaping of the
// body.
TEST_F(MessageSessionTest, SendChatWritesServiceAttributesAndKeepsItsThread) {
    MessageSession* session = open("bob@example.org/pc");
    session->sendChat("hello", "subj", "pic.example.org:8080", "42");
    // The first send needs two stream ids: alice1 goes into the new thread, xmppalice1, and alice2
    // becomes the message id. Later sends keep the thread and take one id each, hence alice3 and
    // alice4 below.
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc' "
              "id='alice2' seq_id='42' picserver='pic.example.org:8080'>"
              "<body>hello</body><subject>subj</subject>"
              "<thread>xmppalice1</thread></message>");
    EXPECT_EQ(session->threadId(), "xmppalice1");

    // Sent text accumulates until it is cleared, so an exact comparison needs a clear before the
    // next send.
    conn->clearSent();
    session->sendChat("", "", "", "");
    // Empty subject, picture server and sequence number vanish from the stanza, but an empty body
    // is still written as an element.
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc' "
              "id='alice3'><body/><thread>xmppalice1</thread></message>");

    conn->clearSent();
    session->sendChat("a<b & 'c'", "", "", "7");
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc' "
              "id='alice4' seq_id='7'><body>a&lt;b &amp; &apos;c&apos;</body>"
              "<thread>xmppalice1</thread></message>");
}

TEST_F(MessageSessionTest, SendChatCarriesTheCoreFiltersInAttachmentOrder) {
    MessageSession* session = open("bob@example.org/pc");
    // The mask 15 has the four low bits set, and the four event elements appear in the output.
    // This filter is attached first, so its element comes before the chat state one.
    new MessageEventFilter(session, 15);
    new ChatStateFilter(session);
    session->sendChat("hi", "", "", "s1");
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc' "
              "id='alice2' seq_id='s1'><body>hi</body><thread>xmppalice1</thread>"
              "<x xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/></x>"
              "<active xmlns='http://jabber.org/protocol/chatstates'/></message>");
}

TEST_F(MessageSessionTest, OfflineFileNoticeIsUndecoratedAndWritesFiletypeSecond) {
    MessageSession* session = open("bob@example.org/pc");
    new ChatStateFilter(session);
    session->sendOfflineFileNotice("report.pdf", "99", "obj-1", "report.pdf", "1234", "1300", "10.0.0.5:9000",
                                   "10.0.0.5", "9000", "2", "pdf");
    // Neither an id attribute nor the chat state element appears, although a ChatStateFilter is
    // attached. The file type is the last argument but the second attribute, so the order of
    // arguments and attributes differs.
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc' "
              "seq_id='99'><body>report.pdf</body>"
              "<offlinefile object='obj-1' filetype='pdf' filename='report.pdf' "
              "filesize='1234' datalen='1300' address='10.0.0.5:9000' "
              "filedomain='10.0.0.5' fileport='9000' fileversion='2'>keepdata"
              "</offlinefile></message>");
    // The notice made the thread although it does not carry it.
    EXPECT_EQ(session->threadId(), "xmppalice1");

    conn->clearSent();
    session->sendOfflineFileNotice("", "", "obj-2", "", "", "", "", "", "", "", "");
    // Empty values drop their attributes, as in sendChat(), while the body element and the fixed
    // keepdata text stay.
    EXPECT_EQ(sent(),
              "<message type='chat' from='alice@example.org' to='bob@example.org/pc'>"
              "<body/><offlinefile object='obj-2'>keepdata</offlinefile></message>");

    conn->clearSent();
    session->sendChat("x", "", "", "");
    // A normal chat message after the notices carries the thread that the first notice created, so
    // no second thread is made.
    EXPECT_NE(sent().find("<thread>xmppalice1</thread>"), std::string::npos) << sent();
}

TEST_F(MessageSessionTest, FirstIncomingMessageFixesTheThread) {
    NewSessions sessions(&handler);
    client.setMessageSessionHandler(&sessions, 0);
    receive(
        "<message type='chat' from='bob@example.org/pc'><body>a</body>"
        "<thread>t-9</thread></message>");
    // This one has no thread. It still finds the existing session by its sender, and its journal
    // entry below keeps a blank thread because only the first message fixes or receives one.
    receive("<message type='chat' from='bob@example.org/pc'><body>b</body></message>");
    ASSERT_EQ(sessions.made.size(), 1u);
    MessageSession* withThread = sessions.made[0];
    EXPECT_EQ(withThread->threadId(), "t-9");
    withThread->sendChat("c", "", "", "");
    EXPECT_NE(sent().find("<thread>t-9</thread>"), std::string::npos) << sent();
    EXPECT_NE(sent().find("id='alice1'"), std::string::npos) << "no stream id spent on a thread";

    // Without a thread the session makes one and stamps it on the message.
    receive("<message type='chat' from='carol@example.org/pc'><body>d</body></message>");
    ASSERT_EQ(sessions.made.size(), 2u);
    // The reply to bob used alice1 as its message id, so the thread made for carol is built from
    // alice2.
    EXPECT_EQ(sessions.made[1]->threadId(), "xmppalice2");
    EXPECT_EQ(journal, (Journal{"h:a:bob@example.org/pc:t-9:session", "h:b:bob@example.org/pc::session",
                                "h:d:carol@example.org/pc:xmppalice2:session"}));
}

TEST_F(MessageSessionTest, ResourceAdoptionAndReset) {
    const std::string bob = "bob@" + SERVICE_DOMAIN;
    auto from = [&](const std::string& resource, const std::string& body) {
        receive("<message type='chat' from='" + bob + "/" + resource + "'><body>" + body + "</body></message>");
    };
    // Opened with a bare JID, so there is no resource yet and the first message that arrives can
    // supply one.
    MessageSession* session = open(bob);
    session->setMessageHandler(&handler);
    from("r1", "1");
    EXPECT_EQ(session->peer().full(), bob + "/r1");

    // Another resource still reaches the session (by bare JID) but is not adopted.
    from("r2", "2");
    EXPECT_EQ(session->peer().full(), bob + "/r1");
    EXPECT_EQ(journal.size(), 2u);

    session->resetPeerResource();
    // After the reset the peer is the bare JID again, which lets the next sender's resource be
    // adopted: r2 now succeeds where it was ignored before.
    EXPECT_EQ(session->peer().full(), bob);
    from("r2", "3");
    EXPECT_EQ(session->peer().full(), bob + "/r2");
    EXPECT_EQ(journal.size(), 3u);
    session->sendChat("x", "", "", "");
    // Adoption also decides where replies go: the outgoing message is addressed to the resource
    // adopted last.
    EXPECT_NE(sent().find("to='" + bob + "/r2'"), std::string::npos) << sent();

    // With adoption switched off, an incoming message from a full JID leaves the peer bare.
    MessageSession* fixed = open("dave@" + SERVICE_DOMAIN, false);
    receive("<message type='chat' from='dave@" + SERVICE_DOMAIN + "/r'><body>4</body></message>");
    EXPECT_EQ(fixed->peer().full(), "dave@" + SERVICE_DOMAIN);
}

TEST_F(MessageSessionTest, MessageWithoutDefaultBodyGoesToItsOwnOperation) {
    MessageSession* session = open("bob@example.org/pc");
    session->setMessageHandler(&handler);
    // The message language is en but its only body is marked de, so there is no default body and
    // the handler gets the call for messages without one.
    receive(
        "<message type='chat' from='bob@example.org/pc' xml:lang='en'>"
        "<body xml:lang='de'>hallo</body></message>");
    receive(
        "<message type='chat' from='bob@example.org/pc'><composing "
        "xmlns='http://jabber.org/protocol/chatstates'/></message>");
    // The first message is stamped with the newly made thread even though it has no usable body;
    // the second stays without a thread.
    EXPECT_EQ(journal,
              (Journal{"h:nobody:bob@example.org/pc:xmppalice1:session", "h:nobody:bob@example.org/pc::session"}));

    session->clearMessageHandler();
    receive("<message type='chat' from='bob@example.org/pc'><body>z</body></message>");
    // Still two entries: once the handler is cleared, a message with a body produces no call.
    EXPECT_EQ(journal.size(), 2u);
}

TEST_F(MessageSessionTest, RoutingByFullJidBareJidThreadAndMask) {
    MessageRecorder first(journal, "first");
    MessageRecorder second(journal, "second");
    MessageRecorder fallback(journal, "fallback");
    client.addMessageHandler(&fallback);

    // Creation order matters here: a is opened before b, so a wins whenever a rule picks the first
    // matching session.
    MessageSession* a = open("bob@example.org/r1", true, SubtypeMessageChat);
    a->setMessageHandler(&first);
    MessageSession* b = open("bob@example.org/r2", true, SubtypeMessageChat | SubtypeMessageNormal);
    b->setMessageHandler(&second);
    // Routing asks for a matching thread only of messages that carry one, and
    // a session takes its thread from the first message it handles.
    for (const auto& [session, xml] :
         {std::pair{a, "<message type='chat' from='bob@example.org/r1'><thread>ta</thread></message>"},
          std::pair{b, "<message type='chat' from='bob@example.org/r2'><thread>tb</thread></message>"}}) {
        // Passing the stanza straight to the session skips routing, so each session is certain to
        // get the thread meant for it.
        TagParse parsed(xml);
        session->handleMessage(parsed.stanza());
    }
    EXPECT_EQ(a->threadId(), "ta");
    EXPECT_EQ(b->threadId(), "tb");
    // Drops the two entries written while setting the threads, leaving only routed messages to
    // compare.
    journal.clear();

    // Full JID first; a thread of another conversation passes over a session.
    receive("<message type='chat' from='bob@example.org/r2'><body>1</body></message>");
    // The sender's full JID names b, but b has thread tb, so it is passed over. Session a matches
    // by bare JID and has thread ta, so the message lands there.
    receive(
        "<message type='chat' from='bob@example.org/r2'><body>2</body>"
        "<thread>ta</thread></message>");
    // A resource no session names: the first session whose bare JID matches.
    receive("<message type='chat' from='bob@example.org/r3'><body>3</body></message>");
    // The mask: normal messages only reach b, headlines neither.
    receive("<message from='bob@example.org/r1'><body>4</body></message>");
    receive("<message type='headline' from='bob@example.org/r1'><body>5</body></message>");
    // An error goes to the first session whoever sent it.
    receive("<message type='error' from='zed@example.org/x'><body>6</body></message>");
    // Message 4 has no type and counts as normal, so a's chat-only mask sends it on to b although
    // the sender is a's own peer. Message 5 fits neither mask and reaches the plain handler with
    // no session.
    EXPECT_EQ(journal, (Journal{"second:1:bob@example.org/r2::session", "first:2:bob@example.org/r2:ta:session",
                                "first:3:bob@example.org/r3::session", "second:4:bob@example.org/r1::session",
                                "fallback:5:bob@example.org/r1::none", "first:6:zed@example.org/x::session"}));
}

TEST_F(MessageSessionTest, NewSenderGetsASessionWithItsFiltersAndHandler) {
    MessageRecorder fallback(journal, "fallback");
    client.addMessageHandler(&fallback);
    NewSessions sessions(&handler);
    client.setMessageSessionHandler(&sessions, 0);

    receive(
        "<message type='chat' from='bob@example.org/pc' id='m1'><body>hi</body>"
        "<x xmlns='jabber:x:event'><delivered/></x></message>");
    ASSERT_EQ(sessions.made.size(), 1u);
    MessageSession* session = sessions.made[0];
    EXPECT_EQ(session->peer().full(), "bob@example.org/pc");
    EXPECT_EQ(session->subtypeMask(), SubtypeMessageChat);
    EXPECT_TRUE(session->resourceAdoption());
    // Only the session's handler has an entry. The fallback shares this journal, so its absence
    // shows that a message taken by a new session is not also given to the general handler.
    EXPECT_EQ(journal, Journal{"h:hi:bob@example.org/pc:xmppalice1:session"});

    // Filters attached after the first message see the next ones; the
    // sender's next message finds the session instead of making another.
    auto* states = new ChatStateFilter(session);
    receive("<message type='chat' from='bob@example.org/pc'><body>again</body></message>");
    EXPECT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(journal.back(), "h:again:bob@example.org/pc::session");
    EXPECT_FALSE(states->enabled()) << "a filter without handler turns chat states off";

    // A groupchat marker child that no session takes is dropped, with no new session.
    journal.clear();
    receive("<message from='room@example.org/x'><type>groupchat</type><body>g</body></message>");
    // The fallback writes to this journal too, so an empty journal means that neither it nor a
    // session handler saw the message.
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(sessions.made.size(), 1u);
    client.removeMessageSessionHandler(&sessions);
}

TEST_F(MessageSessionTest, FiltersReadIncomingMessagesBeforeTheHandler) {
    // One object serves both filter interfaces, so state and event calls land in the same journal
    // as the message handler's. The enum values are written as numbers.
    class StateRecorder : public ChatStateHandler, public MessageEventHandler {
    public:
        explicit StateRecorder(Journal& journal) : m_journal(journal) {}
        void handleChatState(const JID& from, ChatState state) override {
            m_journal.push_back("state:" + from.full() + ":" + std::to_string(state));
        }
        void handleMessageEvent(const JID& from, MessageEventType event) override {
            m_journal.push_back("event:" + from.full() + ":" + std::to_string(event));
        }

    private:
        Journal& m_journal;
    } recorder(journal);

    MessageSession* session = open("bob@example.org/pc");
    session->setMessageHandler(&handler);
    auto* events = new MessageEventFilter(session, 15);
    events->setEventHandler(&recorder);
    auto* states = new ChatStateFilter(session);
    states->setChatStateHandler(&recorder);

    receive(
        "<message type='chat' from='bob@example.org/pc' id='q1'><body>hi</body>"
        "<x xmlns='jabber:x:event'><delivered/><composing/></x>"
        "<active xmlns='http://jabber.org/protocol/chatstates'/></message>");
    receive(
        "<message type='chat' from='bob@example.org/pc'>"
        "<x xmlns='jabber:x:event'><composing/><id>q0</id></x>"
        "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>");
    // The first message has a body, so its event element is a request and its active state goes
    // unreported. The second has none, so its event and state are reported, in the order the
    // filters were attached and ahead of the message handler.
    EXPECT_EQ(journal, (Journal{"h:hi:bob@example.org/pc:xmppalice1:session", "event:bob@example.org/pc:8",
                                "state:bob@example.org/pc:2", "h:nobody:bob@example.org/pc::session"}));

    // An event notice leaves the peer's request standing ...
    events->raiseMessageEvent(MessageEventDelivered);
    // The notice quotes q1, the id of the message that asked for events, not the q0 named in the
    // later notice.
    EXPECT_EQ(sent(),
              "<message to='bob@example.org/pc'><x xmlns='jabber:x:event'><id>q1</id>"
              "<delivered/></x></message>");
    // ... a bodiless message without events withdraws it.
    conn->clearSent();
    // The paused element has no chat state namespace of its own, yet it is reported as state 4
    // below.
    receive("<message type='chat' from='bob@example.org/pc'><paused/></message>");
    events->raiseMessageEvent(MessageEventComposing);
    // Message q1 had asked for composing as well, so the silence comes from the withdrawn request
    // and not from an event the peer never wanted.
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(Journal(journal.end() - 2, journal.end()),
              (Journal{"state:bob@example.org/pc:4", "h:nobody:bob@example.org/pc::session"}));

    // The thread equals the one the session made earlier. A different one would make routing pass
    // over this session.
    receive(
        "<message type='chat' from='bob@example.org/pc' id='q2'><body>more</body>"
        "<x xmlns='jabber:x:event'><delivered/></x><thread>xmppalice1</thread>"
        "<active xmlns='http://jabber.org/protocol/chatstates'/></message>");
    // The new request replaces the old state: the notice now quotes q2. The chat state change that
    // follows is a separate stanza, with a type attribute that the event notice lacks.
    events->raiseMessageEvent(MessageEventDelivered);
    states->setChatState(ChatStateComposing);
    EXPECT_EQ(sent(),
              "<message to='bob@example.org/pc'><x xmlns='jabber:x:event'><id>q2</id>"
              "<delivered/></x></message>"
              "<message to='bob@example.org/pc' type='chat'><composing "
              "xmlns='http://jabber.org/protocol/chatstates'/></message>");

    // A peer that writes without chat states gets no more notices.
    conn->clearSent();
    receive("<message type='chat' from='bob@example.org/pc'><body>plain</body></message>");
    states->setChatState(ChatStatePaused);
    EXPECT_EQ(sent(), "");
}

// The text before the first dollar sign becomes the resource element and the rest becomes the
// picserver attribute. For example, a$b$c gives resource a and server b$c.
TEST_F(MessageSessionTest, GroupChatSplitsExtraAtTheFirstDollar) {
    const struct {
        const char* extra;
        // Each string starts with a space because it is pasted directly behind the closing quote
        // of the "to" attribute.
        const char* attributes;  // after "to"
        // An empty resource is still written as an element, whereas an empty server drops its
        // attribute, as the cases "$pic" and "pc$" show.
        const char* resource;
    } cases[] = {
        {"pc$pic.example.org", " seq_id='5' picserver='pic.example.org'", "<resource>pc</resource>"},
        {"pc", " seq_id='5'", "<resource>pc</resource>"},
        {"pc$", " seq_id='5'", "<resource>pc</resource>"},
        {"$pic", " seq_id='5' picserver='pic'", "<resource/>"},
        {"a$b$c", " seq_id='5' picserver='b$c'", "<resource>a</resource>"},
        {"", " seq_id='5'", "<resource/>"},
    };
    auto* room = new MUCMessageSession(&client, JID("room@conf.example.org/me"));
    for (const auto& c : cases) {
        conn->clearSent();
        room->sendGroupChat("hello", c.extra, "5");
        EXPECT_EQ(sent(), std::string("<message type='groupchat' from='alice@example.org' "
                                      "to='room@conf.example.org/me'") +
                              c.attributes + "><body>hello</body>" + c.resource + "</message>")
            << c.extra;
    }
    EXPECT_EQ(room->threadId(), "") << "group chat neither makes nor uses a thread";

    conn->clearSent();
    room->sendGroupChat("", "r", "");
    EXPECT_EQ(sent(),
              "<message type='groupchat' from='alice@example.org' "
              "to='room@conf.example.org/me'><body/><resource>r</resource></message>");

    conn->clearSent();
    room->setSubject("news");
    // The subject goes to the bare room JID without the nickname, while group chat messages above
    // keep the full JID.
    EXPECT_EQ(sent(),
              "<message to='room@conf.example.org' type='groupchat'>"
              "<subject>news</subject></message>");
}

// A group chat session takes messages from other occupants of its room, but hands its handler a
// null session.
TEST_F(MessageSessionTest, GroupChatSessionPassesEverythingOnWithoutSession) {
    MessageRecorder fallback(journal, "fallback");
    client.addMessageHandler(&fallback);
    auto* room = new MUCMessageSession(&client, JID("room@conf.example.org/me"));
    EXPECT_EQ(room->subtypeMask(), 0x17000);
    room->setMessageHandler(&handler);
    receive(
        "<message type='groupchat' from='room@conf.example.org/bob'><body>hi</body>"
        "</message>");
    // This has a subject but no body. It still goes to handleMessage(), giving the blank field in
    // "h::", where a plain MessageSession would have made the call for a missing body.
    receive(
        "<message type='groupchat' from='room@conf.example.org/bob'>"
        "<subject>topic</subject></message>");
    // The room session does not take headlines, so this falls through to the client's general
    // handler.
    receive("<message type='headline' from='room@conf.example.org/x'><body>hl</body></message>");
    EXPECT_EQ(journal, (Journal{"h:hi:room@conf.example.org/bob::none", "h::room@conf.example.org/bob::none",
                                "fallback:hl:room@conf.example.org/x::none"}));
    EXPECT_EQ(room->peer().full(), "room@conf.example.org/me") << "no resource adoption";
    EXPECT_EQ(room->threadId(), "");
}

TEST_F(MessageSessionTest, StreamDeletesSessionsAndSessionsDeleteFilters) {
    // Declared before the stray session on purpose of lifetime: locals are destroyed in reverse
    // order, and the stray's filter still writes to this counter when the test ends.
    int deleted = 0;
    MessageSession* disposed = open("carol@example.org/pc");
    new CountingFilter(disposed, &deleted);
    new CountingFilter(disposed, &deleted);
    client.disposeMessageSession(disposed);
    EXPECT_EQ(deleted, 2);

    // A session the stream does not hold is left alone.
    MessageSession stray(nullptr, JID("x@example.org/pc"));
    new CountingFilter(&stray, &deleted);
    client.disposeMessageSession(&stray);
    // The count stays at 2 because the stray's filter is still alive after the call.
    EXPECT_EQ(deleted, 2);

    {
        TestClient other;
        new CountingFilter(new MessageSession(&other, JID("d@example.org/pc")), &deleted);
        new CountingFilter(new MessageSession(&other, JID("e@example.org/pc")), &deleted);
    }
    EXPECT_EQ(deleted, 4) << "the stream deletes the sessions it still holds";
}

}  // namespace
}  // namespace xmpp::test
