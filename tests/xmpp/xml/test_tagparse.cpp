/*
 * Tests TagParse, which takes a whole text in its constructor and then offers the last complete
 * element in two shapes, a plain Tag tree and a stanza sorted by kind. Both describe the same
 * element, and both are null when the text held none. An element finished before a fault stays
 * available.
 */
#include "xmpp/xml/tagparse.h"

#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <string>

using xmpp::TagParse;

namespace {

TEST(TagParse, MakesAPlainCopyAndAClassifiedStanza) {
    TagParse parse(
        "<message from='bob@localhost/pc' type='chat' id='m7'>"
        "<body>1 &lt; 2 &amp; \xe4\xbd\xa0\xe5\xa5\xbd</body></message>");
    ASSERT_NE(parse.tag(), nullptr);
    EXPECT_EQ(parse.tag()->toXml(),
              "<message from='bob@localhost/pc' type='chat' id='m7'>"
              "<body>1 &lt; 2 &amp; \xe4\xbd\xa0\xe5\xa5\xbd</body></message>");
    // The copy no longer belongs to the parser's incoming trees.
    EXPECT_FALSE(parse.tag()->incoming());
    EXPECT_EQ(parse.tag()->parent(), nullptr);
    ASSERT_NE(parse.stanza(), nullptr);
    EXPECT_EQ(parse.stanza()->kind(), xmpp::StanzaKindMessage);
    EXPECT_EQ(parse.stanza()->subtype(), xmpp::SubtypeMessageChat);
    EXPECT_EQ(parse.stanza()->id(), "m7");
    EXPECT_EQ(parse.stanza()->from().bare(), "bob@localhost");
    // bodyText() is decoded, while toXml() above escapes the same body again.
    EXPECT_EQ(parse.stanza()->bodyText(), "1 < 2 & \xe4\xbd\xa0\xe5\xa5\xbd");
}

TEST(TagParse, LastOfSeveralElementsWinsAndEarlierOnesAreReleased) {
    // Run under the leak sanitizer: the replaced elements and stanzas must go.
    std::string xml;
    // Numbered senders show which element survived: u49 is the last of 50.
    for (int i = 0; i < 50; ++i)
        xml += "<presence from='u" + std::to_string(i) + "@localhost/pc'><status>s</status></presence>";
    TagParse parse(xml);
    ASSERT_NE(parse.tag(), nullptr);
    EXPECT_EQ(parse.tag()->attributeValue("from"), "u49@localhost/pc");
    ASSERT_NE(parse.stanza(), nullptr);
    EXPECT_EQ(parse.stanza()->kind(), xmpp::StanzaKindPresence);
    EXPECT_EQ(parse.stanza()->attributeValue("from"), "u49@localhost/pc");
}

TEST(TagParse, BrokenOrEmptyTextGivesWhatWasCompleteBeforeTheError) {
    struct Case {
        // A std::string rather than a char pointer, since two cases hold a zero byte and need an
        // explicit length: 9 is 4 + 1 + 4.
        std::string xml;
        const char* expected;  // nullptr: no element
    };
    // What counts is the top-level element: <a x='1'/> is closed before b breaks and is kept,
    // while an unclosed or mismatched first element gives nothing. A comment inside an element
    // also spoils it.
    const Case cases[] = {
        {"", nullptr},
        {"just text", nullptr},
        {"<a><b></a>", nullptr},
        {"<a><!-- x --></a>", nullptr},
        {"<a x='1'/><b></c>", "<a x='1'/>"},
        {"<partial attr='", nullptr},
        // The text ends at its first zero byte.
        {std::string("<a/>\0<b/>", 9), "<a/>"},
        {std::string("\0<a/>", 5), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        TagParse parse(c.xml);
        if (!c.expected) {
            EXPECT_EQ(parse.tag(), nullptr);
            EXPECT_EQ(parse.stanza(), nullptr);
        } else {
            ASSERT_NE(parse.tag(), nullptr);
            EXPECT_EQ(parse.tag()->toXml(), c.expected);
            EXPECT_NE(parse.stanza(), nullptr);
        }
    }
}

}  // namespace
