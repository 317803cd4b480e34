#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <memory>

using xmpp::Tag;

namespace {

TEST(Tag, SerialisesWithSingleQuotesAndNamedEntities) {
    Tag presence("presence", "type", "unavailable");
    EXPECT_EQ(presence.toXml(), "<presence type='unavailable'/>");

    Tag message("message");
    message.setAttribute("to", "peer");
    message.setAttribute("type", "chat");
    new Tag(&message, "body", "x<y & 'z'");
    EXPECT_EQ(message.toXml(), "<message to='peer' type='chat'><body>x&lt;y &amp; &apos;z&apos;</body></message>");

    Tag attr("a", "v", "\"<&>'");
    EXPECT_EQ(attr.toXml(), "<a v='&quot;&lt;&amp;&gt;&apos;'/>");
}

TEST(Tag, TextIsNotWrittenWhenThereAreChildren) {
    Tag t("name", "t");
    new Tag(&t, "c", "");
    EXPECT_EQ(t.toXml(), "<name><c/></name>");
}

TEST(Tag, SetAttributeKeepsNamesUniqueAndIgnoresEmptyParts) {
    Tag t("a");
    t.setAttribute("x", "1");
    t.setAttribute("y", "2");
    t.setAttribute("x", "3");
    t.setAttribute("x", "");
    t.setAttribute("", "4");
    EXPECT_EQ(t.toXml(), "<a x='3' y='2'/>");
    t.setAttributeNumber("id", int32_t(-5));
    t.setAttributeNumber("big", uint64_t(18446744073709551615ull));
    t.setAttributeNumber("", int64_t(7));
    EXPECT_EQ(t.attributeValue("id"), "-5");
    EXPECT_EQ(t.attributeValue("big"), "18446744073709551615");
    EXPECT_EQ(t.attributeList().size(), 4u);
    // setAttributes brings in anything, duplicates included.
    t.setAttributes({{"d", "1"}, {"d", "2"}, {"e", ""}});
    EXPECT_EQ(t.toXml(), "<a d='1' d='2' e=''/>");
}

TEST(Tag, Lookups) {
    Tag iq("iq");
    iq.setAttribute("type", "get");
    Tag* first = new Tag(&iq, "item", "jid", "x");
    Tag* second = new Tag(&iq, "item", "one");
    Tag* query = new Tag(&iq, "query", "xmlns", "ns");

    EXPECT_TRUE(iq.hasAttributeValue("", "whatever"));
    EXPECT_TRUE(iq.hasAttributeValue("type"));
    EXPECT_TRUE(iq.hasAttributeValue("type", "get"));
    EXPECT_FALSE(iq.hasAttributeValue("type", "set"));
    EXPECT_FALSE(iq.hasAttributeValue("id"));
    EXPECT_EQ(iq.attributeValue("id"), "");

    EXPECT_EQ(iq.childNamed("item"), first);
    EXPECT_EQ(iq.childNamed("nothing"), nullptr);
    EXPECT_EQ(iq.childWithAttribute("item", "jid"), first);
    EXPECT_EQ(iq.childWithAttribute("item", "jid", "y"), nullptr);
    EXPECT_EQ(iq.childWithAttribute("", "jid", "x"), nullptr);
    EXPECT_EQ(iq.childByAttribute("xmlns"), query);
    EXPECT_TRUE(iq.hasChildByAttribute("xmlns", "ns"));
    EXPECT_FALSE(iq.hasChildWithAttribute("query", "xmlns", "other"));
    EXPECT_EQ(iq.childrenNamed("item"), (xmpp::TagList{first, second}));
    EXPECT_TRUE(iq.hasChildWithText("item", "one"));
    EXPECT_TRUE(iq.hasChildWithText("item"));
    EXPECT_FALSE(iq.hasChildWithText("item", "two"));
    EXPECT_EQ(first->parent(), &iq);
}

TEST(Tag, RepeatedAttributeNamesAreSearchedThrough) {
    Tag t("a");
    t.setAttributes({{"k", "1"}, {"k", "2"}});
    EXPECT_TRUE(t.hasAttributeValue("k", "2"));
    EXPECT_EQ(t.attributeValue("k"), "1");
}

TEST(Tag, IncomingTagsStoreAndCompareUnescaped) {
    Tag t("x", "a &amp;lt; b", true);
    EXPECT_EQ(t.text(), "a &lt; b");
    EXPECT_EQ(t.toXml(), "<x>a &amp;lt; b</x>");
    t.setAttribute("q&amp;", "v&#60;");
    EXPECT_EQ(t.attributeValue("q&"), "v<");
    EXPECT_EQ(t.attributeValue("q&amp;"), "v<");
    EXPECT_TRUE(t.hasAttributeValue("q&", "v&lt;"));
    new Tag(&t, "c&lt;", "", true);
    EXPECT_NE(t.childNamed("c&lt;"), nullptr);
    EXPECT_NE(t.childNamed("c<"), nullptr);

    std::unique_ptr<Tag> copy(t.deepCopy());
    EXPECT_FALSE(copy->incoming());
    EXPECT_EQ(copy->text(), "a &lt; b");
    EXPECT_EQ(copy->attributeValue("q&"), "v<");
    EXPECT_EQ(copy->attributeValue("q&amp;"), "");
    EXPECT_EQ(copy->childNamed("c&lt;"), nullptr);
    EXPECT_TRUE(copy->equals(t));
}

TEST(Tag, UnescapesEntitiesAndCharacterReferences) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&#X3C;&#x3c;&#60;&#62;&#39;&#34;&#x27;&#X22;", "<<<>'\"'\""},
        {"&lt;&gt;&apos;&quot;&amp;", "<>'\"&"},
        {"&#233;", "\xC3\xA9"},
        {"&#x4E2D;", "\xE4\xB8\xAD"},
        {"&#X1F600;", "\xF0\x9F\x98\x80"},
        {"&#060;", "<"},
        // Not resolvable: kept exactly as written.
        {"&#60", "&#60"},
        {"&nbsp;", "&nbsp;"},
        {"a&", "a&"},
        {"&", "&"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#12a;", "&#12a;"},
        {"plain", "plain"},
        {"&&amp;", "&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tag::unescapeEntities(c.in), c.out) << c.in;
    EXPECT_EQ(Tag::escapeEntities("&lt;"), "&amp;lt;");
}

TEST(Tag, DeepCopySurvivesTheOriginal) {
    auto root = std::make_unique<Tag>("r", "");
    Tag* child = new Tag(root.get(), "c", "text");
    new Tag(child, "g", "k", "v");
    std::unique_ptr<Tag> copy(root->deepCopy());
    root.reset();
    EXPECT_EQ(copy->toXml(), "<r><c><g k='v'/></c></r>");
    EXPECT_EQ(copy->childList()[0]->parent(), copy.get());
}

TEST(Tag, EqualsComparesNamesAttributesAndChildrenButNotText) {
    Tag a("a", "one");
    Tag b("a", "two");
    EXPECT_TRUE(a.equals(b));
    a.setAttribute("x", "1");
    EXPECT_FALSE(a.equals(b));
    b.setAttribute("x", "1");
    new Tag(&a, "c", "");
    EXPECT_FALSE(a.equals(b));
    new Tag(&b, "d", "");
    EXPECT_FALSE(a.equals(b));
}

TEST(Tag, AdoptAndAppendCopyIgnoreNull) {
    Tag t("t");
    t.adoptChild(nullptr);
    t.appendCopy(nullptr);
    EXPECT_TRUE(t.childList().empty());
    Tag other("o", "x");
    t.appendCopy(&other);
    ASSERT_EQ(t.childList().size(), 1u);
    EXPECT_NE(t.childList()[0], &other);
    EXPECT_EQ(t.toXml(), "<t><o>x</o></t>");
    EXPECT_TRUE(Tag().isEmpty());
}

}  // namespace
