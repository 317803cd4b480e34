/*
 * Tests the element tree: how it is written as XML, read back, searched, copied and compared.
 * toXml() escapes names' values and text on the way out, and unescapeEntities() resolves
 * references. One table of awkward strings drives two tests, which check the escaping functions
 * directly and send whole elements through the parser. Children made with new and a parent pointer
 * belong to that parent, so the tests do not delete them, while a deepCopy() result belongs to the
 * caller.
 */
#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

// One text through the serialiser: as element text, as an attribute value,
// and what a parser reads back from either (U+FFFD written R below).
struct SerialisedCase {
    std::string in;
    std::string text;       // written as element text
    // An XML parser turns a literal TAB or LF in an attribute value into a space, and a literal CR
    // or CRLF into a line feed, so these go out as references.
    std::string attribute;  // written as an attribute value
    std::string back;       // read back from both
};

// Keep the space between R and a following quote: joined, they would start a raw string literal.
// Being a separate literal also ends the last hex escape, so a "B" after R is not read as another
// hex digit.
#define R "\xEF\xBF\xBD"

// A lead byte E0 needs a second byte of at least A0. In E0 9F BF the 9F fails, so E0 is replaced
// alone and the two stray continuation bytes after it one by one, three marks in total. E4 BD is a
// good start cut short and gives one mark.
const SerialisedCase kSerialisedCases[] = {
    // Line ends and tabs: CR is a reference everywhere, TAB and LF only in
    // attribute values; every parser reads them back as they were.
    {"line1\r\nline2", "line1&#13;\nline2", "line1&#13;&#10;line2", "line1\r\nline2"},
    {"a\rb", "a&#13;b", "a&#13;b", "a\rb"},
    {"a\tb\n", "a\tb\n", "a&#9;b&#10;", "a\tb\n"},
    {"x<y & 'z' \"q\">", "x&lt;y &amp; &apos;z&apos; &quot;q&quot;&gt;", "x&lt;y &amp; &apos;z&apos; &quot;q&quot;&gt;",
     "x<y & 'z' \"q\">"},
    // Controls XML does not allow: one U+FFFD each; DEL and C1 controls stay.
    {"page\x0cnext", "page" R "next", "page" R "next", "page" R "next"},
    {std::string("a\0b", 3), "a" R "b", "a" R "b", "a" R "b"},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0e\x0f\x10\x1f", R R R R R R R R R R R R R, R R R R R R R R R R R R R,
     R R R R R R R R R R R R R},
    {"del\x7f c1\xc2\x85", "del\x7f c1\xc2\x85", "del\x7f c1\xc2\x85", "del\x7f c1\xc2\x85"},
    // U+FFFE and U+FFFF are replaced, their neighbours kept.
    {"\xef\xbf\xbe|\xef\xbf\xbf|\xef\xbf\xbd|\xef\xbf\xbc|\xef\xbe\x88", R "|" R "|" R "|\xef\xbf\xbc|\xef\xbe\x88",
     R "|" R "|" R "|\xef\xbf\xbc|\xef\xbe\x88", R "|" R "|" R "|\xef\xbf\xbc|\xef\xbe\x88"},
    // Well-formed characters of every length stay, the edges of the ranges
    // included.
    {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xe4\xbd\xa0\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xe4\xbd\xa0\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xe4\xbd\xa0\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
     "\xc2\x80\xdf\xbf\xe0\xa0\x80\xe4\xbd\xa0\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf"
     "\xbf"},
    // Bad lead bytes: one U+FFFD each.
    {"a\x80z", "a" R "z", "a" R "z", "a" R "z"},
    {"\xbf\xfe\xff\xf8\x88\x80\x80\x80", R R R R R R R R, R R R R R R R R, R R R R R R R R},
    // Truncated sequences: one U+FFFD for the whole start.
    {"\xe4\xbd", R, R, R},
    {"\xe4\xbd"
     "A\xf0\x9f\x98"
     "B\xc3",
     R "A" R "B" R, R "A" R "B" R, R "A" R "B" R},
    {"\xf0\x9f\x98\xf0\x9f\x98\x80", R "\xf0\x9f\x98\x80", R "\xf0\x9f\x98\x80", R "\xf0\x9f\x98\x80"},
    // Overlong forms, surrogates and values beyond U+10FFFF fail at their
    // second byte: one U+FFFD per byte.
    {"\xc0\x80|\xc1\xbf|\xe0\x9f\xbf|\xf0\x8f\xbf\xbf", R R "|" R R "|" R R R "|" R R R R,
     R R "|" R R "|" R R R "|" R R R R, R R "|" R R "|" R R R "|" R R R R},
    {"\xed\xa0\x80\xed\xbf\xbf", R R R R R R, R R R R R R, R R R R R R},
    {"\xf4\x90\x80\x80\xf5\x80\x80\x80", R R R R R R R R, R R R R R R R R, R R R R R R R R},
};

#undef R

// Keeps its own deep copy of the latest element, so the result does not depend on the parser's
// tree; reset() frees an earlier copy. The error callback does nothing because parsedBack() checks
// the result of feed().
struct KeepLast : xmpp::TagHandler {
    std::unique_ptr<Tag> tag;
    void handleTag(Tag* t) override { tag.reset(t->deepCopy()); }
    void handleTagError(Tag*, const std::string&) override {}
};

// What our own parser reads back from the serialised element.
std::unique_ptr<Tag> parsedBack(const Tag& tag) {
    KeepLast keep;
    xmpp::Parser parser(&keep);
    EXPECT_TRUE(parser.feed(tag.toXml())) << tag.toXml();
    // The move has to be written out: a member of a local object is not moved implicitly, and a
    // unique_ptr cannot be copied. The result is null if no element was completed.
    return std::move(keep.tag);
}

TEST(Tag, SerialisesOnlyWhatEveryParserReadsBackAsItWas) {
    for (const auto& c : kSerialisedCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(Tag::escapeEntities(c.in), c.text);
        std::string attribute;
        Tag::appendEscapedAttribute(attribute, c.in);
        EXPECT_EQ(attribute, c.attribute);

        Tag message("message");
        message.setAttribute("v", c.in);
        new Tag(&message, "body", c.in);
        EXPECT_EQ(message.toXml(), "<message v='" + c.attribute + "'><body>" + c.text + "</body></message>");
        const auto back = parsedBack(message);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->attributeValue("v"), c.back);
        ASSERT_NE(back->childNamed("body"), nullptr);
        EXPECT_EQ(back->childNamed("body")->text(), c.back);
    }
}

// The long-text path (64 bytes at a time) and the short one agree: each case
// at every offset of a long text of ASCII and Chinese, and split across the
// end of a block.
TEST(Tag, SerialisesEachCaseTheSameWhereverItStandsInALongText) {
    const std::string filler = "ab \xe4\xbd\xa0\xe5\xa5\xbd, \xef\xbc\x8c\xf0\x9f\x98\x80 cd\n";
    for (const auto& c : kSerialisedCases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Going up to 139 carries the case past both 64 and 128 bytes.
        for (size_t offset = 0; offset < 140; ++offset) {
            std::string before;
            while (before.size() < offset) before += filler;
            // Cut at a character start: the filler's characters are whole.
            size_t cut = offset;
            while (cut > 0 && (static_cast<unsigned char>(before[cut]) & 0xC0) == 0x80) --cut;
            // At offset 4 the byte is the second of a three-byte character, so cut steps back to
            // 3. A cut inside the character would leave a truncated sequence that adds its own
            // U+FFFD.
            before.resize(cut);
            // These 67 bytes put more than a full block after the case even when before is empty.
            // The leading ASCII byte cannot complete a case that ends in a truncated sequence.
            const std::string after = "." + filler + filler + filler;
            EXPECT_EQ(Tag::escapeEntities(before + c.in + after),
                      Tag::escapeEntities(before) + c.text + Tag::escapeEntities(after))
                << "at " << cut;
            std::string attribute;
            Tag::appendEscapedAttribute(attribute, before + c.in + after);
            std::string parts;
            Tag::appendEscapedAttribute(parts, before);
            parts += c.attribute;
            Tag::appendEscapedAttribute(parts, after);
            EXPECT_EQ(attribute, parts) << "at " << cut;
        }
    }
}

TEST(Tag, ReadsTheLineEndAndTabReferencesBack) {
    EXPECT_EQ(Tag::unescapeEntities("&#9;&#10;&#13;&#xD;&#xa;"), "\t\n\r\r\n");
    xmpp::TagParse parse("<m a='x&#9;y&#10;z&#13;'>1&#13;&#10;2</m>");
    ASSERT_NE(parse.tag(), nullptr);
    EXPECT_EQ(parse.tag()->attributeValue("a"), "x\ty\nz\r");
    EXPECT_EQ(parse.tag()->text(), "1\r\n2");
}

TEST(Tag, TextIsNotWrittenWhenThereAreChildren) {
    // An element writes either its children or its text: the "t" is dropped once a child exists.
    Tag t("name", "t");
    new Tag(&t, "c", "");
    EXPECT_EQ(t.toXml(), "<name><c/></name>");
}

TEST(Tag, SetAttributeKeepsNamesUniqueAndIgnoresEmptyParts) {
    Tag t("a");
    t.setAttribute("x", "1");
    t.setAttribute("y", "2");
    t.setAttribute("x", "3");
    // An empty value neither clears nor replaces: x stays '3'. Setting x a second time kept its
    // place before y.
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

    // An empty attribute name counts as no condition and gives true whatever the value.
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
    // Here an empty element name matches nothing, although a child with jid='x' exists;
    // childByAttribute() is the search without a name.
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
    // The third argument marks the tag as incoming, so its text is decoded, and by one level:
    // &amp;lt; becomes &lt; and not <.
    Tag t("x", "a &amp;lt; b", true);
    EXPECT_EQ(t.text(), "a &lt; b");
    EXPECT_EQ(t.toXml(), "<x>a &amp;lt; b</x>");
    t.setAttribute("q&amp;", "v&#60;");
    EXPECT_EQ(t.attributeValue("q&"), "v<");
    // An incoming tag decodes lookup arguments too, so both spellings of the name find the
    // attribute. A lone & is no reference and stays as it is.
    EXPECT_EQ(t.attributeValue("q&amp;"), "v<");
    EXPECT_TRUE(t.hasAttributeValue("q&", "v&lt;"));
    new Tag(&t, "c&lt;", "", true);
    EXPECT_NE(t.childNamed("c&lt;"), nullptr);
    EXPECT_NE(t.childNamed("c<"), nullptr);

    std::unique_ptr<Tag> copy(t.deepCopy());
    EXPECT_FALSE(copy->incoming());
    EXPECT_EQ(copy->text(), "a &lt; b");
    EXPECT_EQ(copy->attributeValue("q&"), "v<");
    // The copy is no longer incoming and compares literally. It stores the name as q&, so the
    // escaped spelling finds nothing.
    EXPECT_EQ(copy->attributeValue("q&amp;"), "");
    EXPECT_EQ(copy->childNamed("c&lt;"), nullptr);
    EXPECT_TRUE(copy->equals(t));
}

TEST(Tag, UnescapesEntitiesAndCharacterReferences) {
    // Decoding is one pass, and its output is not scanned again. An & that starts no reference is
    // kept and scanning goes on after it, so &&amp; gives &&. Zero, surrogates and values above
    // 10FFFF are refused, and the 20-digit number exceeds 64 bits, so it must not wrap round to a
    // valid one.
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
    // Escaping does not recognise existing entities, so escaping a text twice changes it again.
    EXPECT_EQ(Tag::escapeEntities("&lt;"), "&amp;lt;");
}

TEST(Tag, DeepCopySurvivesTheOriginal) {
    auto root = std::make_unique<Tag>("r", "");
    Tag* child = new Tag(root.get(), "c", "text");
    // With this child, c no longer writes its own text, which is why "text" is missing from the
    // expected output.
    new Tag(child, "g", "k", "v");
    std::unique_ptr<Tag> copy(root->deepCopy());
    // Freeing the original first exposes any node the copy still shares.
    root.reset();
    EXPECT_EQ(copy->toXml(), "<r><c><g k='v'/></c></r>");
    // Parent links must point into the copy, not into the freed tree.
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
    // t must hold a node of its own: its destructor would otherwise delete other, which is on the
    // stack.
    EXPECT_NE(t.childList()[0], &other);
    EXPECT_EQ(t.toXml(), "<t><o>x</o></t>");
    EXPECT_TRUE(Tag().isEmpty());
}

}  // namespace
