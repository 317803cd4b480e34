// Stream initiation and the file-transfer profile over the in-memory stream.
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/filetransfer/simanager.h"
#include "xmpp/filetransfer/siprofileft.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xmpp::test {
namespace {

// Repeats the from attribute of kSiFileOffer, which lets the offer test compare the parsed sender
// with it. The two must change together.
const char* const kSiPeer = "bob@example.org/pc";
// The iq id (offer1) and the si id (sid9) differ, so mixing them up shows at once: an answer goes
// out under the iq id, while the si id names the transfer. The range covers 32 bytes from offset
// 10, which ends exactly at size 42.
const char* const kSiFileOffer =
    "<iq type='set' from='bob@example.org/pc' to='alice@example.org/r' id='offer1'>"
    "<si xmlns='http://jabber.org/protocol/si' id='sid9' mime-type='text/plain' "
    "profile='http://jabber.org/protocol/si/profile/file-transfer'>"
    "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='42'>"
    "<desc>notes</desc><sdp>v=0</sdp><range offset='10' length='32'/></file>"
    "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'/></feature>"
    "</si></iq>";

// Plays the handler of raw offers, the profile handler and the owner of a file profile in one
// object. Each callback except onFileOffer becomes one string in a shared list, so a single vector
// comparison checks the kind, the arguments and the order of calls.
class SiRecorder : public SIHandler, public SIProfileHandler, public SIProfileFTHandler {
public:
    void onSIResult(const JID& from, const std::string& sid, Tag* si, Tag* profileChild, Tag* feature) override {
        // Tags are noted by presence and not kept: a reply with an si element and a feature but no
        // profile child ends in "si-f", and one with none of them in "---".
        events.push_back("result:" + from.full() + ":" + sid + ":" + (si ? "si" : "-") + (profileChild ? "p" : "-") +
                         (feature ? "f" : "-"));
    }
    void onSIError(Stanza* stanza, const std::string& sid) override {
        events.push_back("error:" + stanza->id() + ":" + sid);
    }
    void onSIRequest(const JID& from, const std::string& id, const std::string& profile, Tag* si, Tag* profileChild,
                     Tag* feature) override {
        // Unlike in a result, the profile child is noted by its element name, so the test also
        // sees which child was picked: si, a thing element and a feature give "sithingf".
        events.push_back("request:" + from.full() + ":" + id + ":" + profile + ":" + (si ? "si" : "-") +
                         (profileChild ? profileChild->elementName() : "-") + (feature ? "f" : "-"));
    }
    // The offer is copied, so a test can read its fields after receive() has returned.
    void onFileOffer(const SIFileOffer& offer) override { offers.push_back(offer); }
    void onTransferError(Stanza* stanza, const std::string& sid) override {
        events.push_back("transfererror:" + stanza->id() + ":" + sid);
    }
    void onBytestreamReady(SOCKS5Bytestream*) override { events.push_back("bytestream"); }

    std::vector<std::string> events;
    std::vector<SIFileOffer> offers;
};

class SiTest : public StreamTest {
protected:
    // Reads and empties the buffer in one step, so an expectation sees just what was written since
    // the previous take. Without the clearing, exact comparisons would also contain earlier
    // stanzas.
    std::string takeSent() {
        std::string out = sent();
        conn->clearSent();
        return out;
    }
    // Looks the namespace up in the client's own disco list, the place where registering a manager
    // or a profile becomes visible.
    bool announced(const std::string& feature) const {
        const auto& features = client.disco()->features();
        return std::find(features.begin(), features.end(), feature) != features.end();
    }
    // A member of the fixture, so it outlives the managers and profiles that the test bodies
    // create as locals and that hold a pointer to it.
    SiRecorder recorder;
};

TEST_F(SiTest, StanzasAreWrittenAsPeersExpectThem) {
    SIManager manager(&client);
    struct Case {
        int reason;
        std::string text;
        std::string error;
    };
    const std::string head = "<iq id='o1' to='bob@example.org/pc' type='error'>";
    // The reason picks the error and the meaning of the text. Reason 0 ignores the text, and 2
    // puts it into a text element. Reason 3 writes it as the file_key attribute instead. The
    // unlisted 7 behaves like 2. An empty text leaves out the element or attribute altogether, as
    // the rows for 2 and 3 with "" show.
    const std::vector<Case> cases = {
        {0, "ignored",
         "<error code='400' type='cancel'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<no-valid-streams xmlns='http://jabber.org/protocol/si'/></error>"},
        {1, "",
         "<error code='400' type='cancel'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<bad-profile xmlns='http://jabber.org/protocol/si'/></error>"},
        {2, "", "<error code='403' type='cancel'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
        {2, "go away",
         "<error code='403' type='cancel'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>go away</text></error>"},
        {3, "k123",
         "<error code='403' type='cancel' file_key='k123'><forbidden "
         "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
        {3, "", "<error code='403' type='cancel'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>"},
        {7, "x",
         "<error code='403' type='cancel'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>x</text></error>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        manager.declineSI(JID(kSiPeer), "o1", c.reason, c.text);
        EXPECT_EQ(takeSent(), head + c.error + "</iq>");
    }

    // Both tags are handed over with requestSI below, so the test does not delete them. A refused
    // request leaves them with the caller, as the next test shows.
    auto* file = new Tag("file", "xmlns", NS_SI_FILE_TRANSFER);
    file->setAttribute("name", "a.txt");
    auto* feature = new Tag("feature", "xmlns", NS_FEATURE_NEG);
    const std::string sid = manager.requestSI(&recorder, JID(kSiPeer), NS_SI_FILE_TRANSFER, file, feature);
    // A request draws two ids from the client, first the iq id and then the sid. On a fresh client
    // that makes alice1 the iq and alice2 the stream, and the sid is what the caller gets back.
    EXPECT_EQ(sid, "alice2");
    EXPECT_EQ(takeSent(),
              "<iq type='set' id='alice1' to='bob@example.org/pc'><si xmlns='http://jabber.org/protocol/si' "
              "id='alice2' mime-type='binary/octet-stream' "
              "profile='http://jabber.org/protocol/si/profile/file-transfer'><file "
              "xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt'/><feature "
              "xmlns='http://jabber.org/protocol/feature-neg'/></si></iq>");
    // With neither a profile child nor a feature the si element closes itself, so the "/>" right
    // after the profile in the searched text proves that no empty children are written. The last
    // argument replaces the default binary/octet-stream.
    manager.requestSI(&recorder, JID(kSiPeer), "urn:x", nullptr, nullptr, "image/png");
    EXPECT_NE(takeSent().find("mime-type='image/png' profile='urn:x'/>"), std::string::npos);

    // The answer carries the peer's iq id, not one of our own, since that is how the peer matches
    // it to its offer.
    manager.acceptSI(JID(kSiPeer), "o2", new Tag("feature", "xmlns", NS_FEATURE_NEG));
    EXPECT_EQ(takeSent(),
              "<iq id='o2' to='bob@example.org/pc' type='result'><si xmlns='http://jabber.org/protocol/si'>"
              "<feature xmlns='http://jabber.org/protocol/feature-neg'/></si></iq>");
}

TEST_F(SiTest, OwnOffersAndTheirReplies) {
    SIManager manager(&client);
    auto* file = new Tag("file", "xmlns", NS_SI_FILE_TRANSFER);
    // Without a handler nobody could receive the reply, so the request fails with an empty sid,
    // writes nothing and leaves the tag alone. The same tag then goes through a second failing
    // call and is deleted once, which would be a double delete if either refusal had consumed it.
    EXPECT_EQ(manager.requestSI(nullptr, JID(kSiPeer), NS_SI_FILE_TRANSFER, file), "");
    EXPECT_EQ(takeSent(), "");
    SIManager detached(nullptr);
    EXPECT_EQ(detached.requestSI(&recorder, JID(kSiPeer), NS_SI_FILE_TRANSFER, file), "");
    delete file;  // still the caller's

    // Two ids go into each request, so the three iqs are alice1, alice3 and alice5 and the sids
    // are alice2, alice4 and alice6. The refused calls above drew none, or the replies below would
    // miss their requests.
    const std::string sid1 = manager.requestSI(&recorder, JID(kSiPeer), NS_SI_FILE_TRANSFER, nullptr);
    const std::string sid2 = manager.requestSI(&recorder, JID(kSiPeer), NS_SI_FILE_TRANSFER, nullptr);
    const std::string sid3 = manager.requestSI(&recorder, JID(kSiPeer), NS_SI_FILE_TRANSFER, nullptr);
    EXPECT_EQ(manager.pendingOffers(), 3u);
    // Drops the three requests, so the last check of this test can show that replies cause no
    // stanza of their own.
    conn->clearSent();
    // A result with the si element, one without, and an error.
    receive(
        "<iq type='result' from='bob@example.org/pc' id='alice1'><si xmlns='http://jabber.org/protocol/si'>"
        "<feature xmlns='http://jabber.org/protocol/feature-neg'/></si></iq>");
    receive("<iq type='result' from='bob@example.org/pc' id='alice3'/>");
    receive(
        "<iq type='error' from='bob@example.org/pc' id='alice5'><error type='cancel'>"
        "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The replies do not name the sid; the manager finds it from the iq id. A bare result without
    // an si element still reaches the handler, with all three tags null.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"result:bob@example.org/pc:" + sid1 + ":si-f",
                                        "result:bob@example.org/pc:" + sid2 + ":---", "error:alice5:" + sid3}));
    // An error ends an offer just as a result does, so no entry is left waiting after the three
    // replies.
    EXPECT_EQ(manager.pendingOffers(), 0u);
    EXPECT_EQ(takeSent(), "");
}

TEST_F(SiTest, IncomingOffersGoToTheirProfile) {
    SIManager manager(&client);
    EXPECT_TRUE(announced(NS_SI));
    SiRecorder other;
    manager.registerProfile("urn:p", &other);
    manager.registerProfile("urn:p", &recorder);  // replaces
    // An empty name must not become a catch-all: the first refused stanza below has no profile
    // attribute and still finds no taker, despite this registration.
    manager.registerProfile("", &recorder);
    manager.registerProfile("urn:q", nullptr);
    EXPECT_TRUE(announced("urn:p"));
    receive(
        "<iq type='set' from='bob@example.org/pc' id='i1'><si xmlns='http://jabber.org/protocol/si' id='s' "
        "profile='urn:p'><thing xmlns='urn:p'/><feature xmlns='http://jabber.org/protocol/feature-neg'/>"
        "</si></iq>");
    // The recorded id is i1 from the iq, not s from the si element, because the iq id is what
    // acceptSI and declineSI need for the answer.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"request:bob@example.org/pc:i1:urn:p:sithingf"});
    EXPECT_TRUE(other.events.empty());
    // Handing an offer to its profile sends nothing; the answer is left to whoever handles the
    // profile.
    EXPECT_EQ(takeSent(), "");

    // Not taken: the dispatcher refuses them itself.
    const std::vector<std::string> refused = {
        "<iq type='set' from='bob@example.org/pc' id='r1'><si xmlns='http://jabber.org/protocol/si'/></iq>",
        "<iq type='set' from='bob@example.org/pc' id='r2'><si xmlns='http://jabber.org/protocol/si' "
        "profile='urn:none'/></iq>",
    };
    for (const std::string& xml : refused) {
        SCOPED_TRACE(xml);
        receive(xml);
        EXPECT_NE(takeSent().find("service-unavailable"), std::string::npos);
    }
    // An iq with the id of an own pending offer is not an offer.
    manager.requestSI(&recorder, JID(kSiPeer), "urn:p", nullptr);
    // The request above was the first to draw ids on this client, so its iq is alice1, the id used
    // by the peer's set below. The events are cleared to make any new entry stand out.
    conn->clearSent();
    recorder.events.clear();
    receive(
        "<iq type='set' from='bob@example.org/pc' id='alice1'><si xmlns='http://jabber.org/protocol/si' "
        "profile='urn:p'/></iq>");
    EXPECT_TRUE(recorder.events.empty());
    // The iq that follows has the fresh id i2, so a clash with a pending offer cannot explain the
    // silence: just the missing registration can.
    manager.removeProfile("urn:p");
    receive(
        "<iq type='set' from='bob@example.org/pc' id='i2'><si xmlns='http://jabber.org/protocol/si' "
        "profile='urn:p'/></iq>");
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(SiTest, FileProfileReadsOffersAndLeavesThemUnanswered) {
    // Given a client and an owner, the profile brings its own SIManager, which is why both the
    // general si namespace and the file-transfer one appear in disco.
    SIProfileFT profile(&client, &recorder);
    EXPECT_TRUE(announced(NS_SI));
    EXPECT_TRUE(announced(NS_SI_FILE_TRANSFER));
    receive(kSiFileOffer);
    // An assertion rather than an expectation, because the next line indexes the vector and would
    // read past its end if no offer had come.
    ASSERT_EQ(recorder.offers.size(), 1u);
    const SIFileOffer& offer = recorder.offers[0];
    EXPECT_EQ(offer.from.full(), kSiPeer);
    EXPECT_EQ(offer.id, "offer1");
    EXPECT_EQ(offer.sid, "sid9");
    EXPECT_EQ(offer.mimeType, "text/plain");
    EXPECT_EQ(offer.name, "a.txt");
    // Size and range stay text as the peer wrote them. Code that calculates with them has to
    // convert and check them itself.
    EXPECT_EQ(offer.size, "42");
    EXPECT_EQ(offer.desc, "notes");
    EXPECT_EQ(offer.sdp, "v=0");
    EXPECT_TRUE(offer.hasRange);
    EXPECT_EQ(offer.rangeOffset, "10");
    EXPECT_EQ(offer.rangeLength, "32");
    // The profile only reports the offer. Until the owner accepts or declines, the peer has no
    // answer.
    EXPECT_EQ(takeSent(), "");
    // The owner may refuse it.
    profile.declineOffer(offer.from, offer.id, ForbiddenWithKey, "k123");
    EXPECT_NE(takeSent().find("<error code='403' type='cancel' file_key='k123'>"), std::string::npos);
}

TEST_F(SiTest, FileProfileAcceptsBytestreamOffersUnasked) {
    SIProfileFT profile(&client, &recorder);
    receive(
        "<iq type='set' from='bob@example.org/pc' id='bs1'><query xmlns='http://jabber.org/protocol/bytestreams' "
        "sid='b1' mode='tcp'><streamhost jid='proxy.example.org' host='127.0.0.1' port='9'/></query></iq>");
    // No si offer came before this bytestream, and the owner was not asked: the single event is
    // the finished notification. The bytestream can then be found under the sid of the query, b1.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"bytestream"});
    EXPECT_NE(profile.bytestreamManager()->bytestream("b1"), nullptr);
    // An error for an own offer reaches the owner.
    const std::string sid = profile.manager()->requestSI(&profile, JID(kSiPeer), NS_SI_FILE_TRANSFER, nullptr);
    // Taken right after the request, so the text starts with that iq and the id search below finds
    // its id first, ahead of the one in the si element.
    const std::string out = takeSent();
    // Cuts out the text between the quotes of the first id attribute. In "<iq type='set'
    // id='alice1'" the match is at 15, the value starts at 19 and the closing quote is at 25, so
    // the length is 25 - 15 - 4 = 6.
    const std::string id = out.substr(out.find("id='") + 4, out.find("'", out.find("id='") + 4) - out.find("id='") - 4);
    receive("<iq type='error' from='bob@example.org/pc' id='" + id +
            "'><error type='cancel'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The request named the profile as its handler, so the error goes to the profile first and
    // reaches the recorder through onTransferError, with the sid of the request.
    EXPECT_EQ(recorder.events.back(), "transfererror:" + id + ":" + sid);
}

TEST_F(SiTest, ALaterRegistrationTakesTheNamespaceAndTheProfileUnregistersOnItsWay) {
    class Taker : public IqHandler {
    public:
        // Returning true claims the stanza. An iq that no handler claims is answered by the
        // dispatcher with service-unavailable.
        bool onIq(Stanza* stanza) override {
            ids.push_back(stanza->id());
            return true;
        }
        bool onIqReply(Stanza*, int) override { return false; }
        std::vector<std::string> ids;
    } taker;
    {
        SIProfileFT profile(&client, &recorder);
        // A namespace has one handler at a time, so this registration displaces the one made by
        // the profile's manager, and the offer below goes to the taker alone.
        client.addIqHandler(&taker, NS_SI);
        receive(kSiFileOffer);
        EXPECT_EQ(taker.ids, std::vector<std::string>{"offer1"});
        EXPECT_TRUE(recorder.offers.empty());
    }
    // The profile's managers left the client: nothing dangles.
    receive(
        "<iq type='set' from='bob@example.org/pc' id='bs2'><query xmlns='http://jabber.org/protocol/bytestreams' "
        "sid='b2'/></iq>");
    EXPECT_NE(takeSent().find("service-unavailable"), std::string::npos);
    // The test never removed the taker itself; the profile's destruction at the end of the block
    // did, although the taker was not its own handler.
    receive(kSiFileOffer);
    EXPECT_EQ(taker.ids.size(), 1u);  // removed by namespace, as registration is
}

}  // namespace
}  // namespace xmpp::test
