/*
 * Tests a manager that fetches and stores contact cards over a stream; the fixture's connection
 * captures what is sent and receive() feeds in replies. A request goes out as an iq with a fresh
 * id, is tracked under it, and ends when a reply with that id arrives and the handler is called.
 * Ids count up from alice1 in each test, so the fixed ids in the replies depend on the order of
 * the calls before them.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"
#include "xmpp/im/vcardmanager.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

const std::string kCardPeer = "bob@example.org";
// How the stream reports the sender of a reply (the service's JID rules).
std::string sender(const std::string& from) { return JID(from).full(); }

// Both callbacks append to one list of strings, so a test can compare order, count and arguments
// at once. A fetch that succeeds is recorded as card, while stores and failed requests are
// recorded as result with kind, sender and error.
class RecordingVCardHandler : public VCardHandler {
public:
    void onVCard(const JID& jid, VCard* card) override {
        calls.push_back("card:" + jid.full() + ":" + (card ? "yes" : "null"));
        // The handler takes ownership of the card here. A null card adds an empty entry, so the
        // list lines up with the onVCard calls alone.
        cards.emplace_back(card);
    }
    void onVCardResult(int32_t kind, const JID& jid, int32_t error) override {
        calls.push_back("result:" + std::to_string(kind) + ":" + jid.full() + ":" + std::to_string(error));
    }

    std::vector<std::string> calls;
    std::vector<std::unique_ptr<VCard>> cards;
};

class VCardManagerTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        // Built after the base SetUp, since it needs the client. As a member of the derived
        // fixture it is destroyed before the client it points to.
        manager = std::make_unique<VCardManager>(&client);
    }

    // The id the stream will hand out next, without taking one.
    std::string expectedId(int n) const { return "alice" + std::to_string(n); }

    std::unique_ptr<VCardManager> manager;
    RecordingVCardHandler handler;
};

const std::string kNotFound =
    "<error type='cancel'><item-not-found "
    "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";

}  // namespace

TEST_F(VCardManagerTest, FetchSendsVCardWithHeadpicSibling) {
    // The headpic element stands beside vCard, not inside it, and the address is sent as given,
    // with or without a resource. Both requests stay pending side by side although they share a
    // handler.
    manager->requestVCard("bob@example.org/phone", &handler);
    manager->requestVCard(kCardPeer, &handler);
    const std::vector<std::string> chunks = conn->sentChunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0],
              "<iq type='get' id='alice1' to='bob@example.org/phone'><vCard "
              "xmlns='vcard-temp'/><headpic>no</headpic></iq>");
    EXPECT_EQ(chunks[1],
              "<iq type='get' id='alice2' to='bob@example.org'><vCard "
              "xmlns='vcard-temp'/><headpic>no</headpic></iq>");
    EXPECT_EQ(manager->pendingRequests(), 2u);
}

TEST_F(VCardManagerTest, FetchResultReachesHandlerOnce) {
    manager->requestVCard(kCardPeer, &handler);
    const std::string result = "<iq type='result' id='alice1' from='" + kCardPeer +
                               "'><vCard xmlns='vcard-temp' uid='77' pic_ver='4'><FN>Bob</FN>"
                               "<ORG><ORGNAME>O</ORGNAME><ORGPATH>/o/p</ORGPATH></ORG></vCard></iq>";
    receive(result);
    // The first reply ended the tracking of alice1, so the same stanza again finds no request and
    // calls nothing.
    receive(result);
    ASSERT_EQ(handler.calls, (std::vector<std::string>{"card:" + sender(kCardPeer) + ":yes"}));
    const VCard& card = *handler.cards.at(0);
    EXPECT_EQ(card.formattedName(), "Bob");
    EXPECT_EQ(card.uidAttribute(), "77");
    EXPECT_EQ(card.picVersion(), "4");
    EXPECT_EQ(card.org().paths, (VCardStringList{"/o/p"}));
    EXPECT_EQ(manager->pendingRequests(), 0u);
}

TEST_F(VCardManagerTest, FetchResultWithoutCardGivesNull) {
    manager->requestVCard(kCardPeer, &handler);
    // A vCard in another namespace is not the card.
    receive("<iq type='result' id='alice1' from='" + kCardPeer + "'><vCard xmlns='other'/></iq>");
    // A result without a usable card still reaches the handler, with null, so the caller is not
    // left waiting.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"card:" + sender(kCardPeer) + ":null"}));
}

TEST_F(VCardManagerTest, FetchOnlyWhileConnected) {
    TestClient offline;
    VCardManager idle(&offline);
    RecordingVCardHandler quiet;
    idle.requestVCard(kCardPeer, &quiet);
    EXPECT_EQ(idle.pendingRequests(), 0u);
    // The dropped request used an id all the same.
    EXPECT_EQ(offline.newId(), "alice2");

    // Null handler: nothing sent, no id taken.
    manager->requestVCard(kCardPeer, nullptr);
    EXPECT_EQ(sent(), "");
    manager->requestVCard(kCardPeer, &handler);
    EXPECT_NE(sent().find("id='alice1'"), std::string::npos);

    client.disconnect(ConnUserDisconnected);
    conn->clearSent();
    // This request takes alice2 and is dropped, so the next id is alice3. The one still pending is
    // alice1 from before the disconnect, which stays tracked without a callback.
    manager->requestVCard(kCardPeer, &handler);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(manager->pendingRequests(), 1u);
    EXPECT_EQ(client.newId(), "alice3");
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(VCardManagerTest, StoreSendsCardAndReportsResult) {
    VCard card;
    card.setDesc("about me");
    card.appendTelephone("123", VCardWork | VCardCell);
    manager->publishVCard(card, &handler);
    EXPECT_EQ(sent(),
              "<iq type='set' id='alice1'><vCard xmlns='vcard-temp' version='3.0'>"
              "<DESC>about me</DESC><TEL><NUMBER>123</NUMBER><WORK/><CELL/></TEL>"
              "</vCard></iq>");

    receive("<iq type='result' id='alice1' from='alice@example.org/desk'/>");
    // Kind 1 marks a store and error 0 means success; the card itself is not handed back.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"result:1:" + sender("alice@example.org/desk") + ":0"}));
}

TEST_F(VCardManagerTest, ErrorsReachHandlerWithKindAndCondition) {
    manager->requestVCard(kCardPeer, &handler);
    // The card is a temporary that is gone when the statement ends, so the manager may not keep a
    // reference to it for the reply. The failed fetch below is reported through onVCardResult with
    // kind 0, not through onVCard with null.
    manager->publishVCard(VCard(), &handler);
    receive("<iq type='error' id='alice1' from='" + kCardPeer + "'>" + kNotFound + "</iq>");
    receive(
        "<iq type='error' id='alice2' from='example.org'><error type='auth'><forbidden "
        "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{
                                 "result:0:" + sender(kCardPeer) + ":" + std::to_string(StanzaErrorItemNotFound),
                                 "result:1:" + sender("example.org") + ":" + std::to_string(StanzaErrorForbidden)}));
}

TEST_F(VCardManagerTest, CancelledRequestsCallNothing) {
    RecordingVCardHandler other;
    manager->requestVCard(kCardPeer, &handler);
    manager->requestVCard(kCardPeer, &other);
    manager->publishVCard(VCard(), &handler);
    // Cancelling goes by handler, not by id: alice1 and alice3 are dropped, and alice2 stays
    // because it belongs to the other handler. Late replies to the dropped ids are ignored.
    manager->cancelRequests(&handler);
    EXPECT_EQ(manager->pendingRequests(), 1u);

    receive("<iq type='result' id='alice1' from='" + kCardPeer + "'><vCard xmlns='vcard-temp'/></iq>");
    receive("<iq type='result' id='alice3'/>");
    receive("<iq type='result' id='alice2' from='" + kCardPeer + "'><vCard xmlns='vcard-temp'/></iq>");
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(other.calls, (std::vector<std::string>{"card:" + sender(kCardPeer) + ":yes"}));
}

TEST_F(VCardManagerTest, RequestsFromOthersAreNotAnswered) {
    receive("<iq type='get' id='x1' from='" + kCardPeer + "/pc'><vCard xmlns='vcard-temp'/></iq>");
    // The manager declines, so the stream core answers service-unavailable.
    EXPECT_EQ(sent(),
              "<iq type='error' id='x1' to='bob@example.org/pc'><error "
              "type='cancel'><service-unavailable "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    TagParse parse("<iq type='get' id='x2'><vCard xmlns='vcard-temp'/></iq>");
    // The direct call shows the cause of the error above: onIq returns false, which leaves the
    // answer to the stream.
    EXPECT_FALSE(manager->onIq(parse.stanza()));
}

TEST_F(VCardManagerTest, AnnouncesFeatureAndUnregistersOnDestruction) {
    const auto& features = client.disco()->features();
    EXPECT_EQ(std::count(features.begin(), features.end(), NS_VCARD_TEMP), 1);

    manager->requestVCard(kCardPeer, &handler);
    // The manager goes away with alice1 still open. The client must forget both that id and the
    // namespace handler, or the stanzas below would be passed to a destroyed object.
    manager.reset();
    // The feature stays announced; the namespace and the tracked id are gone.
    EXPECT_EQ(std::count(features.begin(), features.end(), NS_VCARD_TEMP), 1);
    conn->clearSent();
    receive("<iq type='result' id='alice1' from='" + kCardPeer + "'><vCard xmlns='vcard-temp'/></iq>");
    EXPECT_TRUE(handler.calls.empty());
    receive("<iq type='get' id='x1' from='" + kCardPeer + "'><vCard xmlns='vcard-temp'/></iq>");
    EXPECT_NE(sent().find("service-unavailable"), std::string::npos);
}

TEST(VCardManagerStandalone, NullClientDoesNothing) {
    VCardManager manager(nullptr);
    RecordingVCardHandler handler;
    manager.requestVCard(kCardPeer, &handler);
    manager.publishVCard(VCard(), &handler);
    EXPECT_EQ(manager.pendingRequests(), 0u);
    TagParse reply("<iq type='result' id='1'/>");
    // Without a client, neither a reply to no request nor a null stanza is claimed as handled.
    EXPECT_FALSE(manager.onIqReply(reply.stanza(), 0));
    EXPECT_FALSE(manager.onIqReply(nullptr, 0));
}
