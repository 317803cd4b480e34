/*
 * Checks RosterItem alone, without a stream: the state it keeps for one contact and the XML it
 * answers from that state. Subscription, groups, name and resources are changed through setters,
 * while setAttributes(), setElement() and setItemXml() feed it whole elements. Two answers run
 * side by side: itemXml() follows the last item element, and element() follows whichever element
 * came last, item or presence. For a presence the item rebuilds the element from its resources, so
 * the tests update the resource before they hand over the presence.
 */
#include "xmpp/im/rosteritem.h"

#include <gtest/gtest.h>

#include <string>

using namespace xmpp;

namespace {

// One transition: the state before, the text and ask flag passed to setSubscription(), and the
// state expected after.
struct SubscriptionCase {
    RosterSubscription before;
    const char* text;
    bool ask;
    RosterSubscription after;
};

TEST(RosterItem, StartsEmptyWithBareJid) {
    RosterItem item(JID("alice@localhost/desk"), "Alice");
    // The resource desk is dropped from the address and does not become a resource, so the item
    // starts offline.
    EXPECT_EQ(item.jid(), "alice@localhost");
    EXPECT_EQ(item.name(), "Alice");
    EXPECT_EQ(item.subscription(), SubscriptionNone);
    EXPECT_TRUE(item.groups().empty());
    EXPECT_FALSE(item.online());
    EXPECT_FALSE(item.changed());
    EXPECT_EQ(item.attribute("mobile"), "");
}

TEST(RosterItem, SubscriptionTextsMapToStatesAndUnknownTextsKeepTheState) {
    // ask matters for from, to and none, where it picks the Ask variant, while both gives
    // SubscriptionBoth either way. remove, an empty text and the capitalised Both are not
    // recognised, and then ask is ignored as well: From with an empty text and ask=true stays
    // From.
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
        // A new item is already at SubscriptionNone.
        default: break;
        }
        // From a wrong starting state, the rows that expect the state to be kept would prove
        // nothing.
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

    // Negative priorities are kept as given, not clamped to 0.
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
    // phone, tablet and desk: the repeated calls for phone added no further entry.
    EXPECT_EQ(item.resources().size(), 3u);
}

TEST(RosterItem, RemovingTheLastResourceMakesTheItemOffline) {
    RosterItem item(JID("dave@localhost"), "");
    item.setPresence("a", PresenceAvailable);
    // Removing an unknown name changes nothing, so a keeps the item online.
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
    // setSynchronized() above cleared the flag, so this true comes from the groups alone.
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

    // value is a std::string so that the NUL in telephone survives the comparison. mob is a prefix
    // of mobile and must not match it. An absent name gives the same empty text as itemtop, which
    // is present but empty.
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
    // Even subscription goes from the attributes when the new element lacks it.
    EXPECT_EQ(item.attribute("subscription"), "");
}

// An item element as the roster manager hands it over: its groups set first.
Tag* rosterItemElement(RosterItem& item, const std::string& mobile) {
    Tag* element = new Tag("item");
    element->setAttribute("jid", "bob@localhost");
    element->setAttribute("name", "Bob");
    element->setAttribute("subscription", "both");
    element->setAttribute("mobile", mobile);
    Tag* friends = new Tag(element, "group", "Friends");
    friends->setAttribute("itemtop", "3");
    new Tag(element, "group", "Work");
    // Work has order 0, which matches its group child above without an itemtop.
    item.setGroups({{"Friends", 3}, {"Work", 0}});
    return element;
}

TEST(RosterItem, TextAndElementAreMadeFromTheLastItemElementTakenWhole) {
    RosterItem item(JID("bob@localhost"), "Bob");
    EXPECT_EQ(item.itemXml(), "");
    EXPECT_EQ(item.element(), nullptr);

    // Each element given is taken (and deleted: the sanitizer build sees a
    // leak); the last one is what the item answers.
    item.setElement(rosterItemElement(item, "111"));
    item.setElement(rosterItemElement(item, "123"));
    const std::string expected =
        "<item jid='bob@localhost' name='Bob' subscription='both' mobile='123'>"
        "<group itemtop='3'>Friends</group><group>Work</group></item>";
    EXPECT_EQ(item.itemXml(), expected);
    const std::unique_ptr<Tag> element = item.element();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->toXml(), expected);
    // setElement() refreshes the attributes too: 111 from the first element is gone.
    EXPECT_EQ(item.attribute("mobile"), "123");

    // Each call makes its own copy, the caller's.
    const std::unique_ptr<Tag> again = item.element();
    EXPECT_NE(again.get(), element.get());
    EXPECT_TRUE(again->equals(*element));
}

TEST(RosterItem, APresenceBecomesTheElementAndTheItemTextStays) {
    RosterItem item(JID("bob@localhost"), "Bob");
    item.setElement(rosterItemElement(item, "123"));
    const std::string itemText = item.itemXml();

    // The rows run in order on one item, so each starts from the resources the rows before it left
    // behind. expected shows what is written: no show for PresenceAvailable, no status when it is
    // empty, and no priority when it is 0, though -1 is kept.
    const struct {
        const char* name;
        const char* resource;
        PresenceShow show;  // PresenceUnavailable: the resource goes
        const char* status;
        int32_t priority;
        const char* expected;
    } cases[] = {
        {"away from the phone", "phone", PresenceAway, "out", 5,
         "<presence from='bob@localhost/phone'><show>away</show><status>out</status><priority>5</priority>"
         "</presence>"},
        {"online at the desk", "desk", PresenceAvailable, "", 0, "<presence from='bob@localhost/desk'/>"},
        {"the phone again, busy", "phone", PresenceDnd, "", -1,
         "<presence from='bob@localhost/phone'><show>dnd</show><priority>-1</priority></presence>"},
        {"the desk leaves", "desk", PresenceUnavailable, "", 0,
         "<presence type='unavailable' from='bob@localhost/desk'/>"},
        {"without a resource", "", PresenceXa, "gone", 0,
         "<presence from='bob@localhost'><show>xa</show><status>gone</status></presence>"},
        {"the phone leaves", "phone", PresenceUnavailable, "", 0,
         "<presence type='unavailable' from='bob@localhost/phone'/>"},
        {"without a resource, now the only one", "", PresenceAway, "", 0,
         "<presence from='bob@localhost'><show>away</show></presence>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the resource already gone when the presence arrives, the item answers
        // type='unavailable' though the tag passed below has no type.
        if (c.show == PresenceUnavailable) {
            item.removeResource(c.resource);
        } else {
            item.setPresence(c.resource, c.show);
            item.setStatus(c.resource, c.status);
            item.setPriority(c.resource, c.priority);
        }
        auto* presence = new Tag("presence");
        // An empty resource gives a bare from without a slash.
        presence->setAttribute("from", std::string("bob@localhost") + (*c.resource ? "/" : "") + c.resource);
        // The id and the x child must not come back: the expected texts hold just the sender and
        // what the item stores for the resource.
        presence->setAttribute("id", "p1");
        new Tag(presence, "x", "xmlns", "jabber:x:signature");
        item.setElement(presence);
        const std::unique_ptr<Tag> element = item.element();
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->toXml(), c.expected);
        EXPECT_EQ(item.itemXml(), itemText);
        EXPECT_EQ(item.attribute("mobile"), "123");
        EXPECT_EQ(item.attribute(""), "");
    }

    // The next item element takes the presence's place.
    item.setElement(rosterItemElement(item, "456"));
    const std::unique_ptr<Tag> next = item.element();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->elementName(), "item");
    // 456 shows that the new item element is used, not the 123 text kept during the presences.
    EXPECT_EQ(next->attributeValue("mobile"), "456");
}

TEST(RosterItem, ItemTextSetAloneReplacesTheAttributesAndLeavesThePresenceAsTheElement) {
    RosterItem item(JID("bob@localhost"), "Bob");
    item.setPresence("phone", PresenceAway);
    // from names the resource to look up; the away expected below comes from setPresence(), not
    // from this tag.
    item.setElement(new Tag("presence", "from", "bob@localhost/phone"));

    item.setItemXml("<item jid='bob@localhost' name='Bob' telephone='0-68' ask='subscribe'/>");
    EXPECT_EQ(item.itemXml(), "<item jid='bob@localhost' name='Bob' telephone='0-68' ask='subscribe'/>");
    EXPECT_EQ(item.attribute("telephone"), "0-68");
    const std::unique_ptr<Tag> presence = item.element();
    ASSERT_NE(presence, nullptr);
    EXPECT_EQ(presence->toXml(), "<presence from='bob@localhost/phone'><show>away</show></presence>");

    // A text that holds no element leaves no item text and no attributes.
    item.setItemXml("not an element");
    EXPECT_EQ(item.itemXml(), "");
    EXPECT_EQ(item.attribute("telephone"), "");
    // The presence is kept apart from the item text, so losing the text does not lose it.
    const std::unique_ptr<Tag> still = item.element();
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->attributeValue("from"), "bob@localhost/phone");
}

}  // namespace
