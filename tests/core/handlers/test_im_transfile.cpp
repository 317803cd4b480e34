// The file-transfer holder on the live path: the proxy on the fake service.
#include "core/handlers/im_transfile.h"

#include "tests/core/handlers/messagetestsupport.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace msgtest;

using TransFile = MessageFixture;

// A stream-initiation offer for a three-byte file, addressed to Alice's full JID. Its iq id, si-7,
// is what the tests search for when they check whether the core replied.
const std::string kTransFileOffer =
    "<iq type='set' id='si-7' from='" + kBobFull + "' to='" + kAliceFull +
    "'><si xmlns='http://jabber.org/protocol/si' id='s7' "
    "profile='http://jabber.org/protocol/si/profile/file-transfer'>"
    "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='a.txt' size='3'>"
    "<desc>d</desc></file></si></iq>";

// Takes the iq id and the stream id apart, so a test can send many distinct queries that all name
// the same bytestream.
std::string transFileBytestreamOffer(const std::string& id, const std::string& sid) {
    return "<iq type='set' id='" + id + "' from='" + kBobFull + "' to='" + kAliceFull +
           "'><query xmlns='http://jabber.org/protocol/bytestreams' sid='" + sid +
           "' mode='tcp'><streamhost jid='proxy.localhost' host='127.0.0.1' port='9'/></query></iq>";
}

TEST_F(TransFile, DiscoveryListsTheStreamInitiationNamespaces) {
    loginAlice();
    push("<iq type='get' id='disco-1' from='" + kBobFull + "' to='" + kAliceFull +
         "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    ASSERT_TRUE(until([&] { return !sentByCore("id='disco-1'").empty(); }));
    const auto answer = sentByCore("id='disco-1'");
    const std::string xml = answer[0]->toXml();
    EXPECT_NE(xml.find("var='http://jabber.org/protocol/si'"), std::string::npos) << xml;
    EXPECT_NE(xml.find("var='http://jabber.org/protocol/si/profile/file-transfer'"), std::string::npos) << xml;
}

TEST_F(TransFile, AFileOfferReachesThePrivateQueryHandlerNotTheProfile) {
    loginAlice();
    auto holder = proxy->transFileHandler();
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->profile(), nullptr);
    push(kTransFileOffer);
    // The message stanza sent by the core marks the point where the offer has been dealt with.
    // Draining the proxy afterwards gives late work a chance to run, so the zero count below is
    // not merely read too early.
    ASSERT_TRUE(until([&] { return !sentByCore("<message").empty(); }));
    drainProxy();
    EXPECT_EQ(holder->fileOffersSeen(), 0);
    EXPECT_TRUE(sentByCore("id='si-7'").empty()) << "the offer stays unanswered";
}

TEST_F(TransFile, BytestreamOffersAreTakenUnansweredAndARepeatedSidLeavesOneBytestream) {
    loginAlice();
    auto holder = proxy->transFileHandler();
    ASSERT_NE(holder, nullptr);
    push(transFileBytestreamOffer("bs-0", "same"));
    ASSERT_TRUE(until([&] { return holder->bytestreamsSeen() == 1; }));
    // With bs-0 already counted, this loop adds 99 offers, bs-1 to bs-99. The holder counts 100
    // offers while the manager keeps one stream for the one sid.
    for (int i = 1; i < 100; ++i) push(transFileBytestreamOffer("bs-" + std::to_string(i), "same"));
    ASSERT_TRUE(until([&] { return holder->bytestreamsSeen() == 100; }));
    std::size_t streams = 0;
    std::size_t pending = 0;
    // The lambda fills the two locals by reference, so onProxy has to have run it before the
    // expectations read them.
    onProxy([&] {
        streams = holder->profile()->bytestreamManager()->streamCount();
        pending = holder->profile()->bytestreamManager()->pendingCount();
    });
    EXPECT_EQ(streams, 1u);
    EXPECT_EQ(pending, 1u);
    // The search text stops before the number and the closing quote, so it matches a reply to any
    // of the hundred ids.
    EXPECT_TRUE(sentByCore("id='bs-").empty()) << "accepted, never connected, never answered";
}

TEST_F(TransFile, AReleasedClientDropsItsHolderFirst) {
    loginAlice();
    // Weak pointers observe the two lifetimes without prolonging them; a shared pointer held here
    // would keep expired() false whatever the proxy does.
    std::weak_ptr<im_transfile> holder = proxy->transFileHandler();
    std::weak_ptr<XmppClient> client = proxy->client();
    ASSERT_FALSE(holder.expired());
    // Leaves an unanswered bytestream offer in the holder, so the release below happens with
    // transfer state still present.
    push(transFileBytestreamOffer("bs-x", "x"));
    ASSERT_TRUE(until([&] { return holder.lock()->bytestreamsSeen() == 1; }));
    // The next login releases the client: the holder goes, the client is
    // parked and still there.
    onProxy([&] { ASSERT_TRUE(proxy->login("alice", "alicepw", 1, true)); });
    deliver();
    EXPECT_TRUE(holder.expired());
    EXPECT_FALSE(client.expired());
    // The one after deletes it; nothing of its profile is left registered
    // (the sanitizer builds check).
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    onProxy([&] { ASSERT_TRUE(proxy->login("alice", "alicepw", 1, true)); });
    deliver();
    EXPECT_TRUE(client.expired());
}

}  // namespace
