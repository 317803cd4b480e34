// The bytestream peer script (slixmpp as bob) against a raw client (alice)
// on ejabberd: its answers to stream-initiation offers, and in-band
// bytestreams both ways, as the file-transfer tests rely on them.

#include "tests/xmpp/realserver/bytestreampeerscript.h"
#include "tests/xmpp/realserver/realservers.h"

#include "xmpp/xml/base64.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

using kxtest::RawXmppStream;
using namespace realservers;
using namespace std::chrono_literals;

namespace {

const std::string kIbb = "http://jabber.org/protocol/ibb";

// bob (the script) and alice (a raw client) on ejabberd, both under one
// resource.
class BytestreamPeerScriptTest : public ::testing::Test {
protected:
    // The ASSERT macros return from this function only. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, without which a test would go on with a null server or an empty
    // aliceJid.
    void startBoth(const std::string& resource) {
        server = ejabberd();
        ASSERT_SERVER(server);
        ASSERT_TRUE(bob.start(*server, resource)) << bob.errors();
        ASSERT_TRUE(alice.connect(server->c2sPort()));
        aliceJid = alice.loginPlain(server->domain(), "alice", "alicepw", resource);
        ASSERT_FALSE(aliceJid.empty());
    }

    kxtest::RealServer* server = nullptr;
    BytestreamPeerScript bob;
    RawXmppStream alice;
    std::string aliceJid;
};

std::string bpSha1(const std::string& data) {
    xmpp::SHA sha;
    sha.feed(data);
    return sha.hexDigest();
}

bool hasId(const xmpp::Tag& t, const std::string& id) { return t.attributeValue("id") == id; }

}  // namespace

TEST_F(BytestreamPeerScriptTest, AnswersStreamInitiationOffers) {
    ASSERT_NO_FATAL_FAILURE(startBoth("si"));

    // The answer is found by its id, so each call needs a new one. The offer lists two stream
    // methods, which lets the answer show which of them the script picked.
    const auto offer = [&](const std::string& id) {
        alice.send("<iq type='set' id='" + id + "' to='" + bob.jid +
                   "'><si xmlns='http://jabber.org/protocol/si' id='s1' "
                   "profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                   "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='3'/>"
                   "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
                   "<field var='stream-method' type='list-single'>"
                   "<option><value>http://jabber.org/protocol/bytestreams</value></option>"
                   "<option><value>http://jabber.org/protocol/ibb</value></option>"
                   "</field></x></feature></si></iq>");
        return alice.waitFor([&](const xmpp::Tag& t) { return hasId(t, id); });
    };
    ASSERT_TRUE(bob.configure("{\"cmd\":\"si\",\"mode\":\"accept\",\"method\":\"http://jabber.org/protocol/ibb\"}"));
    auto accepted = offer("si1");
    ASSERT_TRUE(accepted) << bob.errors();
    EXPECT_EQ(accepted->attributeValue("type"), "result");
    EXPECT_NE(accepted->toXml().find("<value>http://jabber.org/protocol/ibb</value>"), std::string::npos)
        << accepted->toXml();
    EXPECT_NE(bob.waitFor("SI ").find("a.txt"), std::string::npos);

    // The new mode has to be in place before the second offer goes out, since the script answers
    // each offer by its current setting.
    ASSERT_TRUE(bob.configure("{\"cmd\":\"si\",\"mode\":\"decline\"}"));
    auto declined = offer("si2");
    ASSERT_TRUE(declined);
    EXPECT_EQ(errorCondition(declined), "forbidden");
}

TEST_F(BytestreamPeerScriptTest, CarriesInBandBytestreamsBothWays) {
    ASSERT_NO_FATAL_FAILURE(startBoth("ibb"));

    // bob to alice, in messages.
    bob.command("{\"cmd\":\"ibbsend\",\"to\":\"" + aliceJid +
                "\",\"sid\":\"b1\",\"size\":5000,\"messages\":true,\"block\":4096}");
    auto open = alice.waitFor([](const xmpp::Tag& t) { return t.childNamed("open") != nullptr; });
    ASSERT_TRUE(open) << bob.errors();
    EXPECT_EQ(open->childNamed("open")->attributeValue("stanza"), "message");
    // The result repeats the id of bob's open request, which is how an iq answer is matched to its
    // request. Bob's data is expected only after it.
    alice.send("<iq type='result' id='" + open->attributeValue("id") + "' to='" + bob.jid + "'/>");
    std::string received;
    // 5000 bytes in blocks of 4096 make two messages, one of 4096 bytes and one of 904, with seq 0
    // and 1.
    for (int blocks = 0; blocks < 2; ++blocks) {
        auto block = alice.waitFor([](const xmpp::Tag& t) { return t.elementName() == "message"; });
        ASSERT_TRUE(block);
        const xmpp::Tag* data = block->childNamed("data");
        ASSERT_NE(data, nullptr) << block->toXml();
        EXPECT_EQ(data->attributeValue("seq"), std::to_string(blocks));
        // Each block is base64 on its own, so it is decoded before it is appended; joining the
        // encoded texts first could leave padding in the middle.
        received += xmpp::Base64::decode(data->text());
    }
    auto close = alice.waitFor([](const xmpp::Tag& t) { return t.childNamed("close") != nullptr; });
    ASSERT_TRUE(close);
    alice.send("<iq type='result' id='" + close->attributeValue("id") + "' to='" + bob.jid + "'/>");
    ASSERT_EQ(received.size(), 5000u);
    // Byte i must be i % 251: byte 250 is 250 and byte 251 is 0 again. The second block starts at
    // 4096 % 251 = 80, not at 0, so swapped or repeated blocks would show. The cast is needed
    // because values above 127 are negative where char is signed.
    for (size_t i = 0; i < received.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(received[i]), i % 251);
    // The script's report names the stream id and the number of bytes sent.
    EXPECT_EQ(bob.waitFor("IBB SENT"), "IBB SENT b1 5000");

    // alice to bob, in iqs.
    alice.send("<iq type='set' id='o' to='" + bob.jid + "'><open xmlns='" + kIbb +
               "' sid='a1' block-size='4096' stanza='iq'/></iq>");
    // Open, data and close are sent one at a time under the ids o, d and c, and each waits for the
    // answer to the one before, so the stream exists before data arrives and the data is in before
    // the close.
    auto opened = alice.waitFor([](const xmpp::Tag& t) { return hasId(t, "o"); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->attributeValue("type"), "result");
    const std::string payload = "hello bob, in band";
    alice.send("<iq type='set' id='d' to='" + bob.jid + "'><data xmlns='" + kIbb + "' sid='a1' seq='0'>" +
               xmpp::Base64::encode(payload) + "</data></iq>");
    EXPECT_TRUE(isResult(alice.waitFor([](const xmpp::Tag& t) { return hasId(t, "d"); })));
    alice.send("<iq type='set' id='c' to='" + bob.jid + "'><close xmlns='" + kIbb + "' sid='a1'/></iq>");
    EXPECT_TRUE(isResult(alice.waitFor([](const xmpp::Tag& t) { return hasId(t, "c"); })));
    // The report holds the stream id, the byte count and the SHA-1 of what bob received. The count
    // is of decoded bytes: the payload has 18 characters, while its base64 form has 24.
    EXPECT_EQ(bob.waitFor("IBB CLOSED a1"), "IBB CLOSED a1 18 " + bpSha1(payload));
}
