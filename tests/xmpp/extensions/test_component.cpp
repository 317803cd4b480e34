/*
 * Runs a server component through its login over an in-memory connection: the stream header goes
 * out, the server's header comes in, a handshake digest is sent, and the server's empty handshake
 * completes the connection. The fixture's open() must come first, because it creates the component
 * and fetches the connection that receive() feeds. Listener events are kept in one sequence so
 * that their order can be checked along with the text sent.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/extensions/component.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

#include <string>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Replaces the default connection with one in memory, so the address and port given here are never
// dialled.
class MemoryComponent : public Component {
public:
    MemoryComponent(const std::string& secret)
        : Component(NS_COMPONENT_ACCEPT, "127.0.0.1", "comp.example.org", secret, 5347) {}
    ConnectionBase* createDefaultConnection() override { return new MemoryConnection(this); }
    // The cast holds because the tests set no other connection than the default one created above.
    MemoryConnection* memory() const { return static_cast<MemoryConnection*>(connection()); }
};

// Stream events and connection calls share one vector, which makes their relative order visible.
class EventListener : public ConnectionListener {
public:
    void onConnect() override { events.push_back("connect"); }
    void onDisconnect(ConnectionError reason) override { events.push_back("disconnect:" + std::to_string(reason)); }
    void onRealName(const std::string&) override {}
    bool onCertificate(const CertificateInfo&) override { return true; }
    void onStreamEvent(StreamEvent event) override { events.push_back("event:" + std::to_string(event)); }
    std::vector<std::string> events;
};

// Finalizes before reading the digest, since SHA pads its last block at that point.
std::string componentSha1(const std::string& text) {
    SHA sha;
    sha.feed(text);
    sha.finalize();
    return sha.hexDigest();
}

class ComponentTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function but not the calling test. The connection is fetched
    // after connect() and is a borrowed pointer.
    void open(const std::string& secret) {
        component = std::make_unique<MemoryComponent>(secret);
        component->addConnectionListener(&listener);
        ASSERT_TRUE(component->connect(false));
        conn = component->memory();
        ASSERT_NE(conn, nullptr);
    }
    // Reads until the injected text is used up; an error from recv() ends the loop early, so text
    // left in the queue cannot make it spin.
    void receive(const std::string& text) {
        conn->inject(text);
        while (conn->queued() > 0 && component->recv(0) == ConnNoError) {
        }
    }

    std::unique_ptr<MemoryComponent> component;
    EventListener listener;
    MemoryConnection* conn = nullptr;
};

TEST_F(ComponentTest, HeaderNamesTheComponentAndTheHandshakeDigestsIdAndSecret) {
    open("s3cret");
    const std::string header = conn->sent();
    EXPECT_NE(header.find("to='comp.example.org'"), std::string::npos) << header;
    EXPECT_NE(header.find("xmlns='jabber:component:accept'"), std::string::npos) << header;
    conn->clearSent();
    // Servers send component headers without a version: accepted all the same.
    receive(
        "<?xml version='1.0'?><stream:stream xmlns='jabber:component:accept' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='3BF96D32' from='comp.example.org'>");
    // The digest covers the stream id directly followed by the secret, '3BF96D32' + 's3cret', with
    // no separator.
    EXPECT_EQ(conn->sent(), "<handshake>" + componentSha1("3BF96D32s3cret") + "</handshake>");
    EXPECT_EQ(listener.events, (std::vector<std::string>{"event:3"}));
    receive("<handshake/>");
    // The connect call comes after the server's answer; sending the digest alone is not enough.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"event:3", "event:8", "connect"}));
    // A second answer notifies again.
    receive("<handshake/>");
    // Three events so far plus two for the repeated answer make five.
    EXPECT_EQ(listener.events.size(), 5u);
    EXPECT_TRUE(component->username().empty());
}

TEST_F(ComponentTest, EmptySecretDigestsTheIdAloneAndAHigherVersionIsAccepted) {
    open("");
    conn->clearSent();
    receive(
        "<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='abc' version='2.0'>");
    // With an empty secret the digest input is just 'abc', and the handshake is still sent.
    EXPECT_EQ(conn->sent(), "<handshake>" + componentSha1("abc") + "</handshake>");
}

TEST_F(ComponentTest, HeaderWithoutIdGetsNoHandshakeAndNoConnection) {
    open("s3cret");
    conn->clearSent();
    // Without an id there is nothing to digest, so the login stops here, without even the event
    // the other headers raise.
    receive("<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams'>");
    EXPECT_EQ(conn->sent(), "");
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(ComponentTest, StanzasAfterTheHandshakeReachTheDispatchAndDiscoNamesAComponent) {
    open("s3cret");
    // Header and handshake arrive in one piece, so the parser has to handle both from a single
    // read.
    receive(
        "<stream:stream xmlns='jabber:component:accept' xmlns:stream='http://etherx.jabber.org/streams' "
        "id='1'><handshake/>");
    conn->clearSent();
    receive(
        "<iq type='get' id='d1' from='alice@example.org/desk' to='comp.example.org'>"
        "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    const std::string answer = conn->sent();
    EXPECT_NE(answer.find("type='result'"), std::string::npos) << answer;
    // The identity comes from the component itself; the test registers none.
    EXPECT_NE(answer.find("category='component'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("type='generic'"), std::string::npos) << answer;
}

}  // namespace
