// The earlier message handler's FontMarkup: writing and reading back,
// escaping, the replace-all under it, the body and offline-file elements,
// and the picture-id scan of a plain text.
#include <gtest/gtest.h>

#include "core/legacy/xmppmessage.h"
#include "core/utility/fontmarkup.h"
#include "xmpp/xml/tag.h"

namespace {

// Holds the six values that one read of a markup body gives, so the cases can compare them by
// name. The expected rows fill it by position as face, style, decoration, color, size, text, while
// XmppMessageText in the input rows takes the text first. The tests write a body, read it into
// this struct and compare, and also mix the earlier handler's writer and reader with the live ones
// to show that each understands the other's form.
struct LegacyFont {
    std::string face, style, decoration, color, size, text;
};

// Starts from a new struct on each call, so an output the reader leaves alone shows as an empty
// string and not as a value from an earlier case.
LegacyFont legacyMarkupRead(const std::string& body) {
    LegacyFont out;
    XmppMessage::decodeFontMarkup(body, out.face, out.style, out.decoration, out.color, out.size, out.text);
    return out;
}

TEST(LegacyMarkup, WrittenMarkupReadsBack) {
    const struct {
        const char* name;
        XmppMessageText in;
        // Not always equal to the input: style and decoration letters come back in the reader's
        // own order, so "IB" is read as "BI" and "TU" as "UT".
        LegacyFont expected;
    } rows[] = {
        {"every style and decoration",
         {"hello", "Arial", "BI", "UT", "0x000000", "12"},
         {"Arial", "BI", "UT", "0x000000", "12", "hello"}},
        {"letters in another order", {"x", "F", "IB", "TU", "0xff0000", "9"}, {"F", "BI", "UT", "0xff0000", "9", "x"}},
        {"no style", {"plain", "F", "", "", "c", "1"}, {"F", "", "", "c", "1", "plain"}},
        {"XML characters in the text", {"a<b>&'\"c", "F", "B", "", "c", "1"}, {"F", "B", "", "c", "1", "a<b>&'\"c"}},
        // The one cost of writing the markup unescaped: the reader's one
        // unescaping reads entity text as its characters.
        {"entity text reads as its characters", {"&lt; &amp;", "F", "", "", "c", "1"}, {"F", "", "", "c", "1", "< &"}},
        {"UTF-8", {"héllo 世界", "宋体", "", "U", "c", "1"}, {"宋体", "", "U", "c", "1", "héllo 世界"}},
        {"a marker in the text reads as markup", {"<Bold>x", "F", "", "", "c", "1"}, {"F", "B", "", "c", "1", "x"}},
        {"empty face and size values", {"t", "", "", "", "", ""}, {"", "", "", "", "", "t"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string body;
        XmppMessage::encodeFontMarkup(row.in.text, row.in.face, row.in.style, row.in.decoration, row.in.color,
                                      row.in.size, body);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the body begins with the marker. An escaped body would begin with "&lt;Nofill&gt;" and
        // fail.
        EXPECT_EQ(body.rfind("<Nofill>", 0), 0u) << "markers as they are: " << body;
        const LegacyFont got = legacyMarkupRead(body);
        EXPECT_EQ(got.face, row.expected.face);
        EXPECT_EQ(got.style, row.expected.style);
        EXPECT_EQ(got.decoration, row.expected.decoration);
        EXPECT_EQ(got.color, row.expected.color);
        EXPECT_EQ(got.size, row.expected.size);
        EXPECT_EQ(got.text, row.expected.text);
    }
}

TEST(LegacyMarkup, WritingPutsTheMarkersInTheirOrder) {
    std::string body;
    XmppMessage::encodeFontMarkup("hi", "F", "B", "T", "0x1", "9", body);
    // Closing markers mirror the opening ones in reverse. Size is written outside Color although
    // the call passes the color before the size.
    EXPECT_EQ(body,
              "<Nofill><Strike><Bold><FontFamily><param>F</param><Size><param>9</param><Color><param>0x1</param>hi"
              "</Color></Size></FontFamily></Bold></Strike></Nofill>");
    // An empty text writes nothing and leaves the output.
    std::string kept = "kept";
    // Every setting is given here, so it is the empty text alone that stops the write.
    XmppMessage::encodeFontMarkup("", "F", "B", "T", "c", "9", kept);
    EXPECT_EQ(kept, "kept");
}

TEST(LegacyMarkup, BodiesOfEarlierWritersAndOfTheLiveWriterRead) {
    // Escaped once more by an earlier writer: the same reading.
    std::string escaped =
        "<Nofill><Bold><FontFamily><param>F</param><Size><param>9</param><Color><param>c</param>a"
        "</Color></Size></FontFamily></Bold></Nofill>";
    // With true the call escapes in place, so no marker is left in literal form and the reader
    // finds them only after unescaping the body.
    XmppMessage::escapeText(escaped, true);
    LegacyFont got = legacyMarkupRead(escaped);
    EXPECT_EQ(got.text + "|" + got.face + "|" + got.style + "|" + got.size + "|" + got.color, "a|F|B|9|c");
    // The live writer's form.
    std::string live = "text";
    // The last argument is both input and output: it goes in as the bare text and comes out as the
    // whole markup body.
    buildFontMarkup("Arial", "I", "T", "0x1", "10", live);
    got = legacyMarkupRead(live);
    // The separators keep a value that landed in the wrong field from passing, which plain joining
    // could hide.
    EXPECT_EQ(got.text + "|" + got.face + "|" + got.style + "|" + got.decoration + "|" + got.size + "|" + got.color,
              "text|Arial|I|T|10|0x1");
}

// Checks the crossing in the other direction, with "<b>" in the text: it looks like a tag but is
// no font marker, so it has to come through as text.
TEST(LegacyMarkup, TheLiveReaderReadsWhatIsWritten) {
    std::string body;
    XmppMessage::encodeFontMarkup("a <b> & 'c'", "Arial", "BI", "UT", "0x1", "10", body);
    LegacyFont got;
    parseFontMarkup(body, got.face, got.style, got.decoration, got.color, got.size, got.text);
    EXPECT_EQ(got.text, "a <b> & 'c'");
    EXPECT_EQ(got.face + "|" + got.style + "|" + got.decoration + "|" + got.size + "|" + got.color,
              "Arial|BI|UT|10|0x1");
}

TEST(LegacyMarkup, ReadingOddBodies) {
    // Without markers: the unescaped body, no settings.
    LegacyFont got = legacyMarkupRead("a &lt; b &amp;amp; c");
    // Shows that the reader unescapes once: "&amp;amp;" becomes "&amp;" and is not taken further
    // to "&".
    EXPECT_EQ(got.text, "a < b &amp; c");
    EXPECT_EQ(got.face + got.style + got.decoration + got.color + got.size, "");
    // Only markers and values: settings, no text, no letters.
    got = legacyMarkupRead(
        "&lt;Nofill&gt;&lt;FontFamily&gt;&lt;param&gt;F&lt;/param&gt;&lt;Size&gt;&lt;param&gt;9&lt;/param&gt;"
        "&lt;Color&gt;&lt;param&gt;c&lt;/param&gt;&lt;/Color&gt;&lt;/Size&gt;&lt;/FontFamily&gt;&lt;/Nofill&gt;");
    EXPECT_EQ(got.face, "F");
    EXPECT_EQ(got.size, "9");
    EXPECT_EQ(got.color, "c");
    EXPECT_EQ(got.text, "");
    // A colour marker without its "</param>": no colour, the marker goes.
    got = legacyMarkupRead("&lt;Color&gt;&lt;param&gt;red text");
    EXPECT_EQ(got.color, "");
    // The text after the unfinished marker survives; reading the value up to the end of the body
    // would have swallowed it.
    EXPECT_EQ(got.text, "red text");
    // A "</param>" before the value could start: no value, nothing breaks.
    got = legacyMarkupRead("&lt;Color&gt;&lt;/param&gt;x");
    EXPECT_EQ(got.color, "");
    // An empty body leaves every output as it was.
    LegacyFont kept{"f", "s", "d", "c", "z", "t"};
    XmppMessage::decodeFontMarkup("", kept.face, kept.style, kept.decoration, kept.color, kept.size, kept.text);
    // Each field began with a different letter, so the joined string shows a change to any of
    // them.
    EXPECT_EQ(kept.face + kept.style + kept.decoration + kept.color + kept.size + kept.text, "fsdczt");
}

TEST(LegacyMarkup, EscapingAndReplaceAll) {
    std::string text = "<a href=\"x\">'&amp;'</a>";
    XmppMessage::escapeText(text, true);
    // The ampersand already in the text is escaped once, to "&amp;amp;", while those of the
    // inserted entities are left alone. Replacing "<" before "&" would turn "&lt;" into
    // "&amp;lt;".
    EXPECT_EQ(text, "&lt;a href=&quot;x&quot;&gt;&apos;&amp;amp;&apos;&lt;/a&gt;");
    XmppMessage::escapeText(text, false);
    // The way back also stops after one level, so the text regains its own "&amp;" and not a bare
    // "&".
    EXPECT_EQ(text, "<a href=\"x\">'&amp;'</a>");
    std::string other = "&#60; &nbsp; &lt";
    XmppMessage::escapeText(other, false);
    EXPECT_EQ(other, "&#60; &nbsp; &lt") << "only the five entities are read";

    std::string doubled = "aaa";
    XmppMessage::replaceAll(doubled, "a", "aa");
    // Three matches each grow to two letters, giving six. A search that resumed at the inserted
    // text would find "a" again without end.
    EXPECT_EQ(doubled, "aaaaaa") << "inserted text is not searched again";
    std::string same = "abc";
    XmppMessage::replaceAll(same, "", "x");
    XmppMessage::replaceAll(same, "b", "b");
    // An empty search text changes nothing, and replacing "b" with itself has to come to an end as
    // well.
    EXPECT_EQ(same, "abc");
    XmppMessage::replaceAll(same, "abc", "");
    EXPECT_EQ(same, "");
}

// Face and size decide the form: if both are empty the body is plain text, and style, decoration
// or color alone do not bring markup.
TEST(LegacyMarkup, BodyElementsChoosePlainOrMarkup) {
    const struct {
        const char* name;
        XmppMessageText font;
        bool markup;
        // Checked only for the markup rows; the plain rows leave it empty because their body
        // carries no color.
        std::string color;
    } rows[] = {
        {"face and size empty: plain", {"hi", "", "B", "U", "0x1", ""}, false, ""},
        {"only a colour: plain", {"hi", "", "", "", "0xff", ""}, false, ""},
        {"a face without colour writes black", {"hi", "F", "", "", "", ""}, true, "0x000000"},
        {"a size alone is markup", {"hi", "", "", "", "0x2", "9"}, true, "0x2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto body = XmppMessage::makeBody(row.font);
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->elementName(), "body");
        if (!row.markup) {
            // The bare text is expected, so the "B", "U" and color given in the plain rows are
            // dropped.
            EXPECT_EQ(body->text(), "hi");
            continue;
        }
        const LegacyFont got = legacyMarkupRead(body->text());
        EXPECT_EQ(got.text, "hi");
        EXPECT_EQ(got.color, row.color);
    }
    // An empty text still gives a body, holding a single space, and the next line shows that a
    // face and a size do not change that.
    EXPECT_EQ(XmppMessage::makeBody(XmppMessageText{})->text(), " ");
    EXPECT_EQ(XmppMessage::makeBody(XmppMessageText{"", "F", "", "", "", "9"})->text(), " ");
    std::unique_ptr<xmpp::Tag> out;
    // Without a place to put the element the call reports false; the same arguments with one
    // succeed.
    EXPECT_FALSE(XmppMessage::makeBody("a", "", "", "", "", "", nullptr));
    EXPECT_TRUE(XmppMessage::makeBody("a", "", "", "", "", "", &out));
    EXPECT_EQ(out->text(), "a");
}

TEST(LegacyMarkup, OfflineFileElementsAndRecords) {
    XmppFileFields file;
    // An empty object id refuses the whole record before any field is set, as the filename shows.
    EXPECT_FALSE(XmppMessage::setOfflineFileRecord(file, "", "n", "1", "2", "h:1", "d", "80", "1", "0"));
    EXPECT_EQ(file.filename, "") << "untouched";
    ASSERT_TRUE(XmppMessage::setOfflineFileRecord(file, "fid", "a b.txt", "10", "12", "10.0.0.1:9", "files.x", "8080",
                                                  "1", "0"));
    // Compares the full text, so attribute order counts too. The last two arguments of the record
    // call are fileversion "1" and filetype "0", while the element writes filetype second and
    // fileversion last.
    EXPECT_EQ(XmppMessage::makeOfflineFileElement(file)->toXml(),
              "<offlinefile object='fid' filetype='0' filename='a b.txt' filesize='10' datalen='12' "
              "address='10.0.0.1:9' filedomain='files.x' fileport='8080' fileversion='1'>keepdata</offlinefile>");
    XmppFileFields optional = file;
    // These two fields may be empty: their attributes are left out and the element is still made.
    optional.filetype.clear();
    optional.fileversion.clear();
    EXPECT_EQ(XmppMessage::makeOfflineFileElement(optional)->toXml(),
              "<offlinefile object='fid' filename='a b.txt' filesize='10' datalen='12' address='10.0.0.1:9' "
              "filedomain='files.x' fileport='8080'>keepdata</offlinefile>");
    for (std::string XmppFileFields::*field :
         {&XmppFileFields::object, &XmppFileFields::filename, &XmppFileFields::filesize, &XmppFileFields::datalen,
          &XmppFileFields::address, &XmppFileFields::filedomain, &XmppFileFields::fileport}) {
        // Starts from the full record each time, so exactly one required field is empty and none
        // of the seven can hide behind another.
        XmppFileFields missing = file;
        (missing.*field).clear();
        EXPECT_EQ(XmppMessage::makeOfflineFileElement(missing), nullptr);
    }
    std::unique_ptr<xmpp::Tag> out;
    // The empty fourth argument is datalen, a required field, so the call fails and leaves the
    // output null.
    EXPECT_FALSE(XmppMessage::makeOfflineFileElement("fid", "n", "1", "", "h", "d", "1", "1", "0", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(XmppMessage::makeOfflineFileElement("fid", "n", "1", "2", "h", "d", "1", "1", "0", &out));
    EXPECT_EQ(out->attributeValue("filetype"), "0");
}

// An id is 36 characters of lower-case hexadecimal in groups of 8, 4, 4, 4 and 12. In the row with
// ids inside text, the "a" and "d" of "and" are hexadecimal digits touching both ids, so
// neighbouring digits must neither spoil a match nor become part of it.
TEST(LegacyMarkup, PictureIdScan) {
    const std::string a = "0a1b2c3d-1111-2222-3333-444455556666";
    const std::string b = "ffffffff-0000-aaaa-bbbb-cccccccccccc";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> ids;
    } rows[] = {
        {"two ids with a space", a + " " + b, {a, b}},
        {"an id at the very start", a, {a}},
        {"ids inside text", "see:" + a + "and" + b + "!", {a, b}},
        {"upper case is no id", "0A1B2C3D-1111-2222-3333-444455556666", {}},
        {"a dash near the start is skipped", "a-b " + a, {a}},
        {"too short at the end", a.substr(0, 35), {}},
        {"dashes only", "--------------------------------------------", {}},
        {"empty", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> ids;
        XmppMessage::scanPictureIds(row.text, ids);
        // Comparing the vectors checks the order of the ids as well as their number.
        EXPECT_EQ(ids, row.ids);
    }
}

}  // namespace
