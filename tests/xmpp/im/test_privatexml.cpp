/*
 * Drives PrivateXML over a test stream: requests go out as jabber:iq:private stanzas, replies are
 * fed back by hand, and a recording handler turns each callback into a line of text to compare.
 * The id returned by a fetch or store links the reply to its request, so the tests keep it and
 * build the answer around it. A reply ends its request, which pendingRequests() shows, whether or
 * not the handler is called. takeSent() also empties the list of sent stanzas, so a later check
 * sees what came after the previous one.
 */
#include "tests/xmpp/rostertestutil.h"

#include "xmpp/im/privatexml.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Flattens both callbacks into one list, so a test checks their order and their arguments with a
// single comparison.
class RecordingPrivateXMLHandler : public PrivateXMLHandler {
public:
    void onPrivateXML(const std::string& name, const Tag* element) override {
        events.push_back("xml:" + name + ":" + (element ? element->toXml() : "null"));
    }
    void onPrivateXMLResult(const std::string& id, PrivateXMLResult result) override {
        // The enum is printed as its number: below, 0 follows an acknowledged store, 1 a refused
        // store and 2 a refused fetch.
        events.push_back("result:" + id + ":" + std::to_string(result));
    }
    std::vector<std::string> events;
};

class PrivateXMLTest : public ManagerStreamTest {
protected:
    void SetUp() override {
        ManagerStreamTest::SetUp();
        storage = std::make_unique<PrivateXML>(&client);
    }
    // storage was built with a pointer to client, so it goes while the fixture's client still
    // exists.
    void TearDown() override { storage.reset(); }

    std::unique_ptr<PrivateXML> storage;
    RecordingPrivateXMLHandler handler;
};

TEST_F(PrivateXMLTest, DelimiterFetchOnTheWireAndItsAnswer) {
    const std::string id = storage->fetchElement("roster", "roster:delimiter", &handler);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"<iq id='" + id +
                                                    "' type='get'><query xmlns='jabber:iq:private'>"
                                                    "<roster xmlns='roster:delimiter'/></query></iq>"}));

    // The extra sibling must stay out of the report: just the element that was asked for reaches
    // the handler.
    const std::string answer = "<iq type='result' id='" + id +
                               "'><query xmlns='jabber:iq:private'>"
                               "<roster xmlns='roster:delimiter'>|</roster><extra/></query></iq>";
    receive(answer);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"xml:roster:<roster xmlns='roster:delimiter'>|</roster>"}));
    EXPECT_EQ(storage->pendingRequests(), 0u);

    // The same answer again matches no request.
    receive(answer);
    EXPECT_EQ(handler.events.size(), 1u);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(PrivateXMLTest, RepliesAreMatchedByIdToTheirOwnHandlers) {
    RecordingPrivateXMLHandler other;
    const std::string first = storage->fetchElement("a", "ns:a", &handler);
    const std::string second = storage->fetchElement("b", "ns:b", &other);
    ASSERT_NE(first, second);
    // This carries the element the first fetch waits for but an id that no request has, so it must
    // not use up that request.
    receive(
        "<iq type='result' id='unknown'><query xmlns='jabber:iq:private'><a xmlns='ns:a'/>"
        "</query></iq>");
    // Answered in reverse order, which a handler picked by order of arrival instead of by id would
    // fail.
    receive("<iq type='result' id='" + second +
            "'><query xmlns='jabber:iq:private'><b xmlns='ns:b'>2</b></query></iq>");
    receive("<iq type='result' id='" + first + "'><query xmlns='jabber:iq:private'><a xmlns='ns:a'>1</a></query></iq>");
    EXPECT_EQ(handler.events, (std::vector<std::string>{"xml:a:<a xmlns='ns:a'>1</a>"}));
    EXPECT_EQ(other.events, (std::vector<std::string>{"xml:b:<b xmlns='ns:b'>2</b>"}));
}

TEST_F(PrivateXMLTest, StoreAcknowledgementsAndErrorsReportTheirResult) {
    const std::string stored = storage->storeElement(new Tag("note", "xmlns", "ns:n"), &handler);
    EXPECT_EQ(takeSent(), (std::vector<std::string>{"<iq id='" + stored +
                                                    "' type='set'><query xmlns='jabber:iq:private'>"
                                                    "<note xmlns='ns:n'/></query></iq>"}));
    const std::string badStore = storage->storeElement(new Tag("note"), &handler);
    const std::string badFetch = storage->fetchElement("note", "ns:n", &handler);
    // Same arguments as the fetch before, so just the id can tell these requests apart.
    const std::string empty = storage->fetchElement("note", "ns:n", &handler);
    const std::string noQuery = storage->fetchElement("note", "ns:n", &handler);
    takeSent();

    receive("<iq type='result' id='" + stored + "'/>");
    receive("<iq type='error' id='" + badStore + "'><error type='cancel'/></iq>");
    receive("<iq type='error' id='" + badFetch + "'><error type='cancel'/></iq>");
    // A fetch answered without stored data ends without a call.
    receive("<iq type='result' id='" + empty + "'><query xmlns='jabber:iq:private'/></iq>");
    receive("<iq type='result' id='" + noQuery + "'/>");
    // Five replies give three lines; the two fetches without data are missing here yet no longer
    // pending.
    EXPECT_EQ(handler.events, (std::vector<std::string>{"result:" + stored + ":0", "result:" + badStore + ":1",
                                                        "result:" + badFetch + ":2"}));
    EXPECT_EQ(storage->pendingRequests(), 0u);
    // Errors and results are never answered.
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(PrivateXMLTest, RequestsOfOtherEntitiesAreNotServed) {
    receive(
        "<iq type='get' id='q1' from='bob@SD/x'><query xmlns='jabber:iq:private'>"
        "<roster xmlns='roster:delimiter'/></query></iq>");
    const std::vector<std::string> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("type='error'"), std::string::npos);
    EXPECT_NE(sent[0].find("service-unavailable"), std::string::npos);
    // Called directly, onIq() declines a get by returning false, which leaves the stream to send
    // the error seen above.
    TagParse get(sd("<iq type='get' id='q1'/>"));
    EXPECT_FALSE(storage->onIq(get.stanza()));
}

TEST_F(PrivateXMLTest, DestroyedStorageForgetsItsPendingRequests) {
    const std::string id = storage->fetchElement("roster", "roster:delimiter", &handler);
    storage.reset();
    receive("<iq type='result' id='" + id +
            "'><query xmlns='jabber:iq:private'><roster xmlns='roster:delimiter'>|</roster>"
            "</query></iq>");
    EXPECT_TRUE(handler.events.empty());
}

TEST(PrivateXMLStandalone, WithoutStreamNothingIsSent) {
    PrivateXML storage(nullptr);
    RecordingPrivateXMLHandler handler;
    // An empty id is how the caller learns that no request was made.
    EXPECT_TRUE(storage.fetchElement("a", "ns:a", &handler).empty());
    EXPECT_TRUE(storage.storeElement(new Tag("a"), &handler).empty());
    EXPECT_EQ(storage.pendingRequests(), 0u);
}

}  // namespace
