/*
 * Checks how XML documents turn into nested dictionaries, through the static calls for strings and
 * data and through a reader object whose state can be inspected afterwards. Tables pair a document
 * with the value it should give, and results are also turned into text so that a failure shows
 * both trees. The tests go from folding and trimming of text through options, encodings and error
 * positions to limits on entity expansion and nesting. Marker files and a listening socket reveal
 * whether anything outside a document was fetched. The last tests reuse one reader and run several
 * on separate threads.
 */
#include "core/utility/kxxmlreader.h"

#include <arpa/inet.h>
#include <expat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temphome.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// One test below spells this key out as the element name __node_value__, so the two have to stay
// equal.
constexpr const char* kXmlTextKey = KXXMLReader::kXMLReaderTextNodeKey;

// A value as JSON-like text, types told apart, for readable failures.
std::string describeXmlValue(const Value& value) {
    // The quotes set a string apart from other types, but quotes inside the text are not escaped.
    if (const std::string* text = value.asString()) return "\"" + *text + "\"";
    if (const Array* array = value.asArray()) {
        std::string out = "[";
        // The size exceeds 1 once something follows the opening bracket, so the comma comes before
        // the second element and later ones: ["a", {}].
        for (const Value& element : *array) out += (out.size() > 1 ? ", " : "") + describeXmlValue(element);
        return out + "]";
    }
    if (const Dictionary* dictionary = value.asDictionary()) {
        std::string out = "{";
        for (const auto& [key, element] : *dictionary)
            out += (out.size() > 1 ? ", " : "") + key + ": " + describeXmlValue(element);
        return out + "}";
    }
    // Types without a branch above appear by number, so an unexpected one still shows up in the
    // failure text.
    return "<type " + std::to_string(static_cast<int>(value.type())) + ">";
}

// A refused document reads "null" and an empty dictionary "{}", so the two cannot be confused.
std::string describeXmlResult(const std::optional<Dictionary>& result) {
    return result ? describeXmlValue(*result) : "null";
}

std::optional<Dictionary> readXml(const std::string& document, int options = 0, KXXMLError* error = nullptr) {
    return KXXMLReader::dictionaryForXMLString(document, options, error);
}

struct XmlReadCase {
    const char* what;
    std::string document;
    std::optional<Dictionary> want;
};

void expectXmlReads(const std::vector<XmlReadCase>& cases, int options = 0) {
    for (const XmlReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(c.document);
        const std::optional<Dictionary> got = readXml(c.document, options);
        // This comparison is there for its message, which prints both trees.
        EXPECT_EQ(describeXmlResult(got), describeXmlResult(c.want));
        // The description does not escape quotes, so two different values could print alike; here
        // the values themselves are compared.
        EXPECT_TRUE(got == c.want);
    }
}

}  // namespace

TEST(KXXMLReader, ReadsDocumentsIntoNestedDictionaries) {
    // An element is a dictionary of its attributes, its children and its trimmed text under the
    // text key. When the text is the sole entry, the string takes the dictionary's place: <a>x</a>
    // gives "x", but <a id="7">x</a> keeps both entries. Elements of an array stay dictionaries,
    // as the two items of the list show.
    expectXmlReads({
        {"one element holding text folds into its text", "<a>x</a>", Dictionary{{"a", "x"}}},
        {"an attribute beside the text keeps the dictionary", "<a id=\"7\">x</a>",
         Dictionary{{"a", Dictionary{{"id", "7"}, {kXmlTextKey, "x"}}}}},
        {"repeated children become an array of dictionaries, not folded", "<list><item>1</item><item>2</item></list>",
         Dictionary{
             {"list", Dictionary{{"item", Array{Dictionary{{kXmlTextKey, "1"}}, Dictionary{{kXmlTextKey, "2"}}}}}}}},
        {"a text child folds, an empty child stays an empty dictionary", "<r><b>t</b><c/></r>",
         Dictionary{{"r", Dictionary{{"b", "t"}, {"c", Dictionary{}}}}}},
        {"an attribute and children of one name share an array, the attribute first",
         "<r item=\"a\"><item>1</item><item/></r>",
         Dictionary{{"r", Dictionary{{"item", Array{"a", Dictionary{{kXmlTextKey, "1"}}, Dictionary{}}}}}}},
        {"text is trimmed of blanks and line ends", "<a> \n\t x  y \r\n </a>", Dictionary{{"a", "x  y"}}},
        {"an element holding only white space gets no text", "<a> \n\t </a>", Dictionary{{"a", Dictionary{}}}},
        {"a CDATA section contributes no text", "<a><![CDATA[hidden]]></a>", Dictionary{{"a", Dictionary{}}}},
        {"text around a CDATA section is kept", "<a>x<![CDATA[hidden]]>z</a>", Dictionary{{"a", "xz"}}},
    });
}

// The reader gathers text in one place for the whole document, not per element. In <a>x<b/></a>
// the x is waiting when b ends, so b takes it and nothing is left for a. In <a><b/>y</a> the y
// arrives after b has ended and goes to a.
TEST(KXXMLReader, GathersTextIntoTheElementThatEndsNext) {
    // Whether a child folds depends on siblings still to come: in <r><a>1</a><b>2</b><a>3</a></r>
    // the first a stays a dictionary because a second one joins it in an array, while b folds to
    // "2". Among the trimmed characters are U+3000 (E3 80 80), U+00A0 (C2 A0) and U+2028 (E2 80
    // A8); U+200B (E2 80 8B) stays.
    expectXmlReads({
        {"text before a child lands in the element that ends next", "<a>x<b/></a>",
         Dictionary{{"a", Dictionary{{"b", "x"}}}}},
        {"text after the last child is the element's own", "<a><b/>y</a>",
         Dictionary{{"a", Dictionary{{"b", Dictionary{}}, {kXmlTextKey, "y"}}}}},
        {"white space between elements is carried along and trimmed away", "<a>\n  <b>x</b>\n  <c>y</c>\n</a>",
         Dictionary{{"a", Dictionary{{"b", "x"}, {"c", "y"}}}}},
        {"text split by a child and a comment is gathered", "<a>x<!-- c -->y<?pi z?></a>", Dictionary{{"a", "xy"}}},
        {"texts fold at every depth", "<a><b><c>x</c></b></a>",
         Dictionary{{"a", Dictionary{{"b", Dictionary{{"c", "x"}}}}}}},
        {"dictionaries inside arrays fold their own children", "<l><i><n>1</n></i><i/><i k=\"v\"/></l>",
         Dictionary{{"l", Dictionary{{"i", Array{Dictionary{{"n", "1"}}, Dictionary{}, Dictionary{{"k", "v"}}}}}}}},
        {"a text child stays a dictionary when a sibling of its name follows later", "<r><a>1</a><b>2</b><a>3</a></r>",
         Dictionary{{"r", Dictionary{{"a", Array{Dictionary{{kXmlTextKey, "1"}}, Dictionary{{kXmlTextKey, "3"}}}},
                                     {"b", "2"}}}}},
        {"an attribute is not taken for a text child", "<r a=\"x\"><b/><a>1</a></r>",
         Dictionary{{"r", Dictionary{{"a", Array{"x", Dictionary{{kXmlTextKey, "1"}}}}, {"b", Dictionary{}}}}}},
        {"an element of attributes only", "<a k=\"v\" l='w'/>", Dictionary{{"a", Dictionary{{"k", "v"}, {"l", "w"}}}}},
        {"the value under the text key replaces the element as it is, not folded further",
         "<a><__node_value__><b>x</b></__node_value__></a>",
         Dictionary{{"a", Dictionary{{"b", Dictionary{{kXmlTextKey, "x"}}}}}}},
        {"Unicode spaces and line ends are trimmed, a zero-width space is not",
         "<r><a>\xE3\x80\x80x\xC2\xA0\xE2\x80\xA8</a><b>\xE2\x80\x8Bx</b></r>",
         Dictionary{{"r", Dictionary{{"a", "x"}, {"b", "\xE2\x80\x8Bx"}}}}},
        {"references and character references become text", "<a>&amp;&lt;&#x4E2D;&#20013;</a>",
         Dictionary{{"a", "&<\xE4\xB8\xAD\xE4\xB8\xAD"}}},
        {"internal entities expand", "<!DOCTYPE a [<!ENTITY e \"ex\">]><a v=\"&e;\">&e;&e;</a>",
         Dictionary{{"a", Dictionary{{"v", "ex"}, {kXmlTextKey, "exex"}}}}},
        {"a declared Latin-1 document reads as UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
         Dictionary{{"a", "caf\xC3\xA9"}}},
    });
}

TEST(KXXMLReader, ReadsDataAsItReadsText) {
    const std::string document = "<r a=\"1\"><x>2</x><x>3</x></r>";
    const platform::Data data(document.begin(), document.end());
    // 0 to 7 runs through the combinations of the three option bits 1, 2 and 4.
    for (int options = 0; options < 8; ++options) {
        SCOPED_TRACE(options);
        EXPECT_TRUE(KXXMLReader::dictionaryForXMLData(data, options, nullptr) == readXml(document, options));
    }
    // The overload without options must behave like options 0.
    EXPECT_TRUE(KXXMLReader::dictionaryForXMLData(data, nullptr) == readXml(document));
    // UTF-16 with its byte-order mark.
    const platform::Data utf16 = {0xFF, 0xFE, '<', 0, 'a', 0, '>', 0, 0x2D, 0x4E, '<', 0, '/', 0, 'a', 0, '>', 0};
    // FF FE marks little-endian order, so the pair 2D 4E is U+4E2D, which is E4 B8 AD in UTF-8.
    EXPECT_EQ(describeXmlResult(KXXMLReader::dictionaryForXMLData(utf16, nullptr)),
              describeXmlResult(Dictionary{{"a", "\xE4\xB8\xAD"}}));
}

TEST(KXXMLReader, ProcessesNamespacesWithOption1AndIgnoresOption2) {
    const std::string document =
        "<p:root xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:attr=\"1\" plain=\"2\" xml:lang=\"en\">"
        "<child>t</child><p:child>u</p:child></p:root>";
    // Without namespace processing a prefix is just part of the name, so child and p:child remain
    // two keys, both fold to strings, and the declarations count as attributes.
    const Dictionary asWritten{{"p:root", Dictionary{{"xmlns:p", "urn:p"},
                                                     {"xmlns", "urn:d"},
                                                     {"p:attr", "1"},
                                                     {"plain", "2"},
                                                     {"xml:lang", "en"},
                                                     {"child", "t"},
                                                     {"p:child", "u"}}}};
    // Local names for elements (two children named child), attributes as
    // written, no declarations among them.
    const Dictionary localNames{
        {"root", Dictionary{{"p:attr", "1"},
                            {"plain", "2"},
                            {"xml:lang", "en"},
                            {"child", Array{Dictionary{{kXmlTextKey, "t"}}, Dictionary{{kXmlTextKey, "u"}}}}}}};
    // Bit 1 alone decides the outcome: 3 and 7 contain it, 0, 2 and 4 do not. The rows refer to
    // the two dictionaries above and do not copy them.
    const struct {
        int options;
        const Dictionary& want;
    } rows[] = {{0, asWritten}, {2, asWritten}, {4, asWritten}, {1, localNames}, {3, localNames}, {7, localNames}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        EXPECT_EQ(describeXmlResult(readXml(document, row.options)), describeXmlResult(row.want));
    }

    // A local name meets an attribute of the same name.
    EXPECT_EQ(describeXmlResult(readXml("<r xmlns:p=\"urn:p\" x=\"1\"><p:x>t</p:x></r>", 1)),
              describeXmlResult(Dictionary{{"r", Dictionary{{"x", Array{"1", Dictionary{{kXmlTextKey, "t"}}}}}}}));

    // A prefix nobody declared is a plain name without namespaces and an
    // error with them.
    EXPECT_EQ(describeXmlResult(readXml("<q:a>x</q:a>")), describeXmlResult(Dictionary{{"q:a", "x"}}));
    KXXMLError error;
    // The prefix makes the same document fail here that was read without options just before.
    EXPECT_EQ(readXml("<q:a>x</q:a>", 1, &error), std::nullopt);
    EXPECT_EQ(error.code, XML_ERROR_UNBOUND_PREFIX);
}

TEST(KXXMLReader, AMalformedDocumentGivesNullAndTheParsersError) {
    // The codes are expat's own. The document with the zero byte is given its length, 3 + 1 + 4 =
    // 8, because a plain literal would end at that byte. In the invalid UTF-8 row, C3 announces a
    // second byte between 80 and BF, and 28 is not one.
    const struct {
        const char* what;
        std::string document;
        int code;
    } rows[] = {
        {"empty", "", XML_ERROR_NO_ELEMENTS},
        {"unclosed", "<a><b>x</b>", XML_ERROR_NO_ELEMENTS},
        {"mismatched", "<a>\n<b></a>", XML_ERROR_TAG_MISMATCH},
        {"not XML", "hello", XML_ERROR_SYNTAX},
        {"two document elements", "<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT},
        {"duplicate attribute", "<a x='1' x='2'/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
        {"undefined entity", "<a>&nope;</a>", XML_ERROR_UNDEFINED_ENTITY},
        {"NUL byte", std::string("<a>\0</a>", 8), XML_ERROR_INVALID_TOKEN},
        {"invalid UTF-8", "<a>\xC3\x28</a>", XML_ERROR_INVALID_TOKEN},
        {"unknown encoding", "<?xml version='1.0' encoding='x-none'?><a/>", XML_ERROR_UNKNOWN_ENCODING},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop, so a code left over from the previous row cannot satisfy this
        // one.
        KXXMLError error;
        EXPECT_EQ(readXml(row.document, 0, &error), std::nullopt);
        EXPECT_EQ(error.code, row.code);
        EXPECT_FALSE(error.description.empty());
        EXPECT_GE(error.line, 1u);
        EXPECT_EQ(readXml(row.document, 0, nullptr), std::nullopt) << "no error out-parameter";
        const platform::Data data(row.document.begin(), row.document.end());
        KXXMLError dataError;
        // The data call has to report the same code as the string call for the same bytes.
        EXPECT_EQ(KXXMLReader::dictionaryForXMLData(data, &dataError), std::nullopt);
        EXPECT_EQ(dataError.code, row.code);
    }

    KXXMLError where;
    ASSERT_EQ(readXml("<a>\n<b></a>", 0, &where), std::nullopt);
    EXPECT_EQ(where.description, XML_ErrorString(XML_ERROR_TAG_MISMATCH));
    EXPECT_EQ(where.line, 2u);
    // Lines count from 1 but columns from 0. On the second line <b> takes columns 0 to 2 and </
    // takes 3 and 4, so 5 is the name in the end tag that does not match.
    EXPECT_EQ(where.column, 5u);

    // A successful read leaves the out-parameter alone.
    KXXMLError untouched{42, "before", 3, 4};
    // The values set above differ from a default error, so a reset on success would be noticed as
    // well as an overwrite.
    EXPECT_NE(readXml("<a/>", 0, &untouched), std::nullopt);
    EXPECT_EQ(untouched.code, 42);
    EXPECT_EQ(untouched.description, "before");
}

// The mended fault: option 4 asked for external entities to be resolved.
// Whatever the options, nothing outside the document is read and a
// reference to an external entity adds nothing.
TEST(KXXMLReader, NeverLoadsExternalEntitiesWhateverTheOptions) {
    TempFolder folder("kx-xmlreader");
    const std::string secretFile = folder.path() + "/secret.txt";
    const std::string dtdFile = folder.path() + "/outside.dtd";
    writeWholeFile(secretFile, "SECRET-CONTENT");
    // If this declaration were read, &fromOutside; would expand to text that contains SECRET too,
    // so one search covers both files.
    writeWholeFile(dtdFile, "<!ENTITY fromOutside \"SECRET-FROM-DTD\">");

    // A listener that would see any attempt to fetch over the network.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, which lets bind choose a free one; getsockname then writes the chosen port
    // back into this structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once the socket listens, the system queues incoming connections without an accept call, so
    // an attempt is still visible at the end of the test.
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is kept in network byte order and has to be converted before it is printed.
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/outside.dtd";

    const Dictionary nothingAdded{{"a", Dictionary{}}};
    // An undeclared entity was an error in the previous test. Here the document names an external
    // subset or parameter entity that might declare it, so expat skips the reference, and the read
    // succeeds with nothing added. In the first row the text on both sides of the reference joins
    // up to "beforeafter".
    const struct {
        const char* what;
        std::string document;
        Dictionary want;
    } rows[] = {
        {"a general entity naming a file",
         "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file://" + secretFile + "\">]><a>before&ext;after</a>",
         Dictionary{{"a", "beforeafter"}}},
        {"a general entity by relative path", "<!DOCTYPE a [<!ENTITY ext SYSTEM \"" + secretFile + "\">]><a>&ext;</a>",
         nothingAdded},
        {"a parameter entity that would declare an entity",
         "<!DOCTYPE a [<!ENTITY % outside SYSTEM \"" + dtdFile + "\"> %outside;]><a>&fromOutside;</a>", nothingAdded},
        {"an external DTD subset", "<!DOCTYPE a SYSTEM \"" + dtdFile + "\"><a>&fromOutside;</a>", nothingAdded},
        {"a DTD over the network", "<!DOCTYPE a SYSTEM \"" + url + "\"><a>&fromOutside;</a>", nothingAdded},
        {"a general entity over the network", "<!DOCTYPE a [<!ENTITY ext SYSTEM \"" + url + "\">]><a>&ext;</a>",
         nothingAdded},
    };
    for (const auto& row : rows) {
        // 4, 5 and 7 contain the bit 4, alone and with others; 0 is the comparison without it.
        for (const int options : {0, 4, 5, 7}) {
            SCOPED_TRACE(row.what);
            SCOPED_TRACE(options);
            KXXMLError error;
            const std::optional<Dictionary> got = readXml(row.document, options, &error);
            EXPECT_EQ(describeXmlResult(got), describeXmlResult(row.want)) << error.description;
            // The marker is searched for separately, so a failure tells leaked file content apart
            // from a merely different tree.
            EXPECT_EQ(describeXmlResult(got).find("SECRET"), std::string::npos);
        }
    }
    // XML forbids external entities in attribute values: refused, not read.
    KXXMLError error;
    EXPECT_EQ(readXml("<!DOCTYPE a [<!ENTITY ext SYSTEM \"" + secretFile + "\">]><a v=\"&ext;\"/>", 4, &error),
              std::nullopt);
    EXPECT_EQ(error.code, XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF);

    // With a timeout of 0 poll returns at once, and a result of 0 means that no connection is
    // queued. It has to run after the reads and before the socket is closed.
    pollfd waiting{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "someone connected to the listener";
    ::close(listener);
}

TEST(KXXMLReader, RefusesEntityExpansionBeyondTheAmplificationLimit) {
    // Nine levels of ten references multiply: lol1 stands for 10 times "lol", lol2 for 100, and
    // lol9 for 1,000,000,000, which is 3,000,000,000 characters from a document of well under 2
    // kB.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        // The first level refers to the plain "lol", since there is no lol0; level 2 refers to
        // lol1, and so on.
        const std::string previous = level == 1 ? "lol" : "lol" + std::to_string(level - 1);
        laughs += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) laughs += "&" + previous + ";";
        laughs += "\">";
    }
    const std::string inText = laughs + "]><lolz>&lol9;</lolz>";
    const std::string inAttribute = laughs + "]><lolz v=\"&lol9;\"/>";
    // One flat entity of 10,000 characters named 100,000 times.
    std::string quadratic = "<!DOCTYPE q [<!ENTITY x \"" + std::string(10000, 'x') + "\">]><q>";
    // There is no nesting here, so a limit on entity depth would not catch it: 100,000 references
    // of 10,000 characters ask for 1,000,000,000.
    for (int i = 0; i < 100000; ++i) quadratic += "&x;";
    quadratic += "</q>";

    for (const auto& [what, document] : {std::pair<const char*, const std::string&>{"billion laughs in text", inText},
                                         {"billion laughs in an attribute", inAttribute},
                                         {"quadratic blow-up", quadratic}}) {
        SCOPED_TRACE(what);
        // A reader object is used instead of the static call because the gathered text is
        // inspected after the refusal.
        KXXMLReader reader;
        EXPECT_EQ(reader.objectWithData(document, 0), std::nullopt);
        // The next line dereferences the error, so its absence must end the test.
        ASSERT_TRUE(reader.errorPointer().has_value());
        EXPECT_EQ(reader.errorPointer()->code, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
        // Stopped near expat's 8 MiB threshold, far from the gigabytes asked for.
        EXPECT_LT(reader.textInProgress().size(), std::size_t(16) << 20);
    }

    // Expansion within the limit reads as usual: 100 times 1,000 characters.
    std::string modest = "<!DOCTYPE m [<!ENTITY y \"" + std::string(1000, 'y') + "\">]><m>";
    for (int i = 0; i < 100; ++i) modest += "&y;";
    modest += "</m>";
    const std::optional<Dictionary> read = readXml(modest);
    ASSERT_TRUE(read.has_value());
    // The 100 expansions must arrive as one string of 100,000 characters, folded like ordinary
    // text.
    EXPECT_EQ((*read).at("m"), Value(std::string(100000, 'y')));
}

TEST(KXXMLReader, RefusesNestingDeeperThanTheLimit) {
    // Builds depth elements around one x: nested(2) is <e><e>x</e></e>.
    const auto nested = [](std::size_t depth) {
        std::string document;
        for (std::size_t i = 0; i < depth; ++i) document += "<e>";
        document += "x";
        for (std::size_t i = 0; i < depth; ++i) document += "</e>";
        return document;
    };
    // The limit itself is still allowed; one level more is refused further down, which pins the
    // boundary from both sides.
    const std::optional<Dictionary> deepest = readXml(nested(KXXMLReader::kMaxDepth));
    ASSERT_TRUE(deepest.has_value());
    const Value* level = &deepest->at("e");
    // The first step down was taken above, so the loop starts at 1. With a limit of 3 it would run
    // twice and end at the innermost element, which has folded to "x".
    for (std::size_t i = 1; i < KXXMLReader::kMaxDepth; ++i) level = &(*level)["e"];
    EXPECT_EQ(*level, Value("x"));

    for (const std::string& tooDeep : {nested(KXXMLReader::kMaxDepth + 1), nested(100000)}) {
        KXXMLError error;
        EXPECT_EQ(readXml(tooDeep, 0, &error), std::nullopt);
        // This code belongs to the reader's own error type and is not one of expat's XML_ERROR
        // values.
        EXPECT_EQ(error.code, KXXMLError::kNestingTooDeep);
        EXPECT_FALSE(error.description.empty());
    }
    // Empty elements at the limit: expat still reports their end after the
    // refusal, which must not disturb the reader.
    std::string selfClosing;
    for (std::size_t i = 0; i < KXXMLReader::kMaxDepth; ++i) selfClosing += "<e>";
    // The open e elements use up the limit, so f is the first element beyond it.
    selfClosing += "<f/>";
    for (std::size_t i = 0; i < KXXMLReader::kMaxDepth; ++i) selfClosing += "</e>";
    KXXMLError error;
    EXPECT_EQ(readXml(selfClosing, 0, &error), std::nullopt);
    EXPECT_EQ(error.code, KXXMLError::kNestingTooDeep);
}

TEST(KXXMLReader, LeavesBlankTextInProgressUntouched) {
    KXXMLReader reader;
    const std::optional<Dictionary> read = reader.objectWithData("<a><b/> \n <c/>\t</a>", 0);
    ASSERT_TRUE(read.has_value());
    // Blank text is not taken when an element ends, and it is not cleared either. The " \n " after
    // b is still there when c ends, the tab is added to it, and both remain once a has ended.
    EXPECT_EQ(reader.textInProgress(), " \n \t");
    EXPECT_TRUE(reader.dictionaryStack().empty()) << "the result was handed over";
    EXPECT_FALSE(reader.errorPointer().has_value());

    // The same reader reads again from a clean start.
    EXPECT_EQ(describeXmlResult(reader.objectWithData("<z>1</z>", 0)), describeXmlResult(Dictionary{{"z", "1"}}));
    // The blanks of the first document are gone, and the "1" was taken out when z ended.
    EXPECT_EQ(reader.textInProgress(), "");
}

TEST(KXXMLReader, SeparateReadersRunOnSeparateThreads) {
    std::string document = "<roster>";
    // The repeated item elements make an array of 2000 dictionaries, which gives the threads
    // enough work to overlap.
    for (int i = 0; i < 2000; ++i)
        document += "<item jid=\"u" + std::to_string(i) + "@localhost\"><name>User " + std::to_string(i) +
                    "</name><group>g</group></item>";
    document += "</roster>";
    const std::optional<Dictionary> expected = readXml(document);
    ASSERT_TRUE(expected.has_value());
    // The roster has no other content, so its single key holds the array. The pointer from asArray
    // is used directly and relies on the items having been gathered into one.
    ASSERT_EQ((*expected).at("roster")["item"].asArray()->size(), 2000u);

    // Sized before the threads start and not resized afterwards, because the threads hold
    // references to its elements.
    std::vector<std::optional<Dictionary>> results(4);
    std::vector<std::thread> threads;
    // The loop variable is itself a reference, so the capture reaches the element of results and
    // stays valid after the iteration ends. No two threads write the same element.
    for (auto& result : results) threads.emplace_back([&] { result = readXml(document); });
    // The results may be read once the threads that write them have been joined.
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_TRUE(result == expected);
}
