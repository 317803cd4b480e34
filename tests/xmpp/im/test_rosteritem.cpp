#include "xmpp/im/rosteritem.h"

#include <gtest/gtest.h>

#include <string>

using namespace xmpp;

namespace {

struct SubscriptionCase {
    RosterSubscription before;
    const char* text;
    bool ask;
    RosterSubscription after;
};

TEST(RosterItem, StartsEmptyWithBareJid) {
    RosterItem item(JID("alice@localhost/desk"), "Alice");
    EXPECT_EQ(item.jid(), "alice@localhost");
    EXPECT_EQ(item.name(), "Alice");
    EXPECT_EQ(item.subscription(), SubscriptionNone);
    EXPECT_TRUE(item.groups().empty());
    EXPECT_FALSE(item.online());
    EXPECT_FALSE(item.changed());
    EXPECT_EQ(item.attribute("mobile"), "");
}

TEST(RosterItem, SubscriptionTextsMapToStatesAndUnknownTextsKeepTheState) {
    const SubscriptionCase cases[] = {
        {SubscriptionNone, "from", false, SubscriptionFrom},     {SubscriptionNone, "from", true, SubscriptionFromAsk},
        {SubscriptionNone, "to", false, SubscriptionTo},         {SubscriptionNone, "to", true, SubscriptionToAsk},
        {SubscriptionBoth, "none", false, SubscriptionNone},     {SubscriptionBoth, "none", true, SubscriptionNoneAsk},
        {SubscriptionNone, "both", false, SubscriptionBoth},     {SubscriptionNone, "both", true, SubscriptionBoth},
        {SubscriptionToAsk, "remove", false, SubscriptionToAsk}, {SubscriptionFrom, "", true, SubscriptionFrom},
        {SubscriptionFrom, "Both", false, SubscriptionFrom},
    };
    for (const auto& c : cases) {
        RosterItem item(JID("bob@localhost"), "");
        // Reach the starting state through the public setter.
        switch (c.before) {
        case SubscriptionBoth: item.setSubscription("both", false); break;
        case SubscriptionToAsk: item.setSubscription("to", true); break;
        case SubscriptionFrom: item.setSubscription("from", false); break;
        default: break;
        }
        ASSERT_EQ(item.subscription(), c.before) << c.text;
        item.setSubscription(c.text, c.ask);
        EXPECT_EQ(item.subscription(), c.after) << "'" << c.text << "' ask=" << c.ask;
    }
}

TEST(RosterItem, ResourceSettersCreateMissingResourcesWithTheirDefaults) {
    RosterItem item(JID("carol@localhost"), "");

    item.setStatus("phone", "busy");
    ASSERT_NE(item.resource("phone"), nullptr);
    EXPECT_EQ(item.resource("phone")->presence(), PresenceUnavailable);
    EXPECT_EQ(item.resource("phone")->status(), "busy");
    EXPECT_EQ(item.resource("phone")->priority(), 0);
    // Known but not available still counts as online.
    EXPECT_TRUE(item.online());

    item.setPriority("tablet", -5);
    EXPECT_EQ(item.resource("tablet")->priority(), -5);
    EXPECT_EQ(item.resource("tablet")->presence(), PresenceUnavailable);

    item.setPresence("desk", PresenceAway);
    EXPECT_EQ(item.resource("desk")->presence(), PresenceAway);
    EXPECT_EQ(item.resource("desk")->status(), "");

    // Existing resources change one field only.
    item.setPresence("phone", PresenceDnd);
    item.setPriority("phone", 7);
    EXPECT_EQ(item.resource("phone")->presence(), PresenceDnd);
    EXPECT_EQ(item.resource("phone")->status(), "busy");
    EXPECT_EQ(item.resource("phone")->priority(), 7);
    EXPECT_EQ(item.resources().size(), 3u);
}

TEST(RosterItem, RemovingTheLastResourceMakesTheItemOffline) {
    RosterItem item(JID("dave@localhost"), "");
    item.setPresence("a", PresenceAvailable);
    item.removeResource("absent");
    EXPECT_TRUE(item.online());
    item.removeResource("a");
    EXPECT_FALSE(item.online());
    EXPECT_EQ(item.resource("a"), nullptr);
}

TEST(RosterItem, NameAndGroupEditsMarkChangedUntilSynchronized) {
    RosterItem item(JID("erin@localhost"), "");
    item.setName("Erin");
    EXPECT_TRUE(item.changed());
    item.setSynchronized();
    EXPECT_FALSE(item.changed());

    item.setGroups({{"Friends", 3}, {"Work", 0}});
    EXPECT_TRUE(item.changed());
    ASSERT_EQ(item.groups().size(), 2u);
    EXPECT_EQ(item.groups()[0], (RosterGroupEntry{"Friends", 3}));
    item.setSynchronized();
    EXPECT_FALSE(item.changed());
}

TEST(RosterItem, KeepsTheItemAttributesButItsAddressAndNameAndReplacesThemWhole) {
    RosterItem item(JID("frank@localhost"), "Frank");
    Tag first("item");
    first.setAttribute("jid", "frank@localhost");
    first.setAttribute("name", "Frank");
    first.setAttribute("subscription", "both");
    first.setAttribute("mobile", "138");
    first.setAttribute("itemtop", "");
    // A NUL and a text longer than any short-string buffer.
    const std::string telephone = std::string("01") + '\0' + "0-68" + std::string(300, '7');
    first.setAttribute("telephone", telephone);
    new Tag(&first, "group", "Dev");
    item.setAttributes(first);

    const struct {
        const char* name;
        std::string value;
    } kept[] = {
        {"subscription", "both"},
        {"mobile", "138"},
        {"itemtop", ""},
        {"telephone", telephone},
        // Kept apart from the attributes, by jid() and name().
        {"jid", ""},
        {"name", ""},
        {"mob", ""},
        {"", ""},
    };
    for (const auto& c : kept) EXPECT_EQ(item.attribute(c.name), c.value) << c.name;
    EXPECT_EQ(item.jid(), "frank@localhost");
    EXPECT_EQ(item.name(), "Frank");

    // An update brings the element whole: what it lacks is gone.
    Tag second("item");
    second.setAttribute("jid", "frank@localhost");
    second.setAttribute("voip_numeber", "95040");
    item.setAttributes(second);
    EXPECT_EQ(item.attribute("voip_numeber"), "95040");
    EXPECT_EQ(item.attribute("mobile"), "");
    EXPECT_EQ(item.attribute("subscription"), "");
}

}  // namespace
