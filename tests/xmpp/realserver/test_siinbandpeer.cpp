// Stream initiation and in-band bytestreams of our library against a
// third-party client (python3-slixmpp, testing/peers/bytestream_peer.py)
// through ejabberd and Prosody. Our side is alice, the peer is bob.
#include "tests/xmpp/realserver/bytestreampeerscript.h"
#include "tests/xmpp/realserver/liveclient.h"
#include "tests/xmpp/realserver/realservers.h"

#include "tests/support/jsonobject.h"
#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/filetransfer/inbandbytestreammanager.h"
#include "xmpp/filetransfer/simanager.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace realservers;

namespace {

using namespace std::chrono_literals;

// The peer reports a received stream as a byte count and a hex digest, so our side needs the same
// digest to compare.
std::string siPeerSha1(const std::string& data) {
    xmpp::SHA sha;
    sha.feed(data);
    return sha.hexDigest();
}

// The peer script's pattern: byte i is i mod 251.
std::string siPeerPattern(size_t n) {
    std::string out(n, '\0');
    // The pattern does not line up with blocks of a power of two: offset 4096 holds 80 and offset
    // 8192 holds 160, so a swapped or missing block of that size changes the result.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// The slixmpp peer as bob, driven through its standard input.
using SiPeer = realservers::BytestreamPeerScript;

// Our handlers; every call comes on the client's reading thread.
class SiOwner : public xmpp::SIHandler,
                public xmpp::SIProfileHandler,
                public xmpp::IbbRequestHandler,
                public xmpp::IbbDataHandler {
public:
    explicit SiOwner(realint::LiveClient& live) : m_live(live) {}

    // Only the presence of the feature tag is recorded, as a suffix: "result <jid> <sid> feature"
    // means that the answer carried a negotiation form.
    void onSIResult(const xmpp::JID& from, const std::string& sid, xmpp::Tag*, xmpp::Tag*,
                    xmpp::Tag* feature) override {
        add("result " + from.full() + " " + sid + (feature ? " feature" : ""));
    }
    void onSIError(xmpp::Stanza* stanza, const std::string& sid) override {
        add("sierror " + sid + " " + stanza->toXml());
    }
    void onSIRequest(const xmpp::JID& from, const std::string& id, const std::string& profile, xmpp::Tag* si,
                     xmpp::Tag* file, xmpp::Tag* feature) override {
        // The lock is taken here and the event pushed directly, because add() locks the same
        // non-recursive mutex. Fields and event change under one lock, so whoever sees "request"
        // also sees all the fields.
        std::lock_guard<std::mutex> lock(m_live.mutex());
        requestFrom = from;
        requestId = id;
        requestProfile = profile;
        // A missing file tag or child leaves its string empty, which a test sees as a failed
        // comparison and not as a crash.
        if (file) {
            if (auto* desc = file->childNamed("desc")) desc_ = desc->text();
            if (auto* sdp = file->childNamed("sdp")) sdp_ = sdp->text();
            if (auto* range = file->childNamed("range")) rangeOffset = range->attributeValue("offset");
        }
        hadFeature = feature != nullptr && si != nullptr;
        events.push_back("request");
        m_live.changed();
    }
    bool onIncomingIbb(const xmpp::JID& from, xmpp::InBandBytestream* stream) override {
        // Session and data handler are set before the stream is accepted by returning true, so
        // both are in place when the first block arrives.
        stream->attachTo(session);
        stream->setDataHandler(this);
        add("ibbincoming " + from.full() + " " + stream->sid());
        return true;
    }
    void onOutgoingIbb(const xmpp::JID& from, xmpp::InBandBytestream* stream) override {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        // The pointer is kept for the test, which sends on the stream and later hands it to the
        // manager's disposeStream().
        outgoing = stream;
        events.push_back("ibboutgoing " + from.full() + " " + stream->sid());
        m_live.changed();
    }
    void onIbbRequestError(const xmpp::JID&, xmpp::StanzaErrorCondition condition) override {
        add("ibbrequesterror " + std::to_string(condition));
    }
    void onIbbData(const std::string& data, const std::string& sid) override {
        // Blocks are joined per stream in order of arrival and counted, but no event is recorded.
        // A test therefore waits for "ibbclosed" before it looks at the data.
        std::lock_guard<std::mutex> lock(m_live.mutex());
        received[sid] += data;
        ++blocks[sid];
        m_live.changed();
    }
    void onIbbError(const std::string& sid, const xmpp::JID&, xmpp::StanzaErrorCondition condition) override {
        // The condition is written as its enum number, so expectations have to build their text
        // with std::to_string as well.
        add("ibberror " + sid + " " + std::to_string(condition));
    }
    void onIbbClosed(const std::string& sid, const xmpp::JID& peer) override {
        add("ibbclosed " + sid + " " + peer.full());
    }

    // Matches the start of an event, so "ibberror gap1" finds "ibberror gap1 <number>". It takes
    // no lock itself, unlike add(); its caller is the predicate that waitFor() hands to
    // waitUntil().
    bool has(const std::string& prefix) {
        for (const auto& event : events)
            if (event.rfind(prefix, 0) == 0) return true;
        return false;
    }

    // Created in SetUp and given back to the client in TearDown, both on the reading thread; this
    // class does not own it.
    xmpp::MessageSession* session = nullptr;
    xmpp::InBandBytestream* outgoing = nullptr;
    std::vector<std::string> events;
    xmpp::JID requestFrom;
    std::string requestId, requestProfile, desc_, sdp_, rangeOffset;
    bool hadFeature = false;
    // Both maps are keyed by stream id, so several streams can run without mixing their bytes.
    std::map<std::string, std::string> received;
    std::map<std::string, int> blocks;

private:
    // Records the event and wakes the waiting test under one lock. The caller must not hold the
    // client's mutex already.
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_live.mutex());
        events.push_back(event);
        m_live.changed();
    }
    realint::LiveClient& m_live;
};

// Brings up the server, then the peer, then our client, and runs each test once per server kind.
// The managers and the session live on the client's reading thread, so they are made, used and
// taken down through onReader().
class SiInbandPeer : public ::testing::TestWithParam<kxtest::RealServer::Kind> {
protected:
    void SetUp() override {
        // Our library logs in to Prosody with a legacy plain password (it
        // offers only SCRAM otherwise).
        server = GetParam() == kxtest::RealServer::Kind::Prosody ? prosodyWithLegacyAuth() : ejabberd();
        ASSERT_SERVER(server);
        // The counter gives each test fresh resources, ft1 and desk1 and then ft2 and desk2, so a
        // session that lingers from an earlier test cannot clash with the new one.
        const std::string resource = std::string("ft") + std::to_string(++s_round);
        ASSERT_TRUE(peer.start(*server, resource)) << peer.errors();
        live = std::make_unique<realint::LiveClient>(*server, "alice", "alicepw", "desk" + std::to_string(s_round));
        ASSERT_TRUE(live->startAndLogIn());
        owner = std::make_unique<SiOwner>(*live);
        // The peer has to be running by now, since the session is built for its full address.
        live->onReader([this] {
            live->client().send(new xmpp::Tag("presence"));
            si = std::make_unique<xmpp::SIManager>(&live->client());
            si->registerProfile(xmpp::NS_SI_FILE_TRANSFER, owner.get());
            ibb = std::make_unique<xmpp::InBandBytestreamManager>(&live->client());
            ibb->setRequestHandler(owner.get());
            owner->session = new xmpp::MessageSession(&live->client(), xmpp::JID(peer.jid));
        });
        ownJid = live->client().ownJid().full();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, so the client, the owner or
        // the session may not exist yet.
        if (live) {
            live->onReader([this] {
                // Managers and session refer to the client, so they have to go before live.reset()
                // destroys it.
                ibb.reset();
                si.reset();
                if (owner && owner->session) live->client().disposeMessageSession(owner->session);
            });
        }
        live.reset();
    }
    // Gives up after 20 seconds and returns false; an event that came before the call counts too,
    // as the whole list is searched.
    bool waitFor(const std::string& prefix) {
        return live->waitUntil([&] { return owner->has(prefix); }, 20s);
    }

    static inline int s_round = 0;
    kxtest::RealServer* server = nullptr;
    SiPeer peer;
    std::unique_ptr<realint::LiveClient> live;
    std::unique_ptr<SiOwner> owner;
    std::unique_ptr<xmpp::SIManager> si;
    std::unique_ptr<xmpp::InBandBytestreamManager> ibb;
    std::string ownJid;
};

TEST_P(SiInbandPeer, OurOfferIsAcceptedWithTheChosenStreamMethod) {
    std::string sid;
    live->onReader([&] {
        auto* file = new xmpp::Tag("file", "xmlns", xmpp::NS_SI_FILE_TRANSFER);
        file->setAttribute("name", "report.txt");
        file->setAttribute("size", "1024");
        auto* feature = new xmpp::Tag("feature", "xmlns", xmpp::NS_FEATURE_NEG);
        auto* form = new xmpp::Tag(feature, "x", "xmlns", xmpp::NS_X_DATA);
        form->setAttribute("type", "form");
        auto* field = new xmpp::Tag(form, "field", "var", "stream-method");
        field->setAttribute("type", "list-single");
        // A tag constructed with a parent attaches itself there, so the nested pointers need not
        // be kept. The form offers two stream methods and leaves the choice to the peer.
        new xmpp::Tag(new xmpp::Tag(field, "option", std::string()), "value", xmpp::NS_BYTESTREAMS);
        new xmpp::Tag(new xmpp::Tag(field, "option", std::string()), "value", xmpp::NS_IBB);
        // The id is read right after onReader(), so the test relies on the block having run by the
        // time that call returns.
        sid = si->requestSI(owner.get(), xmpp::JID(peer.jid), xmpp::NS_SI_FILE_TRANSFER, file, feature);
    });
    ASSERT_FALSE(sid.empty());
    const std::string offer = peer.waitFor("SI ");
    EXPECT_NE(offer.find("report.txt"), std::string::npos) << offer;
    ASSERT_TRUE(waitFor("result ")) << peer.errors();
    std::lock_guard<std::mutex> lock(live->mutex());
    // Looking at the first event, and not just any, also rules out that an error was reported
    // before the result.
    EXPECT_EQ(owner->events[0], "result " + peer.jid + " " + sid + " feature");
}

TEST_P(SiInbandPeer, ThePeersOfferArrivesAndOurKeyedRefusalReachesIt) {
    // The offer carries two ids: "peer-sid" on the si element and "peer-offer" on the surrounding
    // iq. Our handler is expected to get the second, which the refusal needs to answer the right
    // request.
    const std::string payload =
        "<si xmlns='http://jabber.org/protocol/si' id='peer-sid' mime-type='text/plain' "
        "profile='http://jabber.org/protocol/si/profile/file-transfer'>"
        "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.bin' size='10'>"
        "<desc>quarterly</desc><sdp>v=0</sdp><range offset='4'/></file>"
        "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' type='form'>"
        "<field var='stream-method' type='list-single'><option><value>http://jabber.org/protocol/ibb</value>"
        "</option></field></x></feature></si>";
    peer.command(kxtest::JsonObject()
                     .add("cmd", "iq")
                     .add("to", ownJid)
                     .add("type", "set")
                     .add("id", "peer-offer")
                     .add("payload", payload)
                     .str());
    ASSERT_TRUE(waitFor("request")) << peer.errors();
    xmpp::JID from;
    std::string id;
    {
        // The lock ends with this block, before onReader() is called: the reading thread takes the
        // same mutex in the handlers and must not be kept waiting for it.
        std::lock_guard<std::mutex> lock(live->mutex());
        EXPECT_EQ(owner->requestFrom.full(), peer.jid);
        EXPECT_EQ(owner->requestId, "peer-offer");
        EXPECT_EQ(owner->requestProfile, xmpp::NS_SI_FILE_TRANSFER);
        EXPECT_EQ(owner->desc_, "quarterly");
        EXPECT_EQ(owner->sdp_, "v=0");
        EXPECT_EQ(owner->rangeOffset, "4");
        EXPECT_TRUE(owner->hadFeature);
        from = owner->requestFrom;
        id = owner->requestId;
    }
    live->onReader([&] { si->declineSI(from, id, xmpp::ForbiddenWithKey, "k123"); });
    const std::string answer = peer.waitFor("IQ ");
    EXPECT_EQ(answer.rfind("IQ ERROR", 0), 0u) << answer;
    // The peer prints the stanza as a quoted string, so each quote in it comes with a backslash,
    // and the search text has to include that.
    EXPECT_NE(answer.find("file_key=\\\"k123\\\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("forbidden"), std::string::npos) << answer;
}

TEST_P(SiInbandPeer, OurInBandStreamCarriesExactlyOurBytes) {
    live->onReader([&] { ibb->requestStream(xmpp::JID(peer.jid), owner.get(), "ours1"); });
    ASSERT_TRUE(waitFor("ibboutgoing ")) << peer.errors();
    EXPECT_NE(peer.waitFor("IBB OPEN ours1").find("IBB OPEN ours1"), std::string::npos);
    std::string data;
    // Since 7 and 256 share no factor, every byte value from 0 to 255 occurs, zero bytes and
    // non-ASCII ones included.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>((i * 7) % 256);
    live->onReader([&] {
        xmpp::InBandBytestream* stream = owner->outgoing;
        stream->attachTo(owner->session);
        stream->setDataHandler(owner.get());
        // The 10000 bytes go out as blocks of 4096, 4096 and 1808; substr() shortens the last one
        // by itself.
        for (size_t at = 0; at < data.size(); at += 4096) ASSERT_TRUE(stream->sendBlock(data.substr(at, 4096)));
        ibb->disposeStream(stream);  // closes it
        // The stream is gone after disposeStream(), so the stored pointer is cleared with it.
        owner->outgoing = nullptr;
    });
    const std::string closed = peer.waitFor("IBB CLOSED ours1");
    EXPECT_EQ(closed, "IBB CLOSED ours1 " + std::to_string(data.size()) + " " + siPeerSha1(data)) << peer.errors();
}

TEST_P(SiInbandPeer, AnOutOfOrderBlockMakesThePeerRefuseTheStream) {
    live->onReader([&] { ibb->requestStream(xmpp::JID(peer.jid), owner.get(), "gap1"); });
    ASSERT_TRUE(waitFor("ibboutgoing ")) << peer.errors();
    live->onReader([&] {
        xmpp::InBandBytestream* stream = owner->outgoing;
        stream->attachTo(owner->session);
        stream->setDataHandler(owner.get());
        // This regular block takes sequence number 0 and makes the stream expect 1 next.
        ASSERT_TRUE(stream->sendBlock("first"));
        // Block 2 where 1 is due, written by hand.
        auto* message = new xmpp::Tag("message");
        message->setAttribute("to", peer.jid);
        message->setAttribute("id", "gap-block");
        auto* block = new xmpp::Tag(message, "data", xmpp::Base64::encode("third"));
        block->setAttribute("sid", "gap1");
        block->setAttribute("seq", "2");
        block->setAttribute("xmlns", xmpp::NS_IBB);
        // Sent through the client and not the stream, so the stream's own counter takes no part
        // and the gap reaches the peer.
        live->client().send(message);
    });
    // The text after << is built only when the assertion fails; it then lists all events seen so
    // far, under a lock of its own.
    ASSERT_TRUE(waitFor("ibberror gap1")) << peer.errors() << [&] {
        std::lock_guard<std::mutex> lock(live->mutex());
        std::string all;
        for (const auto& event : owner->events) all += event + "\n";
        return all;
    }();
    std::lock_guard<std::mutex> lock(live->mutex());
    // The wait above guarantees at least one such event, so the check inside the loop cannot be
    // skipped unnoticed.
    for (const auto& event : owner->events) {
        if (event.rfind("ibberror", 0) == 0) {
            EXPECT_EQ(event, "ibberror gap1 " + std::to_string(xmpp::StanzaErrorUnexpectedRequest));
        }
    }
}

TEST_P(SiInbandPeer, ThePeersMessageStreamArrivesInOrderAndItsCloseIsAnswered) {
    const size_t size = 9000;
    peer.command(kxtest::JsonObject()
                     .add("cmd", "ibbsend")
                     .add("to", ownJid)
                     .add("sid", "theirs1")
                     .add("size", static_cast<long long>(size))
                     .add("messages", true)
                     .str());
    ASSERT_TRUE(waitFor("ibbincoming " + peer.jid + " theirs1")) << peer.errors();
    // Data and block count are complete only once the close has come, so they are read after this
    // wait.
    ASSERT_TRUE(waitFor("ibbclosed theirs1 " + peer.jid)) << peer.errors();
    EXPECT_EQ(peer.waitFor("IBB SENT theirs1"), "IBB SENT theirs1 " + std::to_string(size));
    std::lock_guard<std::mutex> lock(live->mutex());
    EXPECT_EQ(owner->received["theirs1"], siPeerPattern(size));
    // Three blocks for 9000 bytes fit a block size from 3000 to 4499 bytes; a peer script that
    // cuts differently needs another number here.
    EXPECT_EQ(owner->blocks["theirs1"], 3);
    // An error answer to one of the peer's stanzas, the close among them, would show up in its
    // output, so no line may mention one.
    for (const auto& line : peer.seen) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

// The kind's name becomes part of the test name, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Servers, SiInbandPeer,
                         ::testing::Values(kxtest::RealServer::Kind::Ejabberd, kxtest::RealServer::Kind::Prosody),
                         [](const auto& info) { return std::string(kxtest::RealServer::kindName(info.param)); });

}  // namespace
