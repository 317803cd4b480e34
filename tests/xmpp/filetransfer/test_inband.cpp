// In-band bytestreams: the manager's open and close exchange and the stream's
// blocks, over the in-memory stream.
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/filetransfer/inbandbytestreammanager.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmpp::test {
namespace {

// The stanza texts below spell out the same full address, so they have to change together with
// this one.
const char* const kInBandPeer = "bob@example.org/pc";

// Turns each callback into one line of text, so that a test compares kind, order and number of
// events at once. Conditions are written as the number of their enum value, so reordering that
// enum changes the expected texts.
class InBandRecorder : public IbbRequestHandler, public IbbDataHandler {
public:
    bool onIncomingIbb(const JID& from, InBandBytestream* stream) override {
        events.push_back("incoming:" + from.full() + ":" + stream->sid());
        // Not owned. The pointer is stale once the manager or the session has deleted the stream.
        lastStream = stream;
        return answer;
    }
    void onOutgoingIbb(const JID& from, InBandBytestream* stream) override {
        events.push_back("outgoing:" + from.full() + ":" + stream->sid());
        lastStream = stream;
    }
    void onIbbRequestError(const JID& from, StanzaErrorCondition condition) override {
        events.push_back("requesterror:" + from.full() + ":" + std::to_string(condition));
    }
    void onIbbData(const std::string& data, const std::string& sid) override {
        events.push_back("data:" + sid + ":" + data);
    }
    void onIbbError(const std::string& sid, const JID& from, StanzaErrorCondition condition) override {
        events.push_back("error:" + sid + ":" + from.full() + ":" + std::to_string(condition));
    }
    void onIbbClosed(const std::string& sid, const JID& peer) override {
        events.push_back("closed:" + sid + ":" + peer.full());
    }

    // The reply to an incoming open: true accepts and false refuses, as long as the manager
    // decides synchronously.
    bool answer = true;
    InBandBytestream* lastStream = nullptr;
    std::vector<std::string> events;
};

class InBandTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        // The base SetUp has to run first, as the session is built on its client. The fixture does
        // not own the session through this pointer: ClosesAndOwnership gives it back with
        // disposeMessageSession and then clears the pointer.
        session = new MessageSession(&client, JID(kInBandPeer));
    }

    // Returns what was written since the last call and empties the buffer, so each check sees just
    // the stanzas of its own step.
    std::string takeSent() {
        std::string out = sent();
        conn->clearSent();
        return out;
    }

    // Offers a block size of 1024, different from the 4096 the stream uses, so a test can tell
    // which one was taken. The id comes back in the answer and tells several opens apart.
    void openFromPeer(const std::string& sid, const std::string& id = "o1") {
        receive("<iq type='set' from='bob@example.org/pc' to='alice@example.org/r' id='" + id +
                "'><open xmlns='http://jabber.org/protocol/ibb' sid='" + sid + "' block-size='1024'/></iq>");
    }

    // The text has to be base64 already. An empty seq leaves the attribute out, while an empty sid
    // is still written as an empty attribute.
    static std::string block(const std::string& sid, const std::string& seq, const std::string& text) {
        std::string xml =
            "<message from='bob@example.org/pc' to='alice@example.org/r'><data "
            "xmlns='http://jabber.org/protocol/ibb' sid='" +
            sid + "'";
        if (!seq.empty()) xml += " seq='" + seq + "'";
        return xml + ">" + text + "</data></message>";
    }

    MessageSession* session = nullptr;
    InBandRecorder recorder;
};

TEST_F(InBandTest, StanzasAreWrittenAsPeersExpectThem) {
    InBandBytestreamManager manager(&client);
    // Creating the manager registers it with the client but writes nothing to the stream.
    EXPECT_EQ(takeSent(), "");
    // The sid is given, so the first generated id, alice1, goes to the iq itself.
    ASSERT_TRUE(manager.requestStream(JID(kInBandPeer), &recorder, "s1"));
    EXPECT_EQ(takeSent(),
              "<iq type='set' to='bob@example.org/pc' id='alice1'><open sid='s1' block-size='4096' "
              "xmlns='http://jabber.org/protocol/ibb'/></iq>");

    // The reply is matched by its id, and the handler gets the stream now, not when the request
    // was made.
    receive("<iq type='result' from='bob@example.org/pc' id='alice1'/>");
    ASSERT_EQ(recorder.events, std::vector<std::string>{"outgoing:bob@example.org/pc:s1"});
    InBandBytestream* stream = recorder.lastStream;
    EXPECT_EQ(stream->blockSize(), 4096u);
    // A stream handed out by the manager has no session yet, and sendBlock refuses without one.
    stream->attachTo(session);
    // The text travels as base64, and the first block has seq 0. Its message id, alice2, comes
    // from the same counter as the iq ids.
    ASSERT_TRUE(stream->sendBlock("hello"));
    EXPECT_EQ(takeSent(),
              "<message to='bob@example.org/pc' id='alice2'><data sid='s1' seq='0' "
              "xmlns='http://jabber.org/protocol/ibb'>aGVsbG8=</data><amp xmlns='http://jabber.org/protocol/amp'>"
              "<rule condition='deliver-at' value='stored' action='error'/>"
              "<rule condition='match-resource' value='exact' action='error'/></amp></message>");
    stream->close();
    EXPECT_EQ(takeSent(),
              "<iq type='set' to='bob@example.org/pc' id='alice3'><close sid='s1' "
              "xmlns='http://jabber.org/protocol/ibb'/></iq>");

    recorder.answer = true;
    // Without a second argument the decision is synchronous: the value returned by the handler
    // becomes the answer to the iq at once.
    manager.setRequestHandler(&recorder);
    openFromPeer("p1", "o1");
    EXPECT_EQ(takeSent(), "<iq type='result' to='bob@example.org/pc' id='o1'/>");
    recorder.answer = false;
    openFromPeer("p2", "o2");
    EXPECT_EQ(takeSent(),
              "<iq type='error' to='bob@example.org/pc' id='o2'><error code='501' type='cancel'>"
              "<feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // p1 was accepted but never attached to a session. The peer can still close it, because the
    // manager finds it by its sid.
    receive(
        "<iq type='set' from='bob@example.org/pc' id='c1'><close xmlns='http://jabber.org/protocol/ibb' "
        "sid='p1'/></iq>");
    EXPECT_EQ(takeSent(), "<iq type='result' to='bob@example.org/pc' id='c1'/>");
    // Unknown sid: the closer gets an answer instead of waiting for ever.
    receive(
        "<iq type='set' from='bob@example.org/pc' id='c2'><close xmlns='http://jabber.org/protocol/ibb' "
        "sid='nope'/></iq>");
    EXPECT_EQ(takeSent(),
              "<iq type='error' to='bob@example.org/pc' id='c2'><error code='404' type='cancel'>"
              "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
}

TEST_F(InBandTest, ManagerRegistersAndAnnouncesTheNamespace) {
    {
        // The inner scope ends the manager while the client lives on, to show that its destructor
        // takes it out of the client's registry. A handler left there would be called after its
        // object is gone.
        InBandBytestreamManager manager(&client);
        const auto& features = client.disco()->features();
        EXPECT_NE(std::find(features.begin(), features.end(), "http://jabber.org/protocol/ibb"), features.end());
        manager.setRequestHandler(&recorder);
        openFromPeer("p1");
        EXPECT_EQ(manager.streamCount(), 1u);
    }
    conn->clearSent();
    // Gone from the registry: the dispatcher answers for itself.
    openFromPeer("p1", "o9");
    EXPECT_NE(sent().find("service-unavailable"), std::string::npos) << sent();
}

TEST_F(InBandTest, WithoutHandlerAnOpenIsRefusedAndTheOfferedBlockSizeIsNotTaken) {
    InBandBytestreamManager manager(&client);
    openFromPeer("p1");
    EXPECT_NE(takeSent().find("feature-not-implemented"), std::string::npos);
    EXPECT_EQ(manager.streamCount(), 0u);
    // The refused open left nothing behind, so the same sid can be opened again once there is a
    // handler.
    manager.setRequestHandler(&recorder);
    openFromPeer("p1");
    ASSERT_NE(manager.stream("p1"), nullptr);
    EXPECT_EQ(manager.stream("p1")->blockSize(), 4096u);
}

TEST_F(InBandTest, SecondOpenForALiveSidIsRefusedAndLeavesTheFirstStream) {
    InBandBytestreamManager manager(&client);
    manager.setRequestHandler(&recorder);
    openFromPeer("dup", "o1");
    InBandBytestream* first = manager.stream("dup");
    ASSERT_NE(first, nullptr);
    conn->clearSent();
    openFromPeer("dup", "o2");
    // The refusal carries the id of the second open, so the peer can tell which of its two
    // requests failed.
    EXPECT_NE(takeSent().find("id='o2'><error code='501'"), std::string::npos);
    // The same pointer as before: the live stream was neither replaced nor rebuilt.
    EXPECT_EQ(manager.stream("dup"), first);
    EXPECT_EQ(manager.streamCount(), 1u);
    EXPECT_EQ(recorder.events.size(), 1u);  // the handler was not asked again
}

TEST_F(InBandTest, AsynchronousDecisions) {
    InBandBytestreamManager manager(&client);
    // With false the handler is just told about the stream. Its return value does not count, and
    // the peer gets no answer until acceptStream or rejectStream is called.
    manager.setRequestHandler(&recorder, false);
    recorder.answer = false;  // ignored when decisions are asynchronous
    openFromPeer("a1", "o1");
    InBandBytestream* waiting = recorder.lastStream;
    EXPECT_EQ(takeSent(), "");
    EXPECT_EQ(manager.waitingCount(), 1u);
    openFromPeer("a2", "o2");
    InBandBytestream* second = recorder.lastStream;
    // The answer uses the id kept from the open, o1, although a2 has come in since. The stream
    // then moves from the waiting ones to the live ones.
    manager.acceptStream(waiting);
    EXPECT_EQ(takeSent(), "<iq type='result' to='bob@example.org/pc' id='o1'/>");
    EXPECT_EQ(manager.stream("a1"), waiting);
    // The second call finds nothing waiting and writes nothing; otherwise the peer would get two
    // answers to one iq.
    manager.acceptStream(waiting);  // no longer waiting
    EXPECT_EQ(takeSent(), "");
    manager.rejectStream(second);
    EXPECT_NE(takeSent().find("id='o2'><error code='501'"), std::string::npos);
    EXPECT_EQ(manager.waitingCount(), 0u);
    EXPECT_EQ(manager.stream("a2"), nullptr);
    // In synchronous mode the two calls do nothing.
    manager.setRequestHandler(&recorder, true);
    // The stream was accepted earlier and is live now, so this call must not take it away.
    manager.rejectStream(waiting);
    EXPECT_EQ(manager.stream("a1"), waiting);
}

TEST_F(InBandTest, OwnRequestOutcomes) {
    InBandBytestreamManager manager(&client);
    EXPECT_FALSE(manager.requestStream(JID(kInBandPeer), nullptr));
    InBandBytestreamManager noClient(nullptr);
    EXPECT_FALSE(noClient.requestStream(JID(kInBandPeer), &recorder));
    // The two refused requests above used up no id: this one still gets alice1 for its sid and
    // alice2 for the iq.
    ASSERT_TRUE(manager.requestStream(JID(kInBandPeer), &recorder));
    const std::string request = takeSent();
    // An empty sid gets a new id, taken before the iq's own.
    EXPECT_NE(request.find("id='alice2'><open sid='alice1'"), std::string::npos) << request;
    receive(
        "<iq type='error' from='bob@example.org/pc' id='alice2'><error type='cancel'>"
        "<not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // 9 is the enum value of not-acceptable. The failed request is reported through the request
    // callback and its stream is removed.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"requesterror:bob@example.org/pc:9"});
    EXPECT_EQ(manager.streamCount(), 0u);
    // A handled reply still answers false.
    ASSERT_TRUE(manager.requestStream(JID(kInBandPeer), &recorder, "r2"));
    // Calls the handler directly, because the value returned by onIqReply cannot be seen from
    // outside when the reply comes in through receive. With the sid given, the iq took the next
    // id, alice3.
    TagParse reply("<iq type='result' id='alice3' from='bob@example.org/pc'/>");
    EXPECT_FALSE(manager.onIqReply(reply.stanza(), 0));
    EXPECT_NE(manager.stream("r2"), nullptr);
}

TEST_F(InBandTest, ReceivedBlockRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> blocks;  // seq, text (sid "s")
        std::vector<std::string> delivered;
        bool openAfter;
    };
    // YQ== is "a" and Yg== is "b". A block counts when its seq is one more than the last, starting
    // at 0; a repeat, a gap or a missing seq closes the stream, and what was delivered before
    // stays delivered.
    const std::vector<Case> cases = {
        {"in order", {{"0", "YQ=="}, {"1", "Yg=="}}, {"a", "b"}, true},
        {"first must be 0", {{"1", "YQ=="}}, {}, false},
        {"repeat closes", {{"0", "YQ=="}, {"0", "YQ=="}}, {"a"}, false},
        {"gap closes", {{"0", "YQ=="}, {"2", "Yg=="}}, {"a"}, false},
        {"missing seq closes", {{"", "YQ=="}}, {}, false},
        {"empty block ends without data", {{"0", ""}}, {}, false},
        {"nothing after close", {{"0", ""}, {"1", "YQ=="}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so the expected seq starts at 0 again. Building it with the
        // session attaches it, which is how the received messages reach it.
        InBandBytestream stream(session, &client);
        stream.setSid("s");
        stream.setDataHandler(&recorder);
        recorder.events.clear();
        for (const auto& [seq, text] : c.blocks) receive(block("s", seq, text));
        std::vector<std::string> delivered;
        // Cuts off "data:s:", seven characters, and leaves the decoded payload. An event of
        // another kind would be cut too and fail the comparison, so this also checks that nothing
        // else was reported.
        for (const std::string& event : recorder.events) delivered.push_back(event.substr(7));
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(stream.isOpen(), c.openAfter);
        // The handler goes first, so that nothing the close might report ends up in the recorder.
        stream.clearDataHandler();
        stream.close();
    }
}

TEST_F(InBandTest, OtherSidIsIgnoredAndErrorsCloseWithoutDeliveringTheBounce) {
    InBandBytestream stream(session, &client);
    stream.setSid("s");
    stream.setDataHandler(&recorder);
    // Seq 0 is just what this stream expects next, so the sid alone must keep these two blocks
    // out. They are ignored and do not count as a sequence error, so the stream stays open.
    receive(block("other", "0", "YQ=="));
    receive(block("", "0", "YQ=="));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(stream.isOpen());
    // A bounced block of our own carries our data element back.
    receive(
        "<message type='error' from='bob@example.org/pc'><data xmlns='http://jabber.org/protocol/ibb' sid='s' "
        "seq='0'>YQ==</data><error type='cancel'><recipient-unavailable "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    // One event, the error, with 13 as the enum value of recipient-unavailable. The data element
    // in the bounce has the right sid and seq and would pass as a block, so the error has to be
    // checked before the data.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"error:s:bob@example.org/pc:13"});
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.sendBlock("x"));
}

TEST_F(InBandTest, APeersRefusalAfterItsCloseIsStillReportedOnce) {
    InBandBytestreamManager manager(&client);
    manager.setRequestHandler(&recorder);
    openFromPeer("g", "o1");
    InBandBytestream* stream = manager.stream("g");
    // The manager sees the close iq, but errors arrive as messages and reach the stream through
    // its session.
    stream->attachTo(session);
    stream->setDataHandler(&recorder);
    recorder.events.clear();
    // A peer that finds a gap closes first, then refuses the block.
    receive(
        "<iq type='set' from='bob@example.org/pc' id='c1'><close xmlns='http://jabber.org/protocol/ibb' "
        "sid='g'/></iq>");
    // It has no data element and so no sid to compare; such an error is taken as meant for this
    // stream.
    const std::string refusal =
        "<message type='error' from='bob@example.org/pc'><error type='cancel'><unexpected-request "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>";
    // An error about another stream's block is not this stream's.
    receive(
        "<message type='error' from='bob@example.org/pc'><data xmlns='http://jabber.org/protocol/ibb' "
        "sid='other' seq='0'/><error type='cancel'><item-not-found "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    receive(refusal);
    receive(refusal);
    // The refusal came twice and is reported once, after the close. The error that named another
    // sid is missing from the list, and 22 is the enum value of unexpected-request.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"closed:g:bob@example.org/pc", "error:g:bob@example.org/pc:22"}));
}

TEST_F(InBandTest, SendRules) {
    InBandBytestream unattached(nullptr, &client);
    EXPECT_FALSE(unattached.sendBlock("x"));
    InBandBytestream stream(session, &client);
    stream.setSid("s");
    // The limit is inclusive and applies to the data before encoding: 4096 bytes become 5464
    // base64 characters and are still accepted.
    EXPECT_TRUE(stream.sendBlock(std::string(4096, 'x')));
    EXPECT_FALSE(stream.sendBlock(std::string(4097, 'x')));
    // An empty block is sent as an empty data element. It gets seq 1, because the refused block
    // before it used up no number.
    EXPECT_TRUE(stream.sendBlock(""));
    const std::string out = takeSent();
    EXPECT_NE(out.find("seq='0'"), std::string::npos);
    EXPECT_NE(out.find("<data sid='s' seq='1' xmlns='http://jabber.org/protocol/ibb'/>"), std::string::npos) << out;
    // The number used last, not the next one to use.
    EXPECT_EQ(stream.sequence(), 1);
    stream.setBlockSize(-1);  // sign-extended: every size fits
    EXPECT_TRUE(stream.sendBlock(std::string(5000, 'y')));
    stream.close();
    EXPECT_FALSE(stream.sendBlock("x"));
}

TEST_F(InBandTest, SequenceWrapsAt65536BothWays) {
    InBandBytestream sender(session, &client);
    sender.setSid("w");
    // 65536 blocks use the numbers 0 to 65535. Clearing the buffer every 4096 blocks keeps it from
    // growing through the whole run.
    for (int i = 0; i < 65536; ++i) {
        ASSERT_TRUE(sender.sendBlock("z"));
        if (i % 4096 == 0) conn->clearSent();
    }
    EXPECT_EQ(sender.sequence(), 65535);
    // The first block of all had seq 0 as well, so the buffer is emptied to make sure the match
    // comes from the block after the wrap.
    conn->clearSent();
    ASSERT_TRUE(sender.sendBlock("z"));
    EXPECT_NE(sent().find("seq='0'"), std::string::npos) << sent();
    sender.clearDataHandler();

    // Without a session the blocks are handed straight to filter, which spares 65537 trips through
    // the client's stream.
    InBandBytestream receiver(nullptr, &client);
    receiver.setSid("w");
    receiver.setDataHandler(&recorder);
    int delivered = 0;
    // One step past the full range: i = 65536 is sent as seq 0, so 65537 blocks are accepted and
    // the last number received is 0.
    for (int i = 0; i <= 65536; ++i) {
        TagParse parsed(block("w", std::to_string(i % 65536), "eg=="));
        receiver.filter(parsed.stanza());
        if (!receiver.isOpen()) break;
        ++delivered;
    }
    EXPECT_EQ(delivered, 65537);
    EXPECT_EQ(receiver.lastReceived(), 0);
    // 65536 itself is not the successor of 65535.
    InBandBytestream strict(nullptr, &client);
    strict.setSid("w");
    strict.setDataHandler(&recorder);
    // Brings the stream to 65535, so that the next valid seq is 0. The 65536 sent below is not
    // reduced by the receiver and closes the stream.
    for (int i = 0; i <= 65535; ++i) {
        TagParse parsed(block("w", std::to_string(i), "eg=="));
        strict.filter(parsed.stanza());
    }
    TagParse unwrapped(block("w", "65536", "eg=="));
    strict.filter(unwrapped.stanza());
    EXPECT_FALSE(strict.isOpen());
}

TEST_F(InBandTest, ClosesAndOwnership) {
    // Held by pointer so that the test can end the manager while the client is still running.
    auto manager = std::make_unique<InBandBytestreamManager>(&client);
    manager->setRequestHandler(&recorder);
    openFromPeer("c1", "o1");
    InBandBytestream* stream = manager->stream("c1");
    ASSERT_NE(stream, nullptr);
    stream->attachTo(session);
    stream->setDataHandler(&recorder);
    recorder.events.clear();
    receive(
        "<iq type='set' from='bob@example.org/pc' id='c1'><close xmlns='http://jabber.org/protocol/ibb' "
        "sid='c1'/></iq>");
    EXPECT_EQ(recorder.events, std::vector<std::string>{"closed:c1:bob@example.org/pc"});
    EXPECT_FALSE(stream->isOpen());
    // The session deletes its filters; the manager must not keep the stream.
    openFromPeer("c2", "o2");
    InBandBytestream* second = manager->stream("c2");
    // c2 stays open and c1 is already closed, so the session goes away with one stream of each
    // kind attached.
    second->attachTo(session);
    conn->clearSent();
    // Deletes both attached streams, so stream and second are not to be used after this line. The
    // checks below ask the manager by sid instead.
    client.disposeMessageSession(session);
    session = nullptr;
    EXPECT_EQ(manager->stream("c1"), nullptr);
    EXPECT_EQ(manager->stream("c2"), nullptr);
    // The open one said goodbye on its way out.
    EXPECT_NE(sent().find("<close sid='c2'"), std::string::npos) << sent();
    // A third, attached nowhere, goes with the manager.
    openFromPeer("c3", "o3");
    EXPECT_EQ(manager->streamCount(), 1u);
    // Returns true for a stream the manager holds and false for null. A stream that is not
    // attached to a session can be deleted this way.
    EXPECT_TRUE(manager->disposeStream(manager->stream("c3")));
    EXPECT_FALSE(manager->disposeStream(nullptr));
    openFromPeer("c4", "o4");
    // c4 is still live and belongs to no session, so the manager's destructor is what has to
    // delete it.
    manager.reset();
}

}  // namespace
}  // namespace xmpp::test
