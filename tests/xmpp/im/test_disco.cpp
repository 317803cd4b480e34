/*
 * Checks the service-discovery responder, both on a test stream and without any parent: replies to
 * version, info and items requests, handlers attached to nodes, set requests, and the client's own
 * queries with their replies. Most fixture tests go through one path: the record of sent data is
 * cleared, one stanza is fed in, and whatever went out is compared as whole text, attribute order
 * included. Replies are matched to queries by id, and a reply uses up its query, so the order in
 * which stanzas are fed decides which callbacks happen. Handlers attached by a test live on its
 * stack or are deleted in it, which makes detaching and forgetting part of what is tested.
 */
#include "tests/xmpp/clientbasefixture.h"

#include "xmpp/im/vcardmanager.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/disconodehandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Has to agree with the resource set in the fixture, because the expected replies carry this
// address in their from attribute.
const std::string kOwn = "alice@example.org/desk";
const std::string kDiscoPeer = "bob@example.org/phone";

class RecordingDiscoHandler : public DiscoHandler {
public:
    void onDiscoInfo(Stanza* stanza, int context) override { add("info", stanza, context); }
    void onDiscoItems(Stanza* stanza, int context) override { add("items", stanza, context); }
    void onDiscoError(Stanza* stanza, int context) override { add("error", stanza, context); }
    bool onDiscoSet(Stanza* stanza) override {
        add("set", stanza, 0);
        // The return value tells the responder whether this handler took the set; a test flips the
        // flag to try both answers.
        return acceptSets;
    }

    // Packs a callback into one string of kind, id and context, so a whole history can be compared
    // at once: an info reply to the query fixed with context 7 becomes info:fixed:7. A set has no
    // context and is logged with 0.
    void add(const std::string& what, Stanza* stanza, int context) {
        calls.push_back(what + ":" + stanza->id() + ":" + std::to_string(context));
    }

    bool acceptSets = false;
    std::vector<std::string> calls;
};

// A handler of the default onDiscoSet.
class PlainDiscoHandler : public DiscoHandler {
public:
    void onDiscoInfo(Stanza*, int) override {}
    void onDiscoItems(Stanza*, int) override {}
    void onDiscoError(Stanza*, int) override {}
};

// Gives the same answers whatever node is asked for, so the node it serves is decided only by how
// a test attaches it.
class FixedNodeHandler : public DiscoNodeHandler {
public:
    StringList nodeFeatures(const std::string&) override { return features; }
    StringMap nodeIdentities(const std::string&, std::string& name) override {
        // The name comes in by reference and is left alone when setName is empty, so a name put
        // there by an earlier handler survives.
        if (!setName.empty()) name = setName;
        return identities;
    }
    DiscoNodeItemList nodeItems(const std::string&) override { return items; }

    StringList features;
    StringMap identities;
    std::string setName;
    DiscoNodeItemList items;
};

class DiscoTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        // Sets the resource directly, without a login exchange, so that the client's address
        // equals kOwn.
        client.jid().setResource("desk");
        disco = client.disco();
        ASSERT_NE(disco, nullptr);
    }

    // Sends one incoming stanza through the stream and returns what went out.
    std::string exchange(const std::string& xml) {
        // Drops what earlier steps sent, so the result holds only what this one stanza caused.
        conn->clearSent();
        receive(xml);
        return sent();
    }

    std::string get(const std::string& id, const std::string& payload) {
        return exchange("<iq type='get' id='" + id + "' from='" + kDiscoPeer + "' to='" + kOwn + "'>" + payload +
                        "</iq>");
    }

    // Borrowed from the client; the fixture does not delete it.
    Disco* disco = nullptr;
};

// The error expected when nobody takes a request. Unlike the result replies it has no from
// attribute, and the comparison is exact.
std::string unavailable(const std::string& id) {
    return "<iq type='error' id='" + id + "' to='" + kDiscoPeer +
           "'><error type='cancel'><service-unavailable "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
}

}  // namespace

TEST(DiscoStandalone, ConstructionAndFeatureList) {
    Disco disco(nullptr);
    EXPECT_EQ(disco.features(), (std::list<std::string>{"jabber:iq:version", "http://jabber.org/protocol/disco#info",
                                                        "http://jabber.org/protocol/disco#items"}));
    disco.announceFeature("vcard-temp");
    disco.announceFeature("vcard-temp");
    disco.withdrawFeature("vcard-temp");
    EXPECT_EQ(disco.features().size(), 5u);
    EXPECT_EQ(disco.features().back(), "vcard-temp");

    // Without a parent nothing is sent and nothing is handled.
    TagParse parse("<iq type='get' id='1'><query xmlns='jabber:iq:version'/></iq>");
    EXPECT_FALSE(disco.onIq(parse.stanza()));
    RecordingDiscoHandler handler;
    // A reply bearing this query's id is refused below, so a query that could not be sent must not
    // lead to a callback.
    disco.queryInfo(JID(kDiscoPeer), "", &handler, 1, "q1");
    TagParse reply("<iq type='result' id='q1'/>");
    EXPECT_FALSE(disco.onIqReply(reply.stanza(), 0));
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(DiscoTest, StreamCoreSetsSoftwareVersion) {
    // These values are in place before the test sets anything, and the exact replies in the tests
    // below rely on them.
    EXPECT_EQ(disco->versionName(), "based on xmpp");
    EXPECT_EQ(disco->version(), "1.0");
    EXPECT_EQ(disco->os(), "");
}

TEST_F(DiscoTest, VersionReplyIsExact) {
    EXPECT_EQ(get("v1", "<query xmlns='jabber:iq:version'/>"),
              "<iq id='v1' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='jabber:iq:version'><name>based on "
                  "xmpp</name><version>1.0</version><os/></query></iq>");

    // The new values must show in the very next reply. The ampersand in the name checks escaping,
    // while the earlier reply shows that an empty os is still written as an element.
    disco->setSoftwareVersion("n & m", "2", "Linux");
    EXPECT_EQ(get("v2", "<query xmlns='jabber:iq:version'/>"),
              "<iq id='v2' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='jabber:iq:version'><name>n &amp; "
                  "m</name><version>2</version><os>Linux</os></query></iq>");
}

TEST_F(DiscoTest, InfoOfLiveClientListsFeaturesInAnnouncementOrder) {
    // Only category and type are given here; the name in the identity element is the software
    // name, based on xmpp.
    disco->setClientIdentity("client", "bot");
    // Constructing this manager is what announces vcard-temp. No line here does so, yet the
    // feature appears after the three built-in ones and before the two announced below, so the
    // manager must be built at this point for the expected order to hold.
    VCardManager vcards(&client);
    disco->announceFeature(NS_SI);
    disco->announceFeature(NS_SI_FILE_TRANSFER);

    EXPECT_EQ(get("i1", "<query xmlns='http://jabber.org/protocol/disco#info'/>"),
              "<iq id='i1' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
                  "<identity category='client' type='bot' name='based on xmpp'/>"
                  "<feature var='jabber:iq:version'/>"
                  "<feature var='http://jabber.org/protocol/disco#info'/>"
                  "<feature var='http://jabber.org/protocol/disco#items'/>"
                  "<feature var='vcard-temp'/>"
                  "<feature var='http://jabber.org/protocol/si'/>"
                  "<feature var='http://jabber.org/protocol/si/profile/file-transfer'/>"
                  "</query></iq>");
}

TEST_F(DiscoTest, InfoForNodes) {
    // Nobody handles the node: only the one feature.
    EXPECT_EQ(get("n1", "<query xmlns='http://jabber.org/protocol/disco#info' node='x'/>"),
              "<iq id='n1' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#info' "
                  "node='x'><feature var='http://jabber.org/protocol/disco#info'/></query></iq>");

    FixedNodeHandler first, second;
    // The map gives its categories in sorted order, so automation comes out before proxy although
    // it is listed second.
    first.identities = {{"proxy", "bytestreams"}, {"automation", "command-list"}};
    first.setName = "First";
    first.features = {"f1", "f2"};
    second.identities = {{"store", "file"}};  // keeps the name of the first
    second.features = {"f3"};
    // Both handlers serve the same node and are asked in the order attached. The responder writes
    // its own disco#info feature first, then each handler adds its identities followed by its
    // features. The name is passed along from one handler to the next, which is why the store
    // identity is also called First.
    disco->attachNodeHandler(&first, "x");
    disco->attachNodeHandler(&second, "x");
    EXPECT_EQ(get("n2", "<query xmlns='http://jabber.org/protocol/disco#info' node='x'/>"),
              "<iq id='n2' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#info' "
                  "node='x'><feature var='http://jabber.org/protocol/disco#info'/>"
                  "<identity category='automation' type='command-list' name='First'/>"
                  "<identity category='proxy' type='bytestreams' name='First'/>"
                  "<feature var='f1'/><feature var='f2'/>"
                  "<identity category='store' type='file' name='First'/>"
                  "<feature var='f3'/></query></iq>");

    disco->detachNodeHandler(&first, "x");
    disco->detachNodeHandler(&second, "x");
    // Detaching from a node that has no handlers must simply do nothing.
    disco->detachNodeHandler(&second, "unknown");
    // With both handlers gone the answer has to equal that of n1 again, apart from the id.
    EXPECT_EQ(get("n3", "<query xmlns='http://jabber.org/protocol/disco#info' node='x'/>"),
              "<iq id='n3' from='" + kOwn + "' to='" + kDiscoPeer +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#info' "
                  "node='x'><feature var='http://jabber.org/protocol/disco#info'/></query></iq>");
}

TEST_F(DiscoTest, Items) {
    // Items replies put to before from, the reverse of the version and info replies; since whole
    // strings are compared, that order is part of the expectation.
    EXPECT_EQ(get("t1", "<query xmlns='http://jabber.org/protocol/disco#items'/>"),
              "<iq id='t1' to='" + kDiscoPeer + "' from='" + kOwn +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>");

    FixedNodeHandler rooms, more;
    // The fields are node, jid and name. An item without a jid is given the client's own address,
    // while an empty node or name is left out, so the entirely empty item in the second handler
    // comes out with nothing but the client's jid.
    rooms.items = {{"n1", "", "Own"}, {"", "room@conference.example.org", "Room"}};
    more.items = {{"", "", ""}};
    // The empty node name registers a handler for requests that carry no node attribute.
    disco->attachNodeHandler(&rooms, "");
    disco->attachNodeHandler(&more, "");
    EXPECT_EQ(get("t2", "<query xmlns='http://jabber.org/protocol/disco#items'/>"),
              "<iq id='t2' to='" + kDiscoPeer + "' from='" + kOwn +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#items'>"
                  "<item jid='" +
                  kOwn +
                  "' node='n1' name='Own'/>"
                  "<item jid='room@conference.example.org' name='Room'/>"
                  "<item jid='" +
                  kOwn + "'/></query></iq>");

    // A node with no handler gets an empty query carrying the node.
    EXPECT_EQ(get("t3", "<query xmlns='http://jabber.org/protocol/disco#items' node='z'/>"),
              "<iq id='t3' to='" + kDiscoPeer + "' from='" + kOwn +
                  "' type='result'><query xmlns='http://jabber.org/protocol/disco#items' "
                  "node='z'/></iq>");
}

TEST_F(DiscoTest, GetWithoutQueryIsAnsweredServiceUnavailable) {
    // The asker gets an error instead of waiting forever.
    EXPECT_EQ(get("e1", "<x xmlns='http://jabber.org/protocol/disco#info'/>"), unavailable("e1"));
    // The namespace is one the responder serves, but the child is called x instead of query, and
    // that is enough for it to decline.
    EXPECT_EQ(get("e2", "<x xmlns='http://jabber.org/protocol/disco#items'/>"), unavailable("e2"));

    TagParse parse("<iq type='get' id='e3' from='" + kDiscoPeer +
                   "'><x xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    // Called directly, the responder just reports that it did not take the stanza. The error seen
    // in the exchanges above therefore comes from the dispatcher, which acts on this false.
    EXPECT_FALSE(disco->onIq(parse.stanza()));

    // Results and errors in the namespaces are not requests: no answer.
    EXPECT_EQ(exchange("<iq type='result' id='e4' from='" + kDiscoPeer + "'><query xmlns='jabber:iq:version'/></iq>"),
              "");
}

TEST_F(DiscoTest, SetAsksEveryDiscoHandler) {
    RecordingDiscoHandler a, b;
    PlainDiscoHandler plain;
    disco->addDiscoHandler(&a);
    // Sits between the two recorders and inherits onDiscoSet, so the first exchange also shows
    // that the default refuses a set and does not end the round.
    disco->addDiscoHandler(&plain);
    disco->addDiscoHandler(&b);
    const std::string set =
        "<iq type='set' id='s1' from='" + kDiscoPeer + "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>";

    // Nobody takes it: the dispatcher answers.
    EXPECT_EQ(exchange(set), unavailable("s1"));
    EXPECT_EQ(a.calls, (std::vector<std::string>{"set:s1:0"}));
    EXPECT_EQ(b.calls, (std::vector<std::string>{"set:s1:0"}));

    // The first takes it; the second is still asked; nothing is sent.
    a.acceptSets = true;
    EXPECT_EQ(exchange(set), "");
    EXPECT_EQ(b.calls.size(), 2u);

    disco->removeDiscoHandler(&a);
    disco->removeDiscoHandler(&b);
    disco->removeDiscoHandler(&plain);
    // The handler a still has acceptSets at true, so if it were registered it would swallow this
    // set and nothing would be sent. The error reply, and a's count staying at 2, show that
    // removal worked.
    EXPECT_EQ(exchange(set), unavailable("s1"));
    EXPECT_EQ(a.calls.size(), 2u);
}

TEST_F(DiscoTest, QueriesAndTheirReplies) {
    RecordingDiscoHandler handler;
    conn->clearSent();
    // No id is given, so one is generated, alice1 here; the next query passes its own id, which is
    // used as it stands. The contexts 42 and 7 do not appear in the sent XML but are handed back
    // with the replies.
    disco->queryItems(JID(kDiscoPeer), "", &handler, 42);
    disco->queryInfo(JID(kDiscoPeer), "node/1", &handler, 7, "fixed");
    const std::vector<std::string> chunks = conn->sentChunks();
    // Must stop the test on failure, since both elements are indexed below.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], "<iq id='alice1' to='" + kDiscoPeer + "' from='" + kOwn +
                             "' type='get'><query "
                             "xmlns='http://jabber.org/protocol/disco#items'/></iq>");
    EXPECT_EQ(chunks[1], "<iq id='fixed' to='" + kDiscoPeer + "' from='" + kOwn +
                             "' type='get'><query xmlns='http://jabber.org/protocol/disco#info' "
                             "node='node/1'/></iq>");

    // Three replies are fed but only two calls result, because the first one uses up the entry for
    // alice1 and its repeat finds none. The query children carry no namespace, so whether a reply
    // counts as items or info is decided by the remembered query, not by the reply.
    receive("<iq type='result' id='alice1' from='" + kDiscoPeer + "'><query/></iq>");
    receive("<iq type='result' id='alice1' from='" + kDiscoPeer + "'><query/></iq>");
    receive("<iq type='result' id='fixed' from='" + kDiscoPeer + "'><query/></iq>");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"items:alice1:42", "info:fixed:7"}));

    handler.calls.clear();
    disco->queryInfo(JID(kDiscoPeer), "", &handler, 3, "bad");
    receive("<iq type='error' id='bad' from='" + kDiscoPeer +
            "'><error type='cancel'><item-not-found "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The first error has already used up the query, so this one is ignored.
    receive("<iq type='error' id='bad' from='" + kDiscoPeer + "'/>");
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"error:bad:3"}));
}

TEST_F(DiscoTest, ReplyToAnUnknownIdIsDropped) {
    TagParse reply("<iq type='result' id='nobody'/>");
    // With no query pending under this id the reply is refused; a null stanza is refused in the
    // same way by both entry points.
    EXPECT_FALSE(disco->onIqReply(reply.stanza(), 0));
    EXPECT_FALSE(disco->onIqReply(nullptr, 0));
    EXPECT_FALSE(disco->onIq(nullptr));
}

TEST_F(DiscoTest, DestructorUnregistersItsNamespaces) {
    RecordingDiscoHandler handler;
    {
        // A second responder takes over the three namespaces and leaves
        // none behind; its pending query is forgotten too.
        Disco second(&client);
        second.queryInfo(JID(kDiscoPeer), "", &handler, 1, "pending");
    }
    // The fixture's own responder still exists but no longer serves the version namespace: the
    // second one replaced its registration, and destroying the second did not bring it back. The
    // request therefore falls through to the dispatcher's error.
    EXPECT_EQ(get("d1", "<query xmlns='jabber:iq:version'/>"), unavailable("d1"));
    receive("<iq type='result' id='pending' from='" + kDiscoPeer + "'/>");
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(DiscoTest, ForgottenHandlerHearsNoLateReply) {
    // An object that queried and is gone must not be called back: its
    // pending queries are forgotten, another handler's stay.
    auto* gone = new RecordingDiscoHandler;
    RecordingDiscoHandler stays;
    disco->queryInfo(JID(kDiscoPeer), "", gone, 1, "g1");
    disco->queryItems(JID(kDiscoPeer), "", gone, 2, "g2");
    disco->queryInfo(JID(kDiscoPeer), "", &stays, 3, "s1");
    // Has to come before the delete, because a pending query refers to its handler and a late g1
    // or g2 would call a freed object. Entries are chosen by handler, not by id or kind, so the
    // info and the items query both go while s1 stays.
    disco->forgetPendingQueries(gone);
    delete gone;
    receive("<iq type='result' id='g1' from='" + kDiscoPeer + "'><query/></iq>");
    receive("<iq type='error' id='g2' from='" + kDiscoPeer + "'/>");
    receive("<iq type='result' id='s1' from='" + kDiscoPeer + "'><query/></iq>");
    EXPECT_EQ(stays.calls, (std::vector<std::string>{"info:s1:3"}));
    // Null, and a handler with nothing left pending, must both be accepted; s1 was already used up
    // by its reply.
    disco->forgetPendingQueries(nullptr);
    disco->forgetPendingQueries(&stays);
}
