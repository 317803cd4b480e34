/*
 * Checks the handler adapters between the xmpp layer and the core by calling them directly, with
 * no connection behind them. The plain tests build adapters, signature extensions and message
 * infos on their own. The fixture tests take adapters from the toolkit, feed them library-style
 * events, then look for the effect in the toolkit's nodes or in the spy. Their steps run in order
 * on shared state, so a later check often relies on a node an earlier call created.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "core/adapters/ihandler.h"
#include "core/adapters/iiqhandler.h"
#include "core/adapters/iloghandler.h"
#include "core/adapters/imessagehandler.h"
#include "core/adapters/imessagesessionhandler.h"
#include "core/adapters/ipresencehandler.h"
#include "core/adapters/isendpackethandler.h"
#include "core/adapters/signature_se.h"
#include "core/adapters/xmppmessageinfo.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/im/vcard.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/stanza.h"

using toolkittest::jidOf;

namespace {

class HandlerAdaptersTest : public toolkittest::ToolkitFixture {};

TEST(HandlerAdapters, DefaultAnswersAndDeletionThroughEitherBase) {
    IIqHandler iq;
    EXPECT_TRUE(iq.onIq(nullptr));
    EXPECT_FALSE(iq.onIqReply(nullptr, 7));
    EXPECT_EQ(iq.reservedWord(), 0u);

    // Each unique_ptr deletes an adapter through a base pointer, which is defined behaviour only
    // if that base has a virtual destructor. The message session adapter is held by its library
    // base, the other two by IHandler.
    std::unique_ptr<IHandler> asCore(new IPresenceHandler);
    static_cast<IPresenceHandler*>(asCore.get())->onPresence(nullptr);
    std::unique_ptr<xmpp::MessageSessionHandler> asLibrary(new IMessageSessionHandler);
    asLibrary->handleMessageSession(nullptr);
    std::unique_ptr<IHandler> sendPacket(new ISendPacketHandler);
    static_cast<ISendPacketHandler*>(sendPacket.get())->handleSendPacket(nullptr, nullptr);

    // The abstract adapters stay abstract.
    EXPECT_TRUE(std::is_abstract_v<ILogHandler>);
    EXPECT_TRUE(std::is_abstract_v<IMessageHandler>);
}

TEST_F(HandlerAdaptersTest, VCardAdapterForwardsCardsAndResultsToItsToolkit) {
    IVCardHandler* adapter = m_toolkit->vcardHandler();
    ASSERT_TRUE(adapter);
    xmpp::Tag tag("vCard");
    new xmpp::Tag(&tag, "FN", "Eve");
    // The adapter owns the card it is handed, as every vCard handler does.
    adapter->onVCard(xmpp::JID(jidOf("eve#corp")), new xmpp::VCard(&tag));
    const auto node = m_toolkit->findUserNode(jidOf("eve#corp"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->showname(), "Eve");

    adapter->onVCard(xmpp::JID(jidOf("nobody")), nullptr);  // forwarded; a missing card changes nothing
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("nobody")), nullptr);

    // Code 0 is recorded in the spy's failures like any other result, so the list holds every
    // outcome this test reports. The wait has to succeed before failures[0] may be read.
    adapter->onVCardResult(1, xmpp::JID(jidOf("eve#corp")), 0);
    ASSERT_TRUE(deliverUntil([&] { return m_vcardSpy->failureCount() == 1; }));
    std::lock_guard<std::mutex> lock(m_vcardSpy->mutex);
    EXPECT_EQ(m_vcardSpy->failures[0], std::make_pair(jidOf("eve#corp"), 0));
}

TEST_F(HandlerAdaptersTest, RosterAdapterForwardsEventsAndAnswersTheSnapshotPairItself) {
    xmpp::RosterListener* listener = m_toolkit->rosterListener();
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->cachedRoster(), (xmpp::RosterSnapshot{}));
    listener->storeRoster({"v9", "<query/>"});
    EXPECT_TRUE(listener->onSubscriptionRequest(xmpp::JID(jidOf("x")), "hi"));
    EXPECT_TRUE(listener->onUnsubscriptionRequest(xmpp::JID(jidOf("x")), ""));
    EXPECT_TRUE(m_toolkit->rosterListener()->approve(nullptr));

    // The roster map carries a pointer to this local item, so the item must outlive the call; the
    // presence event below uses it again.
    xmpp::RosterItem item{xmpp::JID(jidOf("f#corp")), "Fay"};
    listener->onRosterReceived({{jidOf("f#corp"), &item}}, {"v2", ""});
    const auto node = m_toolkit->findUserNode(jidOf("f#corp"));
    ASSERT_TRUE(node);
    EXPECT_EQ(m_toolkit->rosterVersion(), "v2");

    // The node was fetched before this call, so the checks also show that presence updates the
    // existing node in place: PresenceDnd reads back as 4, and the last argument becomes the
    // signature.
    listener->onContactPresence(item, "home", xmpp::PresenceDnd, "", "", "", "in a meeting");
    EXPECT_EQ(node->presence(), 4);
    EXPECT_EQ(node->resource(), "home");
    EXPECT_EQ(node->signature(), "in a meeting");

    // Item events change nothing.
    listener->onContactAdded(xmpp::JID(jidOf("g")));
    listener->onContactRemoved(xmpp::JID(jidOf("f#corp")));
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("f#corp")), node);
    EXPECT_EQ(m_toolkit->findUserNode(jidOf("g")), nullptr);

    // A roster error reads the cache only while the map is empty.
    xmpp::Stanza error("iq");
    // The contact received above still fills the map here, so the read counter has to stay at 0.
    listener->onRosterRequestError(error);
    EXPECT_EQ(m_cacheReads.load(), 0);
}

TEST(HandlerAdapters, SignatureExtensionWritesItsTextEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"a<b & c", "<x xmlns='jabber:x:signature'>a&lt;b &amp; c</x>"},
        {"", "<x xmlns='jabber:x:signature'/>"},
    };
    for (const auto& [signature, xml] : cases) {
        signature_se extension(signature);
        EXPECT_EQ(extension.type(), xmpp::ExtSignature);
        // Both toTag() and tag() hand over a tag the caller must delete. They have to be separate
        // objects, or the two unique_ptrs would free the same one twice.
        std::unique_ptr<xmpp::Tag> tag(extension.toTag());
        EXPECT_EQ(tag->toXml(), xml);
        std::unique_ptr<xmpp::Tag> again(extension.tag());
        EXPECT_EQ(again->toXml(), xml);
    }
}

TEST(XmppMessageInfo, MatchesSessionOnlyForTheSameLiveSession) {
    xmpp::MessageSession session(nullptr, xmpp::JID(jidOf("ab")));
    // Same JID as the first session, so only the session's identity can tell them apart.
    xmpp::MessageSession other(nullptr, xmpp::JID(jidOf("ab")));
    std::unique_ptr<XmppMessageInfo> info(newXmppMessageInfo(&session, nullptr, nullptr, true));
    EXPECT_TRUE(info->m_manual);
    EXPECT_TRUE(info->matchesSession(&session));
    EXPECT_FALSE(info->matchesSession(&other));
    EXPECT_FALSE(info->matchesSession(nullptr));
    // Without a session even a null argument is no match: two nulls do not count as equal.
    XmppMessageInfo empty(nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(empty.matchesSession(nullptr));
}

TEST(XmppMessageInfo, MatchesJidComparesWholeBareJids) {
    // The peer has a resource, which must be dropped before comparing: "/desk" here and "/phone"
    // below both reduce to the same bare JID. Texts without a user part, such as "" or "/desk",
    // match nothing.
    xmpp::MessageSession session(nullptr, xmpp::JID(jidOf("ab") + "/desk"));
    const XmppMessageInfo info(&session, nullptr, nullptr, false);
    const std::pair<std::string, bool> cases[] = {
        {jidOf("ab"), true},
        {jidOf("ab") + "/phone", true},  // another resource of the same person
        {"ab", true},                    // a user of the service domain
        {jidOf("b"), false},             // a suffix of the peer's JID is someone else
        {jidOf("a"), false},             // so is a prefix
        {"ab@other.example", false},
        {"", false},
        {"@" + xmpp::SERVICE_DOMAIN, false},
        {"/desk", false},
    };
    for (const auto& [text, hit] : cases) EXPECT_EQ(info.matchesJid(text), hit) << text;

    const XmppMessageInfo noSession(nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(noSession.matchesJid(jidOf("ab")));
}

}  // namespace
