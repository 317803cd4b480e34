// The earlier vCard handler: card mapping into user nodes, organisation
// paths, telephones, the own card with its presence broadcast.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/legacy/im_vcard.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/vcard.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/tagparse.h"

namespace {

using toolkittest::jidOf;

// A received card from its XML.
xmpp::VCard* legacyCard(const std::string& inner) {
    // Puts the given XML inside a vCard element of the vcard-temp namespace and builds the card
    // from the parsed tag. The result is a raw allocation that the tests pass to onVCard() and
    // don't delete.
    xmpp::TagParse parse("<vCard xmlns='vcard-temp'>" + inner + "</vCard>");
    return new xmpp::VCard(parse.tag());
}

// The flags are raw XML, such as "<WORK/><CELL/>". An empty number still writes a NUMBER element,
// which the tests use to check that empty numbers are passed over.
std::string legacyTel(const std::string& flags, const std::string& number) {
    return "<TEL>" + flags + "<NUMBER>" + number + "</NUMBER></TEL>";
}

class LegacyVCardTest : public toolkittest::ToolkitFixture {
protected:
    void SetUp() override {
        ToolkitFixture::SetUp();
        m_client = connectClient(xmpp::ConnectionBase::StateConnected);
        m_vcard = std::make_unique<im_vcard>(m_client.get());
        m_vcard->setToolkit(m_toolkit);
        // Connecting may already have sent something. Clearing it means that sent() later holds
        // just what the test itself caused.
        m_connection->clearSent();
    }
    void TearDown() override {
        // The handler was built on a raw client pointer, so it goes while the client is still
        // there, ahead of the base fixture's clean-up.
        m_vcard.reset();
        ToolkitFixture::TearDown();
    }
    std::shared_ptr<xmpp::Client> m_client;
    std::unique_ptr<im_vcard> m_vcard;
};

TEST_F(LegacyVCardTest, OrganisationPathsBecomeShownGroups) {
    // The first part is the root and is dropped, and "$" cuts off the rest of a part:
    // "Root::Dept$2::Team$1" gives "Dept/Team". "Root$1", which has no further part, and
    // "Root::$5", whose further part is empty once cut, come back unchanged.
    const xmpp::VCardStringList paths = {"Root::Dept$2::Team$1", "Root", "Root$1", "Root::$5", "::A:::B$x::"};
    EXPECT_EQ(im_vcard::showGroupsOf(paths),
              (std::vector<std::string>{"Dept/Team", "Root", "Root$1", "Root::$5", "B"}));
    // An empty cut piece adds a lone "/" once the text has begun.
    EXPECT_EQ(im_vcard::showGroupsOf({"R::$1::C", "R::A::$1::C"}), (std::vector<std::string>{"C", "A//C"}));
}

TEST_F(LegacyVCardTest, CardFillsTheKnownNodeAndMakesAMissingOne) {
    const auto known = m_toolkit->createUserNode(jidOf("k"));
    // The node starts with a name and a telephone so that the card can be seen to keep the one and
    // replace the other.
    known->setShowname("Known");
    known->setTel("old-tel");
    m_vcard->onVCard(
        xmpp::JID(jidOf("k") + "/pc"),
        legacyCard("<FN>Card Name</FN><TITLE>Boss</TITLE>"
                   "<ORG><ORGNAME>X</ORGNAME><ORGPATH>Root::Dept$2::Team</ORGPATH><ORGPATH>Root</ORGPATH></ORG>" +
                   legacyTel("<HOME/><CELL/>", "home-cell") + legacyTel("<WORK/><CELL/>", "work-cell") +
                   legacyTel("<WORK/><VOICE/>", "v1") + legacyTel("<WORK/><VOICE/>", "") +
                   legacyTel("<WORK/><FAX/><VOICE/>", "fax") + legacyTel("<WORK/><FAX/>", "fax2")));
    // The card's FN doesn't overwrite a name that is already there. The node made further down has
    // none, so it takes its FN.
    EXPECT_EQ(known->showname(), "Known");
    EXPECT_EQ(known->signature(), "");  // no DESC: empty, not absent
    EXPECT_EQ(known->showGroups(), (std::vector<std::string>{"Dept/Team", "Root"}));
    EXPECT_EQ(known->title(), "Boss");
    EXPECT_EQ(known->mobi(), "work-cell");
    // "v1" is set first, the empty number is passed over, and then the entry with both FAX and
    // VOICE sets "fax" here and in the fax field. The plain FAX entry after it changes that field
    // to "fax2".
    EXPECT_EQ(known->tel(), "fax");  // the last WORK VOICE entry with a number
    EXPECT_EQ(known->fax(), "fax2");

    // A later entry's empty number leaves the node's field alone.
    m_vcard->onVCard(xmpp::JID(jidOf("k")), legacyCard("<DESC>hi</DESC>" + legacyTel("<WORK/><VOICE/>", "")));
    EXPECT_EQ(known->tel(), "fax");
    EXPECT_EQ(known->signature(), "hi");
    // The second card has no ORG, and that empties the groups, unlike an empty telephone number,
    // which keeps the old value.
    EXPECT_TRUE(known->showGroups().empty());

    m_vcard->onVCard(xmpp::JID(jidOf("new")), legacyCard("<FN>New One</FN>"));
    const auto made = m_toolkit->findUserNode(jidOf("new"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->showname(), "New One");

    m_vcard->onVCard(xmpp::JID(jidOf("k")), nullptr);  // ignored
    // There were four calls but three reports, since the null card gives none. The reports arrive
    // through the loop, so it has to be run until they are in.
    ASSERT_TRUE(deliverUntil([&] { return m_vcardSpy->cardCount() == 3; }));
    EXPECT_EQ(m_vcardSpy->cards[0], known);
    EXPECT_EQ(m_vcardSpy->cards[2], made);
    // Runs whatever is still waiting, so that a late fourth report would be noticed by the count
    // that follows.
    m_loop.runPending();
    EXPECT_EQ(m_vcardSpy->cardCount(), 3u);
}

// The first own card broadcasts presence 255 "Appear offline" with the
// card's description; later own cards only replace the copy.
TEST_F(LegacyVCardTest, FirstOwnCardBroadcastsPresenceOnce) {
    const xmpp::JID own(jidOf("me#corp") + "/res");
    m_vcard->onVCard(own, legacyCard("<DESC>my sign</DESC><ORG><ORGNAME>Co</ORGNAME><ORGUNIT>U1</ORGUNIT></ORG>"));
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<presence"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<status>Appear offline</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<x xmlns='jabber:x:signature'>my sign</x>"), std::string::npos) << sent;
    // Once the own card is no longer pending, the next one is stored without another broadcast.
    EXPECT_FALSE(m_vcard->ownCardPending());
    EXPECT_EQ(m_vcard->ownCard().org().name, "unknow");
    EXPECT_EQ(m_vcard->ownCard().org().units, (xmpp::VCardStringList{"U1"}));
    EXPECT_EQ(m_toolkit->ownUserNode(), m_toolkit->findUserNode(jidOf("me#corp")));

    m_connection->clearSent();
    m_vcard->onVCard(own, legacyCard("<DESC>second</DESC>"));
    EXPECT_EQ(m_connection->sent(), "");
    EXPECT_EQ(m_vcard->ownCard().desc(), "second");
}

TEST_F(LegacyVCardTest, PresenceAndSignatureBroadcasts) {
    struct Case {
        int value;
        const char* text;
        bool sends;
    };
    // Sending doesn't depend on having a text: 2 and 7 are sent with an empty one, while 6 and 0
    // send nothing.
    for (const Case c :
         {Case{1, "Online", true}, Case{3, "Be right back", true}, Case{4, "Busy", true}, Case{5, "Away", true},
          Case{2, "", true}, Case{7, "", true}, Case{6, "", false}, Case{0, "", false}}) {
        SCOPED_TRACE(c.value);
        m_connection->clearSent();
        m_vcard->setOwnPresence(c.value);
        EXPECT_EQ(m_vcard->presenceText(), c.text);
        EXPECT_EQ(m_connection->sent().find("<presence") != std::string::npos, c.sends) << m_connection->sent();
    }
    m_vcard->setPresenceValue(4);  // stores only
    m_connection->clearSent();
    // The signature goes out together with the stored presence value, so the 4 set above appears
    // as "Busy". The own card's description is changed as well.
    m_vcard->setOwnSignature("new sign");
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<status>Busy</status>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("new sign"), std::string::npos) << sent;
    EXPECT_EQ(m_vcard->ownCard().desc(), "new sign");
}

TEST_F(LegacyVCardTest, StoringOwnPhonesLeavesEmptyNumbersOut) {
    // The first number becomes a work voice entry and the last a work fax entry. The empty one in
    // the middle adds no entry, which leaves two.
    m_vcard->storeOwnPhones("010-1", "", "010-9");
    const auto& phones = m_vcard->ownCard().telephones();
    ASSERT_EQ(phones.size(), 2u);
    EXPECT_EQ(phones.front().number, "010-1");
    EXPECT_TRUE(phones.front().work && phones.front().voice);
    EXPECT_EQ(phones.back().number, "010-9");
    EXPECT_TRUE(phones.back().work && phones.back().fax);
    const std::string sent = m_connection->sent();
    EXPECT_NE(sent.find("<iq type='set'"), std::string::npos) << sent;
    EXPECT_NE(sent.find("010-9"), std::string::npos) << sent;
    // The stored card contains "vcard-temp" too, so without clearing, the check below would pass
    // even if the fetch sent nothing.
    m_connection->clearSent();
    m_vcard->fetchVCard(jidOf("k"));
    EXPECT_NE(m_connection->sent().find("vcard-temp"), std::string::npos);
}

TEST_F(LegacyVCardTest, WithoutClientNothingIsSentOrOwn) {
    // The toolkit still has a connected client. The silence must therefore come from the handler's
    // own null client.
    im_vcard loose(nullptr);
    loose.setToolkit(m_toolkit);
    loose.fetchVCard(jidOf("k"));
    loose.storeOwnPhones("1", "2", "3");
    loose.setOwnPresence(1);
    loose.onVCard(xmpp::JID(jidOf("me#corp")), legacyCard("<DESC>x</DESC>"));
    // With no client there is no own JID to compare the card's with, so it isn't taken as the own
    // card and the pending state remains.
    EXPECT_TRUE(loose.ownCardPending());
    EXPECT_EQ(m_connection->sent(), "");
}

}  // namespace
