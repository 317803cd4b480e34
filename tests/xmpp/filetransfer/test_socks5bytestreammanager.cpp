// The SOCKS5 bytestream manager on an in-memory stream: the stanzas it sends
// (as exact XML), the offer rules, the hashes, and the bounds it keeps on
// what peers can make it hold.

#include "tests/xmpp/filetransfer/socks5testsupport.h"
#include "tests/xmpp/logrecorder.h"
#include "tests/xmpp/memoryconnection.h"

#include "xmpp/filetransfer/filetransferhosts.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/sha.h"

#include <gtest/gtest.h>

using s5test::ManagerTest;
using s5test::RecordingBytestreamHandler;
using xmpp::JID;

namespace {

const std::string kNs = "http://jabber.org/protocol/bytestreams";
const std::string kStanzas = "urn:ietf:params:xml:ns:xmpp-stanzas";

// Works out the expected hash from plain text, so the tests do not check destinationHash() against
// itself.
std::string s5mgrSha1(const std::string& text) {
    xmpp::SHA sha;
    sha.feed(text);
    return sha.hexDigest();
}

// The attributes are pasted in unchanged, quotes included, so a test can leave out or spoil the
// sid or the mode. The sender is fixed, because the expected answers name bob.
std::string s5mgrOffer(const std::string& id, const std::string& attributes, const std::string& hosts) {
    return "<iq type='set' id='" + id + "' from='bob@example.org/peer'><query xmlns='" + kNs + "' " + attributes + ">" +
           hosts + "</query></iq>";
}

}  // namespace

TEST_F(ManagerTest, OwnRequestIsSentTrackedAndAnsweredWithAnActivation) {
    // The request lists hosts in the order in which they were added.
    manager->addStreamHost(xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777);
    manager->addStreamHost(JID("carol@example.org/pc"), "10.0.0.2", 8000);
    std::string sid;
    // The third argument is a file key. It goes into the stanza just for the offline file server,
    // so for bob the text "ignored" must not show up.
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s1", "ignored", &sid));
    EXPECT_EQ(sid, "s1");
    EXPECT_EQ(takeSent(), "<iq type='set' to='bob@example.org/peer' id='alice1'><query xmlns='" + kNs +
                              "' sid='s1' mode='tcp'><streamhost jid='proxy.example.org' host='127.0.0.1' "
                              "port='7777'/><streamhost jid='carol@example.org/pc' host='10.0.0.2' port='8000'/>"
                              "</query></iq>");

    // The result names the proxy: an outgoing bytestream towards it.
    receive("<iq type='result' id='alice1' from='bob@example.org/peer'><query xmlns='" + kNs +
            "'><streamhost-used jid='proxy.example.org'/></query></iq>");
    ASSERT_EQ(handler.outgoing.size(), 1u);
    xmpp::SOCKS5Bytestream* bs = handler.outgoing[0];
    EXPECT_EQ(bs->sid(), "s1");
    EXPECT_EQ(bs->initiator().full(), "alice@example.org/desk");
    EXPECT_EQ(bs->target().full(), "bob@example.org/peer");
    // Of the two hosts offered, the bytestream keeps the one that the peer named, so a later
    // connect() cannot go to the other.
    ASSERT_EQ(bs->streamHosts().size(), 1u);
    EXPECT_EQ(bs->streamHosts()[0].port, 7777);
    EXPECT_EQ(takeSent(), "");  // the id was offered to onIq first, which declined

    // The bytestream reached the host: the activation goes to the host.
    manager->confirmStreamHost(true, xmpp::streamHostJid("proxy.example.org"), "s1");
    // For our own request the manager asks the proxy to start relaying. The stanza goes to the
    // proxy under a new id, and the peer appears as the text of activate.
    EXPECT_EQ(takeSent(), "<iq to='proxy.example.org' id='alice2' type='set'><query xmlns='" + kNs +
                              "' sid='s1'><activate>bob@example.org/peer</activate></query></iq>");
    EXPECT_FALSE(bs->isOpen());
    // This result has no query, so it can only be matched by its id. Until it arrives the
    // bytestream stays closed, since the proxy does not relay yet.
    receive("<iq type='result' id='alice2' from='proxy.example.org'/>");
    EXPECT_TRUE(bs->isOpen());
    // Both the request and the activation have been answered, and neither id is left behind.
    EXPECT_EQ(manager->trackedRequestCount(), 0u);
}

TEST_F(ManagerTest, RequestWithoutHostsOrClientFailsAndLogs) {
    LogRecorder log;
    client.logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaSocks5, &log);
    // The missing hosts are found before anything is sent or any id is drawn. The single line is a
    // warning, without the start and end lines of a request that goes through.
    EXPECT_FALSE(manager->requestBytestream(JID("bob@example.org/peer"), "s9"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].message, "No stream hosts set, cannot request bytestream, sid is s9");
    EXPECT_EQ(log.lines[0].level, xmpp::LogWarning);

    xmpp::SOCKS5BytestreamManager detached(nullptr, &handler);
    detached.addStreamHost(JID("carol@example.org/pc"), "10.0.0.2", 8000);
    // Here hosts are set and the client is missing, so it is the null client that makes the
    // request fail.
    EXPECT_FALSE(detached.requestBytestream(JID("bob@example.org/peer"), "s9"));

    // An empty sid gets a new id; the log lines show the text given.
    manager->addStreamHost(JID("carol@example.org/pc"), "10.0.0.2", 8000);
    log.lines.clear();
    std::string sid;
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "", "", &sid));
    // The id drawn for the sid is the first of this client, which confirms that the failed request
    // above used none up. The caller needs the out parameter here, because the sid it passed was
    // empty.
    EXPECT_EQ(sid, "alice1");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].message, "requestSOCKS5Bytestream func start, sid is ");
    EXPECT_EQ(log.lines[1].message, "requestSOCKS5Bytestream func end, sid is ");
    EXPECT_NE(takeSent().find("sid='alice1'"), std::string::npos);
}

TEST_F(ManagerTest, RequestToTheOfflineFileServerCarriesTheKeyAndOnlyItsHosts) {
    const std::string host = xmpp::OFFLINE_FILE_SERVER_HOST;
    manager->addStreamHost(xmpp::streamHostJid(host), "10.1.1.1", 6000);
    // This host is not on the offline file server. It must be missing from the request although it
    // remains in the manager's list.
    manager->addStreamHost(xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777);
    xmpp::LogSink sink;
    xmpp::SOCKS5BytestreamServer server(sink, 0, "127.0.0.1");
    // An attached server does not put our own machine into the request: the expected text below
    // lists one host, the one added for the file server.
    manager->attachServer(&server);
    ASSERT_TRUE(manager->requestBytestream(JID("store@" + host + "/r"), "s2", "key7"));
    EXPECT_EQ(takeSent(), "<iq type='set' to='store@" + host + "/r' id='alice1'><query xmlns='" + kNs +
                              "' sid='s2' mode='tcp' file_key='key7'><streamhost jid='" + host +
                              "/10.1.1.1' "
                              "host='10.1.1.1' port='6000'/></query></iq>");
    // The pending entry keeps every host, not only the listed ones.
    ASSERT_NE(manager->pending("s2"), nullptr);
    EXPECT_EQ(manager->pending("s2")->hosts.size(), 2u);

    // An activation to a host on that server names the host itself.
    manager->confirmStreamHost(true, xmpp::streamHostJid(host + "/10.1.1.1"), "s2");
    // For a proxy the activate text is the target of the request. Here it is the JID of the host,
    // not store@ with its resource.
    EXPECT_NE(takeSent().find("<activate>" + host + "/10.1.1.1</activate>"), std::string::npos);

    // Without a host of that server the request lists none.
    manager->setStreamHosts({{xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777}});
    ASSERT_TRUE(manager->requestBytestream(JID("store@" + host + "/r"), "s3", ""));
    // The id is alice3 because the first request took alice1 and the activation alice2. An empty
    // key leaves file_key out, and a query without hosts is still sent, unlike a request made when
    // no hosts are set.
    EXPECT_EQ(takeSent(), "<iq type='set' to='store@" + host + "/r' id='alice3'><query xmlns='" + kNs +
                              "' sid='s3' mode='tcp'/></iq>");
}

TEST_F(ManagerTest, AcceptedOfferIsAnsweredWithTheHostUsedAndTheFileInfo) {
    handler.answer = RecordingBytestreamHandler::Answer::Accept;
    receive(s5mgrOffer("o1", "sid='f1' mode='tcp' file_key='k1' offset='100'",
                       "<streamhost jid='proxy.example.org/70306884' host='127.0.0.1' port='7777'/>"));
    ASSERT_EQ(handler.requests, std::vector<std::string>{"f1 bob@example.org/peer"});
    ASSERT_EQ(handler.incoming.size(), 1u);
    EXPECT_EQ(handler.incoming[0]->initiator().full(), "bob@example.org/peer");
    // The offer has no to attribute, so the target is filled in from the client's own full JID.
    EXPECT_EQ(handler.incoming[0]->target().full(), "alice@example.org/desk");
    EXPECT_TRUE(manager->hasFileInfo("f1"));
    EXPECT_EQ(takeSent(), "");  // accepted, not yet connected

    // A host JID keeps its text, resource and all.
    manager->confirmStreamHost(true, handler.incoming[0]->streamHosts()[0].jid, "f1");
    // The first report repeats sid, file_key and offset from the offer. The answer goes to the
    // initiator under the offer's id, o1.
    EXPECT_EQ(takeSent(), "<iq to='bob@example.org/peer' id='o1' type='result'><query xmlns='" + kNs +
                              "' sid='f1' file_key='k1' offset='100'><streamhost-used "
                              "jid='proxy.example.org/70306884'/></query></iq>");
    EXPECT_FALSE(manager->hasFileInfo("f1"));
    // Consumed: a second report carries no file info.
    manager->confirmStreamHost(true, handler.incoming[0]->streamHosts()[0].jid, "f1");
    EXPECT_EQ(takeSent(), "<iq to='bob@example.org/peer' id='o1' type='result'><query xmlns='" + kNs +
                              "'><streamhost-used jid='proxy.example.org/70306884'/></query></iq>");
}

// The offer rules, one row each: what is answered, whether the handler hears
// of it, and what is kept.
TEST_F(ManagerTest, OfferRules) {
    // One row gives the query of an offer and what must come of it: the immediate answer, whether
    // the handler is asked, and how many hosts and whether file info are kept.
    struct Case {
        const char* name;
        std::string attributes;
        std::string hosts;
        std::string answer;  // what is sent at once
        bool asked;
        size_t hostCount;
        bool fileInfo;
    };
    // The id here has to be the one passed to s5mgrOffer in the loop, o, since a refusal answers
    // under the offer's id.
    const std::string refusal =
        "<iq type='error' to='bob@example.org/peer' id='o'><error code='406' type='auth'>"
        "<not-acceptable xmlns='" +
        kStanzas + "'/></error></iq>";
    const std::string host = "<streamhost jid='proxy.example.org' host='127.0.0.1' port='7777'/>";
    // The mode check is exact, so "udp" is refused while "UDP" passes as tcp. In the row of
    // incomplete hosts the first lacks a port, the second a jid, and the third is not a streamhost
    // element; the offer still reaches the handler with no hosts. A port that is not a number does
    // not drop the host. File info needs both file_key and offset.
    const std::vector<Case> cases = {
        {"tcp", "sid='a' mode='tcp'", host, "", true, 1, false},
        {"udp is refused", "sid='a' mode='udp'", host, refusal, false, 0, false},
        {"UDP is taken as tcp", "sid='a' mode='UDP'", host, "", true, 1, false},
        {"no mode is tcp", "sid='a'", host, "", true, 1, false},
        {"empty sid is refused", "sid='' mode='tcp'", host, refusal, false, 0, false},
        {"missing sid is refused", "mode='tcp'", host, refusal, false, 0, false},
        {"incomplete hosts are skipped", "sid='a'",
         "<streamhost jid='x.example.org' host='1.2.3.4'/><streamhost host='1.2.3.4' port='1'/>"
         "<other jid='y' host='h' port='1'/>",
         "", true, 0, false},
        {"port abc is 0", "sid='a'", "<streamhost jid='x.example.org' host='h' port='abc'/>", "", true, 1, false},
        {"file_key without offset keeps no file info", "sid='a' file_key='k'", host, "", true, 1, false},
        {"file_key with offset 5", "sid='a' file_key='k' offset='5'", host, "", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();  // unregisters before the next one registers
        manager = std::make_unique<xmpp::SOCKS5BytestreamManager>(&client, &handler);
        // The fresh recorder also wipes its manager pointer, so the pointer is set again right
        // after. Its default answer neither accepts nor rejects, which leaves the asked offers
        // pending for the checks below.
        handler = RecordingBytestreamHandler();
        handler.manager = manager.get();
        conn->clearSent();
        receive(s5mgrOffer("o", c.attributes, c.hosts));
        EXPECT_EQ(takeSent(), c.answer);
        EXPECT_EQ(handler.requests.size(), c.asked ? 1u : 0u);
        // The accepted rows all use the sid a. The refused ones must leave nothing under it,
        // whether they named it or had no sid.
        const xmpp::PendingBytestream* entry = manager->pending("a");
        if (c.asked) {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->hosts.size(), c.hostCount);
            EXPECT_TRUE(entry->incoming);
            // The pending entry keeps the iq id, because an answer sent later has to carry it.
            EXPECT_EQ(entry->id, "o");
        } else {
            EXPECT_EQ(entry, nullptr);
        }
        EXPECT_EQ(manager->hasFileInfo("a"), c.fileInfo);
    }
}

TEST_F(ManagerTest, OfferReusingTheIdOfAnOwnRequestIsIgnored) {
    LogRecorder log;
    client.logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaSocks5, &log);
    manager->addStreamHost(xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777);
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s1"));
    takeSent();
    // Bob's offer uses alice1, the id of our own open request. Ids link answers to requests, so
    // the offer is dropped before the handler hears of it and nothing is stored under its sid.
    receive(s5mgrOffer("alice1", "sid='x'", ""));
    EXPECT_TRUE(handler.requests.empty());
    EXPECT_EQ(manager->pending("x"), nullptr);
    // Declined, so the dispatcher refuses it.
    EXPECT_NE(takeSent().find("<service-unavailable"), std::string::npos);
    // The id follows the text without a space, and the comparison depends on that.
    EXPECT_EQ(log.lines.back().message, "stanza is already exist" + std::string("alice1"));
    // The own request is still tracked: its answer is taken.
    receive("<iq type='result' id='alice1' from='bob@example.org/peer'><query xmlns='" + kNs +
            "'><streamhost-used jid='proxy.example.org'/></query></iq>");
    // Had the offer replaced or removed the tracked id, this result would have found no request
    // and no bytestream would exist.
    EXPECT_EQ(handler.outgoing.size(), 1u);
}

TEST_F(ManagerTest, GetWithTheBytestreamsQueryIsDeclinedAndGetsServiceUnavailable) {
    // The manager is registered for the namespace and so sees the get, but it handles offers,
    // which are sets. The refusal comes from the stream, which is why its error element has no
    // code, unlike the manager's own 406 and 404.
    receive("<iq type='get' id='g1' from='bob@example.org/peer'><query xmlns='" + kNs + "'/></iq>");
    EXPECT_EQ(takeSent(),
              "<iq type='error' id='g1' to='bob@example.org/peer'><error type='cancel'>"
              "<service-unavailable xmlns='" +
                  kStanzas + "'/></error></iq>");
}

TEST_F(ManagerTest, ErrorRepliesGoToTheHandlerWithTheirSid) {
    manager->addStreamHost(xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777);
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s1"));
    receive("<iq type='error' id='alice1' from='bob@example.org/peer'><query xmlns='" + kNs +
            "'/><error type='cancel'><item-not-found xmlns='" + kStanzas + "'/></error></iq>");
    // Each entry is the sid, a space and the stanza id. The reply carries no sid, so s1 was looked
    // up from the id alice1.
    EXPECT_EQ(handler.errors, std::vector<std::string>{"s1 alice1"});
    // An error of the namespace without a request: empty sid.
    receive("<iq type='error' id='zz' from='bob@example.org/peer'><query xmlns='" + kNs + "'/></iq>");
    // No request has the id zz; the reply arrives through its query namespace. The sid is then
    // empty, which leaves the leading space.
    EXPECT_EQ(handler.errors.back(), " zz");
    // A failed own request sends nothing.
    conn->clearSent();
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s2"));
    takeSent();
    // A failed host matters to the peer just when the peer made the offer. For our own request
    // there is no stanza to answer, so a 404 would have no id to go under.
    manager->confirmStreamHost(false, JID(), "s2");
    EXPECT_EQ(takeSent(), "");
}

TEST_F(ManagerTest, ResultWithoutUsableAnswerKeepsTheIdAndAForeignHostMakesNothing) {
    manager->addStreamHost(xmpp::streamHostJid("proxy.example.org"), "127.0.0.1", 7777);
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s1"));
    ASSERT_TRUE(manager->requestBytestream(JID("bob@example.org/peer"), "s2"));
    receive("<iq type='result' id='alice1' from='bob@example.org/peer'><query xmlns='" + kNs + "'/></iq>");
    // A result without streamhost-used does not settle the request, so both ids are still tracked.
    EXPECT_EQ(manager->trackedRequestCount(), 2u);
    receive("<iq type='result' id='alice2' from='bob@example.org/peer'><query xmlns='" + kNs +
            "'><streamhost-used jid='evil.example.org'/></query></iq>");
    // The peer named a host that we did not offer. No bytestream is made, yet the id counts as
    // answered, so alice1 is the one left over.
    EXPECT_TRUE(handler.outgoing.empty());
    EXPECT_EQ(manager->trackedRequestCount(), 1u);
}

TEST_F(ManagerTest, RejectAndErrorReplyTable) {
    handler.answer = RecordingBytestreamHandler::Answer::Reject;
    // Turning an offer down gives the same 406 as a broken one, and the pending entry goes with
    // it.
    receive(s5mgrOffer("o1", "sid='r1'", ""));
    EXPECT_EQ(takeSent(),
              "<iq type='error' to='bob@example.org/peer' id='o1'><error code='406' type='auth'>"
              "<not-acceptable xmlns='" +
                  kStanzas + "'/></error></iq>");
    EXPECT_EQ(manager->pending("r1"), nullptr);
}

// Any peer can send offers: they must not pile up, and a repeated sid must
// not leave the earlier bytestream without an owner.
TEST_F(ManagerTest, RepeatedAndManyOffersStayBounded) {
    handler.answer = RecordingBytestreamHandler::Answer::Accept;
    for (int i = 0; i < 100; ++i)
        receive(s5mgrOffer("o" + std::to_string(i), "sid='same'",
                           "<streamhost jid='proxy.example.org' host='127.0.0.1' port='7777'/>"));
    // Each offer replaces the stream and the entry of the one before, and the entry has the newest
    // id, o99, so a later answer goes to the offer the peer made last.
    EXPECT_EQ(manager->streamCount(), 1u);
    EXPECT_EQ(manager->pendingCount(), 1u);
    EXPECT_EQ(manager->pending("same")->id, "o99");

    // With the sid from the first loop this makes 101 different sids. Those kept are s68 to s99,
    // which is 32 entries, so s67 is the newest one dropped. Streams and pending offers shrink
    // together.
    for (int i = 0; i < 100; ++i) receive(s5mgrOffer("p" + std::to_string(i), "sid='s" + std::to_string(i) + "'", ""));
    EXPECT_EQ(manager->pendingCount(), xmpp::SOCKS5BytestreamManager::kMaxIncomingOffers);
    EXPECT_EQ(manager->streamCount(), xmpp::SOCKS5BytestreamManager::kMaxIncomingOffers);
    EXPECT_EQ(manager->pending("s67"), nullptr);  // the oldest went first
    EXPECT_NE(manager->pending("s68"), nullptr);
    EXPECT_NE(manager->pending("s99"), nullptr);

    // Disposing of an offer's bytestream forgets the offer too.
    ASSERT_TRUE(manager->disposeBytestream(manager->bytestream("s99")));
    EXPECT_EQ(manager->pending("s99"), nullptr);
    // A null pointer is refused with false, so callers may pass on a failed lookup.
    EXPECT_FALSE(manager->disposeBytestream(nullptr));
}

TEST_F(ManagerTest, HostFailureOfAnOfferIsAnsweredWith404) {
    handler.answer = RecordingBytestreamHandler::Answer::Accept;
    receive(s5mgrOffer("o1", "sid='f1'",
                       "<streamhost jid='proxy.example.org' host='127.0.0.1' port='1'/>"
                       "<streamhost jid='other.example.org' host='127.0.0.1' port='2'/>"));
    ASSERT_EQ(handler.incoming.size(), 1u);
    xmpp::SOCKS5Bytestream* bs = handler.incoming[0];
    // The unchecked cast relies on this fixture giving an accepted bytestream an in-memory
    // connection. The null check below would not notice another type.
    auto* memory = static_cast<xmpp::MemoryConnection*>(bs->connection());
    ASSERT_NE(memory, nullptr);
    memory->setConnectResult(xmpp::ConnConnectionRefused);
    EXPECT_FALSE(bs->connect());
    EXPECT_EQ(memory->connectCalls(), 2);  // each host once
    // Two failed hosts produce one 404, sent after the last attempt. Answering after the first
    // would tell the peer to give up while a host was still untried.
    EXPECT_EQ(takeSent(),
              "<iq to='bob@example.org/peer' id='o1' type='error'><error code='404' type='cancel'>"
              "<item-not-found xmlns='" +
                  kStanzas + "'/></error></iq>");
}

TEST(SOCKS5Hash, OfflineFileServerJidsAreHashedWithTheServiceDomain) {
    const std::string host = xmpp::OFFLINE_FILE_SERVER_HOST;
    const std::string domain = xmpp::SERVICE_DOMAIN;
    struct Case {
        std::string initiator, target, hashedText;
    };
    // The hashed text is the sid, the initiator and the target with nothing between them. Where a
    // JID is on the offline file server, its domain is replaced by the service domain, while the
    // node and the resource stay. The rows cover neither side, the initiator and the target.
    const std::vector<Case> cases = {
        {"alice@example.org/desk", "bob@example.org/peer", "sidalice@example.org/deskbob@example.org/peer"},
        {"alice@" + host + "/desk", "bob@example.org/peer", "sidalice@" + domain + "/deskbob@example.org/peer"},
        {"alice@example.org/desk", "store@" + host + "/r", "sidalice@example.org/deskstore@" + domain + "/r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initiator + " " + c.target);
        const std::string hash = xmpp::SOCKS5Bytestream::destinationHash("sid", JID(c.initiator), JID(c.target));
        EXPECT_EQ(hash, s5mgrSha1(c.hashedText));
        // SHA-1 gives 20 bytes, so 40 hex characters. The SOCKS5 request sends this count as its
        // length byte, and the offset checks in the bytestream tests depend on it.
        EXPECT_EQ(hash.size(), 40u);
    }
}

TEST(SOCKS5Hash, StreamHostJidsKeepTheirText) {
    for (const std::string text :
         {"proxy.example.org", "proxy.example.org/70306884", "bob@example.org/peer", "file.example.org/10.0.0.1"}) {
        // The full text must survive unchanged, because a host is compared and answered by its
        // JID: losing /70306884 would name a host that the peer did not offer.
        EXPECT_EQ(xmpp::streamHostJid(text).full(), text);
    }
    // Keeping the text does not stop the JID from being split: the bare form still drops the
    // resource.
    EXPECT_EQ(xmpp::streamHostJid("proxy.example.org/r").bare(), "proxy.example.org");
}
