/*
 * Exercises the streaming XML parser by feeding it text in chosen pieces and checking what it
 * hands to a TagHandler. Handlers defined here either record deliveries as strings, keep deep
 * copies or compare trees in place, because a delivered tag normally dies when the callback
 * returns. The central technique is a reference run on the undivided input, whose result every
 * other split of the same bytes must reproduce. Other tests pin the exact error texts, the cutting
 * of elements that outgrow the byte or depth bound, the replacement of ill-formed UTF-8, and the
 * mode in which trees stay in the parser. After a failed feed the parser is expected to have reset
 * itself, so several tests go on feeding the same object.
 */
#include "xmpp/xml/parser.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sanitizedbuild.h"

using xmpp::Parser;
using xmpp::Tag;

namespace {

// Sanitized builds run the every-offset sweep on a sample of the roster's
// middle: the sweep is quadratic in the length of the stream.
constexpr bool kSanitized = kxtest::kSanitizedBuild;

// Keeps what the parser hands out, serialised at the moment of the call
// (the tags themselves are deleted when the call returns).
struct TagRecorder : xmpp::TagHandler {
    std::vector<std::string> tags;
    // Grows in step with errors: entry i of both lists belongs to the same failure.
    std::vector<std::string> errorRoots;  // "null" when no element was open
    std::vector<std::string> errors;

    void handleTag(Tag* tag) override { tags.push_back(tag->toXml()); }
    void handleTagError(Tag* tag, const std::string& text) override {
        // The partial root is serialised here for the same reason as a delivered tag: the string
        // outlives the parser's reset, the pointer need not.
        errorRoots.push_back(tag ? tag->toXml() : "null");
        errors.push_back(text);
    }
};

// Keeps copies of the delivered tags for inspection.
struct Keeper : xmpp::TagHandler {
    std::vector<std::unique_ptr<Tag>> tags;
    // deepCopy() yields a tree this handler owns through unique_ptr, so tests can walk it after
    // the parser has dropped its own.
    void handleTag(Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
};

// Same name, attributes, text and children, recursively.
bool sameTree(const Tag& a, const Tag& b) {
    // The child counts are compared before the loop below, which indexes both lists with the same
    // i and would otherwise run past the end of the shorter one.
    if (a.elementName() != b.elementName() || a.text() != b.text() || a.attributeList() != b.attributeList() ||
        a.childList().size() != b.childList().size())
        return false;
    for (size_t i = 0; i < a.childList().size(); ++i) {
        if (!sameTree(*a.childList()[i], *b.childList()[i])) return false;
    }
    return true;
}

// Checks each delivery against the trees of a reference run without copying.
struct Comparer : xmpp::TagHandler {
    // A reference, not a copy: the vector, usually a Keeper's tags, has to outlive the Comparer.
    const std::vector<std::unique_ptr<Tag>>& expected;
    size_t delivered = 0;
    size_t mismatches = 0;
    explicit Comparer(const std::vector<std::unique_ptr<Tag>>& e) : expected(e) {}
    void handleTag(Tag* tag) override {
        // The bounds test comes first so that a surplus delivery counts as a mismatch instead of
        // indexing past the reference trees.
        if (delivered >= expected.size() || !sameTree(*tag, *expected[delivered])) ++mismatches;
        ++delivered;
    }
    // The reference runs finish without errors, so an error in a split run is itself a difference.
    void handleTagError(Tag*, const std::string&) override { ++mismatches; }
    // Both conditions are needed: a run that delivers too few trees has no mismatch but ends with
    // delivered below expected.size().
    bool matched() const { return mismatches == 0 && delivered == expected.size(); }
};

// Feeds the pieces in order and stops at the first failure, as the stream
// core does. Returns whether every piece was accepted.
bool feedAll(Parser& parser, const std::string& data, const std::vector<size_t>& cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
        // Both values are unsigned, so a cut smaller than the one before would wrap to a huge
        // length and feed the whole rest of data; hence the required order.
        if (!parser.feed(data.substr(from, cut - from))) return false;
        from = cut;
    }
    // The remainder is fed even when the last cut is data.size(), in which case it is an empty
    // piece that the parser has to accept.
    return parser.feed(data.substr(from));
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        // The newline after each part keeps neighbouring deliveries apart, so {"ab", "c"} and
        // {"a", "bc"} give different strings.
        out += part;
        out += '\n';
    }
    return out;
}

// A server's side of a login as the client reads it: greeting, SASL, the
// restarted stream, binding, session, a roster of rosterItems entries and
// some traffic with entities and non-ASCII text.
std::string transcript(int rosterItems) {
    // Kept in a variable because the stream restarts after SASL with the same header; the test
    // relies on the two being identical.
    const std::string header =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' id='2837461902' from='localhost' "
        "version='1.0' xml:lang='en'>";
    std::string s = header;
    s += "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
         "<mechanism>DIGEST-MD5</mechanism><mechanism>PLAIN</mechanism></mechanisms>"
         "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method>"
         "</compression><register xmlns='http://jabber.org/features/iq-register'/>"
         "</stream:features>";
    s += "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>cmVhbG09ImxvY2FsaG9zdCIsbm9uY2U9Ij"
         "EyMzQ1Njc4OSIscW9wPSJhdXRoIixjaGFyc2V0PXV0Zi04LGFsZ29yaXRobT1tZDUtc2Vzcw==</challenge>\n";
    s += "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
         "cnNwYXV0aD1lYTQwZjYwMzM1YzQyN2I1NTI3Yjg0ZGJhYmNkZmZmZA==</challenge>\n";
    s += "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>\n";
    // The second header arrives with no end tag for the first. That works because the parser
    // delivers a header on its start tag and leaves no element open.
    s += header;
    // Double quotes, line breaks and indentation differ on purpose from the first feature list;
    // the serialised form expected by the test has single quotes and no whitespace between the
    // children.
    s += "\n<stream:features>\n  <bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>\n"
         "  <session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>\n</stream:features>\n";
    s += "<iq id='bind' type='result'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
         "<jid>alice@localhost/desktop</jid></bind></iq>";
    s += "<iq type='result' id='session' to='alice@localhost/desktop'/>  ";
    s += "<iq type='result' id='alice3' to='alice@localhost/desktop'>"
         "<query xmlns='jabber:iq:roster' ver='8142'>\n";
    // Names, groups and subscriptions are picked by i % 4, so the entities and multi-byte names
    // recur throughout the roster and the split sweep cuts through them many times.
    const char* names[] = {"Zhang Wei", "M\xc3\xbcller &amp; Co", "O&apos;Brien", "\xe7\x8e\x8b\xe8\x8a\xb3"};
    const char* groups[] = {"R&amp;D/Platform", "\xe7\xa0\x94\xe5\x8f\x91\xe9\x83\xa8/Core", "Sales", "Dept/Sub"};
    const char* subscriptions[] = {"both", "to", "from", "none"};
    for (int i = 0; i < rosterItems; ++i) {
        s += "  <item jid='u" + std::to_string(i) + "@localhost' name='" + names[i % 4] + " " + std::to_string(i) +
             "' subscription='" + subscriptions[i % 4] + "' itemtop='" + std::to_string(i % 17) + "'";
        // The double quotes mix both quoting styles within one start tag.
        if (i % 5 == 0) s += " ask=\"subscribe\"";
        s += "><group itemtop='" + std::to_string(i % 7) + "'>" + groups[i % 4] + "</group>";
        if (i % 3 == 0) s += "<group itemtop='0'>Friends</group>";
        s += "</item>\n";
    }
    s += "</query></iq>\n";
    s += "<presence from='u1@localhost/pc' to='alice@localhost/desktop'><priority>5</priority>"
         "<status>In a meeting &amp; busy</status><version>3.1.4</version></presence>";
    // The numeric reference &#x4e2d; has to come out as the three bytes e4 b8 ad, next to the five
    // named entities in the same text.
    s += "<message from='u2@localhost/pc' to='alice@localhost/desktop' type='chat' id='m1' "
         "seq_id='1001'><body>a &lt; b &amp;&amp; c &gt; d &quot;q&quot; &apos;s&apos; &#x4e2d;"
         "</body><thread>t-1</thread></message>\n";
    // The literal is broken before "e" because a hex escape takes as many hex digits as follow:
    // "\x9fe" would be read as one escape. The bare ">" is legal in text and is serialised as
    // &gt;.
    s += "<message from='u3@localhost/pc' to='alice@localhost/desktop' type='chat' id='m2'>"
         "<body>Gr\xc3\xbc\xc3\x9f"
         "e, \xe4\xbd\xa0\xe5\xa5\xbd, \xf0\x9f\x91\x8b > done</body>"
         "</message> ";
    s += "<iq type='get' id='ping1' from='localhost'><ping xmlns='urn:xmpp:ping'/></iq>";
    s += "</stream:stream>";
    return s;
}

TEST(Parser, AnyChunkingOfAStanzaGivesTheSameTree) {
    const std::string xml = "<message to='a'><body>hi &amp; bye</body></message>";
    TagRecorder whole;
    Parser reference(&whole);
    ASSERT_TRUE(reference.feed(xml));
    ASSERT_EQ(whole.tags.size(), 1u);
    EXPECT_EQ(whole.tags[0], "<message to='a'><body>hi &amp; bye</body></message>");

    // Covers every pair a <= b over the 51 characters, 52 * 53 / 2 = 1378 splits into three
    // pieces. Pairs with a == b, a == 0 or b == 51 also feed empty pieces.
    for (size_t a = 0; a <= xml.size(); ++a) {
        for (size_t b = a; b <= xml.size(); ++b) {
            TagRecorder split;
            Parser parser(&split);
            ASSERT_TRUE(feedAll(parser, xml, {a, b}));
            ASSERT_EQ(split.tags, whole.tags) << "cuts at " << a << " and " << b;
            // Whatever the cuts, nothing of the finished element may linger in the tokenizer, or
            // the next stanza would start in the wrong state.
            EXPECT_EQ(parser.state(), xmpp::StateInitial);
        }
    }
}

TEST(Parser, RecordedServerStreamIsReadTheSameInEverySplit) {
    const std::string stream = transcript(300);
    TagRecorder whole;
    {
        Parser parser(&whole);
        ASSERT_TRUE(parser.feed(stream));
    }
    ASSERT_TRUE(whole.errors.empty());
    // Two headers, two feature lists, two challenges, success, bind, session,
    // roster, presence, two messages and the ping.
    ASSERT_EQ(whole.tags.size(), 14u);
    EXPECT_EQ(whole.tags[0].rfind("<stream:stream xmlns='jabber:client' ", 0), 0u);
    // Index 5 is the header sent again after success: 0 header, 1 features, 2 and 3 challenges, 4
    // success. A stream restart needs no reset of the parser.
    EXPECT_EQ(whole.tags[5], whole.tags[0]);
    EXPECT_EQ(whole.tags[6],
              "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
              "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
    // The last item, i = 299, checks the end of a long element: 299 % 4 = 3 picks the fourth name,
    // group and subscription, 299 % 17 = 10 and 299 % 7 = 5 are the itemtop values, and 299 is
    // divisible by neither 5 nor 3, so it has no ask and no Friends group.
    EXPECT_NE(whole.tags[9].find("<item jid='u299@localhost' name='\xe7\x8e\x8b\xe8\x8a\xb3 299' "
                                 "subscription='none' itemtop='10'><group itemtop='5'>Dept/Sub</group>"
                                 "</item></query></iq>"),
              std::string::npos);
    EXPECT_NE(whole.tags[9].find("name='O&apos;Brien 2'"), std::string::npos);
    EXPECT_NE(whole.tags[9].find(">R&amp;D/Platform<"), std::string::npos);
    EXPECT_NE(whole.tags[11].find("<body>a &lt; b &amp;&amp; c &gt; d &quot;q&quot; &apos;s&apos; "
                                  "\xe4\xb8\xad</body>"),
              std::string::npos);
    EXPECT_NE(whole.tags[12].find("\xf0\x9f\x91\x8b &gt; done</body>"), std::string::npos);
    // A second reference run that keeps trees instead of strings, so that the sweep below can
    // compare field by field without serialising or copying at each of its many offsets.
    Keeper reference;
    {
        Parser parser(&reference);
        ASSERT_TRUE(parser.feed(stream));
    }
    ASSERT_EQ(reference.tags.size(), whole.tags.size());

    // The first and last 700 bytes of the roster's items stay outside the thinned range, so even
    // sanitized builds try every offset where the roster begins and ends.
    const size_t rosterStart = stream.find("<item ") + 700;
    const size_t rosterEnd = stream.find("</query>") - 700;
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // Within the thinned range only offsets divisible by 29 are tried; ordinary builds skip
        // nothing.
        if (kSanitized && cut > rosterStart && cut < rosterEnd && cut % 29 != 0) continue;
        Comparer split(reference.tags);
        Parser parser(&split);
        // The pointer and length form needs no substring per offset. At cut 0 this call, and at
        // cut stream.size() the next one, feeds zero bytes.
        ASSERT_TRUE(parser.feed(stream.data(), cut));
        ASSERT_TRUE(parser.feed(stream.data() + cut, stream.size() - cut));
        ASSERT_TRUE(split.matched()) << "split at " << cut;
    }

    const std::string expected = joined(whole.tags);
    // The fixed seed makes the run number in a failure message enough to repeat the same piece
    // lengths with the same standard library.
    std::mt19937 random(20240611);
    for (int run = 0; run < 40; ++run) {
        // Runs 0 to 19 use pieces of 1 to 8 bytes, which often split entities and multi-byte
        // characters; runs 20 to 39 use up to 4096 bytes, so a piece can hold several whole items.
        const size_t largest = run < 20 ? 8 : 4096;
        std::uniform_int_distribution<size_t> length(1, largest);
        TagRecorder split;
        Parser parser(&split);
        for (size_t at = 0; at < stream.size();) {
            // The last piece is shortened to what is left, so at ends exactly on stream.size().
            const size_t n = std::min(length(random), stream.size() - at);
            ASSERT_TRUE(parser.feed(stream.data() + at, n));
            at += n;
        }
        ASSERT_EQ(joined(split.tags), expected) << "run " << run;
    }
}

TEST(Parser, StreamHeaderIsDeliveredOnItsStartTagAndTheEndDeliversNothing) {
    Keeper keeper;
    Parser parser(&keeper);
    ASSERT_TRUE(parser.feed("<stream:stream xmlns='jabber:client' version=\"1.0\""));
    // With its attributes complete but the ">" outstanding, the header is not delivered yet; more
    // attributes could still follow.
    EXPECT_TRUE(keeper.tags.empty());
    ASSERT_TRUE(parser.feed(">"));
    ASSERT_EQ(keeper.tags.size(), 1u);
    EXPECT_EQ(keeper.tags[0]->toXml(), "<stream:stream xmlns='jabber:client' version='1.0'/>");
    // The header is not kept as an open root. Later stanzas therefore arrive as elements of their
    // own rather than as its children.
    EXPECT_EQ(parser.rootTag(), nullptr);
    EXPECT_EQ(parser.state(), xmpp::StateInitial);

    ASSERT_TRUE(parser.feed("<stream:features/> \n<presence/>"));
    ASSERT_EQ(keeper.tags.size(), 3u);
    EXPECT_EQ(keeper.tags[1]->toXml(), "<stream:features/>");
    EXPECT_EQ(keeper.tags[2]->toXml(), "<presence/>");

    ASSERT_TRUE(parser.feed("</stream:stream>"));
    // The end tag matches nothing in the tree, yet it is accepted silently and the count stays at
    // three.
    EXPECT_EQ(keeper.tags.size(), 3u);
    EXPECT_EQ(parser.state(), xmpp::StateInitial);
    EXPECT_TRUE(parser.feed(""));
}

TEST(Parser, TextBetweenTopLevelElementsIsIgnored) {
    // Also after a header without attributes: the stray text must not end up
    // in the next element.
    Keeper keeper;
    Parser parser(&keeper);
    // The stray text contains "/>" on purpose: outside a tag these characters must not close
    // anything. Index 0 is the header, so the two elements are at 1 and 2.
    ASSERT_TRUE(parser.feed("<stream:stream> junk/> <a>x</a> more <b>y</b>"));
    ASSERT_EQ(keeper.tags.size(), 3u);
    EXPECT_EQ(keeper.tags[1]->text(), "x");
    EXPECT_EQ(keeper.tags[2]->text(), "y");
}

TEST(Parser, XmlDeclarationIsDroppedAndAnEmptyOneIsAnError) {
    TagRecorder recorder;
    Parser parser(&recorder);
    ASSERT_TRUE(parser.feed("<?xml version='1.0' encoding='UTF-8'?>"));
    EXPECT_TRUE(recorder.tags.empty());
    EXPECT_EQ(parser.state(), xmpp::StateInitial);
    EXPECT_EQ(parser.rootTag(), nullptr);
    ASSERT_TRUE(parser.feed("\n<a/>"));
    EXPECT_EQ(recorder.tags, std::vector<std::string>{"<a/>"});

    EXPECT_FALSE(parser.feed("<?xml?>"));
    // ErrSign is the zero-based index of the offending character: in "<?xml?>" that is the second
    // question mark, at 5. The data part repeats the failing chunk.
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"{ErrSign=5} {data}<?xml?>"});
    EXPECT_EQ(recorder.errorRoots, std::vector<std::string>{"null"});
}

TEST(Parser, ElementTextIsWhatComesBeforeTheFirstChild) {
    Keeper keeper;
    Parser parser(&keeper);
    ASSERT_TRUE(parser.feed("<a>x<b/>y</a>"));
    ASSERT_EQ(keeper.tags.size(), 1u);
    const Tag& a = *keeper.tags[0];
    // The "y" after the child is dropped, not appended to the text or stored elsewhere in the
    // checked tree.
    EXPECT_EQ(a.text(), "x");
    ASSERT_EQ(a.childList().size(), 1u);
    EXPECT_EQ(a.childList()[0]->elementName(), "b");
}

TEST(Parser, AttributesKeepQuotesOrderDuplicatesAndResolveEntities) {
    Keeper keeper;
    Parser parser(&keeper);
    // One start tag packs several rules: the other quote, ">" and "/" inside a value, spaces
    // around "=", a repeated name and an empty value. In the text, "&amp;lt;" must give "&lt;",
    // because the result of one entity is not read again as part of another.
    ASSERT_TRUE(
        parser.feed("<a x='say \"hi\" > /' y=\"it's\"  z = 'v' x='' e='&lt;&#x3C;'>"
                    "&#x3C;&amp;lt;</a>"));
    ASSERT_EQ(keeper.tags.size(), 1u);
    const Tag& a = *keeper.tags[0];
    const xmpp::AttributeList expected = {{"x", "say \"hi\" > /"}, {"y", "it's"}, {"z", "v"}, {"x", ""}, {"e", "<<"}};
    EXPECT_EQ(a.attributeList(), expected);
    EXPECT_EQ(a.text(), "<&lt;");
    // Serialising escapes both kinds of quote and ">" even where the input had them bare, so the
    // output is equivalent to the input but not identical.
    EXPECT_EQ(a.toXml(),
              "<a x='say &quot;hi&quot; &gt; /' y='it&apos;s' z='v' x='' e='&lt;&lt;'>"
              "&lt;&amp;lt;</a>");
}

TEST(Parser, ParsedTagsAreIncoming) {
    Parser parser(nullptr);
    // With a null handler the tree can be reached only through rootTag(), which needs the parser
    // to keep it after the element ends.
    parser.setDeleteAfterDelivery(false);
    ASSERT_TRUE(parser.feed("<iq type='a&amp;b'><q>x</q></iq>"));
    Tag* root = parser.rootTag();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->incoming());
    EXPECT_TRUE(root->childList()[0]->incoming());
    EXPECT_EQ(root->childList()[0]->parent(), root);
    // Incoming tags unescape the arguments of their lookups.
    EXPECT_TRUE(root->hasAttributeValue("type", "a&amp;b"));
}

struct ErrorCase {
    const char* name;
    // The earlier chunks must be accepted, which lets a case put its error into a later chunk than
    // the start of the element.
    std::vector<std::string> chunks;  // the last one fails
    std::string text;
    std::string root;
};

TEST(Parser, SyntaxErrorsReportTheChunkIndexAndPartialRoot) {
    // The "!" sits at 3 + 300 + 1 = 304, and the expected text repeats the whole chunk, which pins
    // that long data is not shortened.
    const std::string big = "<a>" + std::string(300, 'x') + "<!x/>";
    // The index counts from the start of the failing chunk, not of the stream: "<!-- c -->" in a
    // second chunk reports 1, while the same comment after "<a>" in one chunk reports 4. End tags
    // whose name does not match report index 0 and no data. An element enters the root only once
    // its start tag is complete, so errors within the first start tag report "null".
    const std::vector<ErrorCase> cases = {
        {"comment", {"<a><!-- c --></a>"}, "{ErrSign=4} {data}<a><!-- c --></a>", "<a/>"},
        {"comment in a later chunk", {"<a>", "<!-- c -->"}, "{ErrSign=1} {data}<!-- c -->", "<a/>"},
        {"mismatched end tag", {"<a></b>"}, "{ErrSign=0} {data}", "<a/>"},
        {"space in end tag", {"<a>t</a >"}, "{ErrSign=0} {data}", "<a>t</a>"},
        {"end tag with nothing open", {"</a>"}, "{ErrSign=0} {data}", "null"},
        {"doctype", {"<!DOCTYPE a>"}, "{ErrSign=1} {data}<!DOCTYPE a>", "null"},
        {"unquoted value", {"<a x=1/>"}, "{ErrSign=5} {data}<a x=1/>", "null"},
        {"attribute without value", {"<a x y='1'/>"}, "{ErrSign=5} {data}<a x y='1'/>", "null"},
        {"less-than in value", {"<a x='<'/>"}, "{ErrSign=6} {data}<a x='<'/>", "null"},
        {"double open", {"<<a/>"}, "{ErrSign=1} {data}<<a/>", "null"},
        {"slash inside end tag", {"<a></a/>"}, "{ErrSign=6} {data}<a></a/>", "<a/>"},
        {"attribute after slash", {"<a/ x='1'>"}, "{ErrSign=4} {data}<a/ x='1'>", "null"},
        {"question mark in start tag", {"<a x='1'?>"}, "{ErrSign=8} {data}<a x='1'?>", "null"},
        {"declaration without question mark",
         {"<?xml version='1.0'>"},
         "{ErrSign=19} {data}<?xml version='1.0'>",
         "null"},
        {"long chunk", {big}, "{ErrSign=304} {data}" + big, "<a>" + std::string(300, 'x') + "</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TagRecorder recorder;
        Parser parser(&recorder);
        // Writing i + 1 < size() stops before the last chunk without the unsigned wrap that size()
        // - 1 would risk on an empty list.
        for (size_t i = 0; i + 1 < c.chunks.size(); ++i) ASSERT_TRUE(parser.feed(c.chunks[i]));
        EXPECT_FALSE(parser.feed(c.chunks.back()));
        EXPECT_EQ(recorder.errors, std::vector<std::string>{c.text});
        EXPECT_EQ(recorder.errorRoots, std::vector<std::string>{c.root});
        EXPECT_TRUE(recorder.tags.empty());
        // The parser was reset and reads a new stream.
        EXPECT_EQ(parser.rootTag(), nullptr);
        EXPECT_EQ(parser.state(), xmpp::StateInitial);
        // Starting with a stream header shows that neither the open element nor the half-read
        // token of the failed input affects the next stream.
        ASSERT_TRUE(parser.feed("<stream:stream to='x'><b/>"));
        EXPECT_EQ(recorder.tags, (std::vector<std::string>{"<stream:stream to='x'/>", "<b/>"}));
    }
}

TEST(Parser, ErrorRootIsTheWholePartialTree) {
    TagRecorder recorder;
    Parser parser(&recorder);
    EXPECT_FALSE(parser.feed("<a><b x='1'>t<c/><d>u</d></b><e><f><!"));
    ASSERT_EQ(recorder.errorRoots.size(), 1u);
    // The root is the outermost element even though e and f are still open, and they appear as if
    // closed. The expected string shows the children of b but not its text "t".
    EXPECT_EQ(recorder.errorRoots[0], "<a><b x='1'><c/><d>u</d></b><e><f/></e></a>");
}

TEST(Parser, SelfClosedStreamHeaderIsDeliveredThenFailsLikeAStrayEndTag) {
    TagRecorder recorder;
    Parser parser(&recorder);
    // The header goes out on its start tag as usual; the "/" then acts as an end tag with nothing
    // open. The feed stops there, so <a/> is not delivered.
    EXPECT_FALSE(parser.feed("<stream:stream to='x'/><a/>"));
    EXPECT_EQ(recorder.tags, std::vector<std::string>{"<stream:stream to='x'/>"});
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"{ErrSign=0} {data}"});
    EXPECT_EQ(recorder.errorRoots, std::vector<std::string>{"null"});
}

TEST(Parser, CleanupDropsAPartialElement) {
    TagRecorder recorder;
    Parser parser(&recorder);
    // The input stops inside an attribute value, so cleanup() has to discard the tokenizer's state
    // as well as the tree; otherwise "<c/>" would be read as more of that value.
    ASSERT_TRUE(parser.feed("<a><b attr='va"));
    parser.cleanup();
    EXPECT_EQ(parser.rootTag(), nullptr);
    ASSERT_TRUE(parser.feed("<c/>"));
    EXPECT_EQ(recorder.tags, std::vector<std::string>{"<c/>"});
}

TEST(Parser, WithoutDeletionTheDocumentStaysInRootTag) {
    Parser parser(nullptr);
    parser.setDeleteAfterDelivery(false);
    ASSERT_TRUE(parser.feed("<?xml version='1.0'?><query ver='3'><item jid='a'/>"));
    // The first query is still open between the two feeds, so this item has to join the tree begun
    // in the earlier call.
    ASSERT_TRUE(parser.feed("<item jid='b'><group>G</group></item></query>"));
    // A second top-level element becomes a child of the first.
    ASSERT_TRUE(parser.feed("<extra/>"));
    parser.cleanup();  // does nothing while trees are kept
    Tag* root = parser.rootTag();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->toXml(),
              "<query ver='3'><item jid='a'/><item jid='b'><group>G</group></item>"
              "<extra/></query>");
    // The destructor deletes the kept tree (checked by the leak sanitizer).
}

TEST(Parser, KeptTreeIsTheOneDeliveredToTheHandler) {
    struct Pointer : xmpp::TagHandler {
        // Storing raw pointers is possible here because the tree is kept after delivery. The
        // parser still owns it, so they are valid no longer than the tree in the parser.
        std::vector<Tag*> seen;
        void handleTag(Tag* tag) override { seen.push_back(tag); }
    } handler;
    Parser parser(&handler);
    parser.setDeleteAfterDelivery(false);
    ASSERT_TRUE(parser.feed("<a><b/></a>"));
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0], parser.rootTag());
    EXPECT_EQ(parser.rootTag()->toXml(), "<a><b/></a>");
}

// Every delivery, cut delivery and error as one list, in order: "T <xml>",
// "C <bytes> <xml>" (a cut element; "uncut" when it is not marked so), "E
// {ErrSign=N} <root>".
struct CutEventRecorder : xmpp::TagHandler {
    std::vector<std::string> events;
    void handleTag(Tag* tag) override { events.push_back("T " + tag->toXml()); }
    void handleOversizedTag(Tag* tag, size_t bytes) override {
        // The marker for an element that is not flagged as cut makes the string comparison fail,
        // so isCut() is checked in every test that expects a "C" event.
        events.push_back("C " + std::to_string(bytes) + (tag->isCut() ? " " : " uncut ") + tag->toXml());
    }
    void handleTagError(Tag* tag, const std::string& text) override {
        // The chunk data is dropped to keep expectations short. Without the marker, find() gives
        // npos and substr() keeps the whole text.
        events.push_back("E " + text.substr(0, text.find(" {data}")) + " " + (tag ? tag->toXml() : "null"));
    }
};

// The resident memory of this process in MiB.
double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The first two numbers in statm are the total and the resident size, both in pages, so 2560
    // resident pages of 4096 bytes make 10 MiB. If the file cannot be read, both stay 0.
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TEST(Parser, AnElementPastTheByteBoundIsReadToItsEndCutAndWhatFollowsIsRead) {
    const size_t cap = Parser::kMaxElementBytes;
    // Exactly at the bound: "<a>" + text + "</a>" takes cap bytes, whole.
    {
        CutEventRecorder recorder;
        Parser parser(&recorder);
        ASSERT_TRUE(parser.feed("<a>"));
        // The tags take 3 + 4 = 7 bytes, which leaves cap - 7 for the text. The event is then "T "
        // plus cap bytes, since "x" needs no escaping.
        ASSERT_TRUE(parser.feed(std::string(cap - 7, 'x')));
        ASSERT_TRUE(parser.feed("</a>"));
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0].size(), 2 + cap);
    }
    // A line of 33 MiB: handed over with its attributes once it ends, and
    // the line behind it in the same chunk is read as ever.
    CutEventRecorder recorder;
    Parser parser(&recorder);
    const std::string head = "<message from='amy@d/pc' seq_id='s1'><body>";
    const std::string tail = "</body><systime>t</systime></message>";
    const std::string chunk(1 << 20, 'y');
    ASSERT_TRUE(parser.feed("<stream:stream>" + head));
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(parser.feed(chunk));
    // The bound has been passed but the element has not ended, so nothing but the header has been
    // delivered and the parser is discarding input while it looks for the end.
    EXPECT_TRUE(parser.skipping());
    ASSERT_TRUE(parser.feed(tail + "\n<message seq_id='s2'><body>next</body></message>"));
    EXPECT_FALSE(parser.skipping());
    // The byte count covers the whole message from its first "<" to its last ">", including the
    // discarded text, but not the stream header before it or the newline after it.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"T <stream:stream/>",
                                        "C " + std::to_string(head.size() + 33 * chunk.size() + tail.size()) +
                                            " <message from='amy@d/pc' seq_id='s1'/>",
                                        "T <message seq_id='s2'><body>next</body></message>"}));
}

// What a cut element keeps: its name and attributes, of its children the
// complete ones from the first while small (a discussion's id); never its
// text, an open child, or anything past the bound, also when the bound falls
// in its own start tag.
TEST(Parser, ACutElementKeepsItsNameAttributesAndFirstSmallChildren) {
    const std::string x(100, 'x');
    // The first child, with 3000 bytes of text, fits the space reserved for children and the next,
    // with 2000, no longer does. The tiny <e/> after it is dropped too: once a child is left out,
    // none that follows is kept.
    const std::string big(3000, 'b');
    const std::string more(2000, 'm');
    struct Case {
        const char* name;
        size_t bytes;
        size_t depth;
        std::string input;
        std::string expected;
    };
    // The bounds are chosen to fall at exact places. "<message " is 9 bytes, and in the attribute
    // case 38 bytes lead up to the value of fromnick, so a bound of 40 ends two characters into it
    // and that attribute is dropped with all later ones. Depth counts the top element as 1: with a
    // bound of 3, <d> inside a, b and c is one level too many.
    const std::vector<Case> cases = {
        {"the bound in the body", 64, 8,
         "<message type='discussion' seq_id='7'><guid>d1</guid><body>" + x + "</body></message>",
         "<message type='discussion' seq_id='7'><guid>d1</guid></message>"},
        {"the root's text and an open child dropped", 24, 8, "<a k='1'>text<b><c>" + x + "</c></b></a>", "<a k='1'/>"},
        {"the bound in an attribute of the start tag", 40, 8,
         "<message to='me' seq_id='9' fromnick='" + x + "' type='chat'><body>b</body></message>",
         "<message to='me' seq_id='9'/>"},
        {"the bound right after the name", 9, 8, "<message " + x + "='1'><body/></message>", "<message/>"},
        {"children past the kept bytes dropped", 8000, 8,
         "<m><c>" + big + "</c><d>" + more + "</d><e/><body>" + std::string(8000, 'z') + "</body></m>",
         "<m><c>" + big + "</c></m>"},
        {"too deep", 1 << 20, 3, "<a><k>v</k><b><c><d>deep</d></c></b></a>", "<a><k>v</k></a>"},
        {"too deep at once", 1 << 20, 1, "<a x='1'><b/></a>", "<a x='1'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutEventRecorder recorder;
        Parser parser(&recorder);
        parser.setBounds(c.bytes, c.depth);
        // <after/> shares the chunk with the cut element, so the parser must find the exact end of
        // what it skips.
        ASSERT_TRUE(parser.feed(c.input + "<after/>"));
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[0], "C " + std::to_string(c.input.size()) + " " + c.expected);
        EXPECT_EQ(recorder.events[1], "T <after/>");
    }

    // The bound in the top element's name: the name is lost, not guessed.
    struct Names : xmpp::TagHandler {
        std::vector<std::string> cut;
        void handleTag(Tag*) override {}
        void handleOversizedTag(Tag* tag, size_t) override { cut.push_back(tag->elementName()); }
    } names;
    Parser parser(&names);
    // Eight bytes cover exactly "<message", the start of a longer name. Handing over that prefix
    // would make the element look like an ordinary message, so the name is expected to be empty.
    parser.setBounds(8, 8);
    ASSERT_TRUE(parser.feed("<message" + x + " a='1'><b/></message" + x + ">"));
    EXPECT_EQ(names.cut, std::vector<std::string>{""});
}

// Past the bound the syntax is still checked: a true syntax error ends the
// feed as it does in a kept element, and the parser reads on afterwards.
TEST(Parser, ASyntaxErrorPastTheBoundStillFails) {
    const std::string x(40, 'x');
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    };
    // The indexes show that skipped bytes still count: in the comment case 6 bytes of tags and 40
    // of text put "<" at 46 and "!" at 47. The reported root keeps the top element without its
    // open child.
    const std::vector<Case> cases = {
        {"a mismatched end tag", "<a><b>" + x + "</c></b></a>", "E {ErrSign=0} <a/>"},
        {"a mismatched end tag of the top element", "<a><b>" + x + "</b></z>", "E {ErrSign=0} <a/>"},
        {"a comment", "<a><b>" + x + "<!-- c --></b></a>", "E {ErrSign=47} <a/>"},
        {"a \"<\" in a value", "<a><b v='" + x + "<'/></a>", "E {ErrSign=49} <a/>"},
        {"an end tag with nothing open", "<a v='" + x + "'/></b>", "E {ErrSign=0} null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutEventRecorder recorder;
        Parser parser(&recorder);
        parser.setBounds(16, 8);
        EXPECT_FALSE(parser.feed(c.input));
        ASSERT_FALSE(recorder.events.empty());
        // Looks at the last event because the final case first delivers its cut element, which is
        // complete, and fails only at the end tag after it.
        EXPECT_EQ(recorder.events.back(), c.error);
        EXPECT_FALSE(parser.skipping());
        recorder.events.clear();
        ASSERT_TRUE(parser.feed("<after/>"));
        EXPECT_EQ(recorder.events, std::vector<std::string>{"T <after/>"});
    }
}

TEST(Parser, AnyChunkingOfACutElementGivesTheSameDelivery) {
    // The first two inputs pass the byte bound, 30 falling inside "<guid>" and 12 inside the
    // attribute name seq_id. The third is far below its byte bound and is cut by depth, when <c>
    // opens a third level.
    const std::vector<std::pair<size_t, std::string>> inputs = {
        {30, "<message seq_id='1' to='me'><guid>g</guid><body>abcdefghij</body></message><z/>"},
        {12, "<message seq_id='1' to='me'><body/></message><z/>"},
        {1 << 20, "<a><b><c x='1'><d/></c></b><e>t</e></a><z/>"},
    };
    for (const auto& [bytes, xml] : inputs) {
        SCOPED_TRACE(xml);
        CutEventRecorder whole;
        Parser reference(&whole);
        reference.setBounds(bytes, 2);
        ASSERT_TRUE(reference.feed(xml));
        ASSERT_EQ(whole.events.size(), 2u);
        // Makes sure the reference run really cut the element; otherwise the sweep would compare
        // ordinary deliveries and prove nothing about cutting.
        ASSERT_EQ(whole.events[0].rfind("C ", 0), 0u);
        for (size_t a = 0; a <= xml.size(); ++a) {
            for (size_t b = a; b <= xml.size(); ++b) {
                CutEventRecorder split;
                Parser parser(&split);
                parser.setBounds(bytes, 2);
                ASSERT_TRUE(feedAll(parser, xml, {a, b}));
                ASSERT_EQ(split.events, whole.events) << "cuts at " << a << " and " << b;
            }
        }
    }
}

// However large or deep an element grows past the bounds, the parser holds
// no more than the bounds: 256 MiB of text and two million open levels leave
// its memory where it was.
TEST(Parser, PastTheBoundsMemoryStaysWhereItWas) {
    CutEventRecorder recorder;
    Parser parser(&recorder);
    parser.setBounds(1 << 20, Parser::kMaxDepth);
    const std::string chunk(1 << 20, 'y');
    ASSERT_TRUE(parser.feed("<message seq_id='big'><body>" + chunk));
    // Measured once the element is already past its 1 MiB bound, so the parser's retained part is
    // in the baseline. Keeping the skipped text would add about 256 MiB, far over the 32 MiB
    // allowed for noise.
    const double before = residentMiB();
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(parser.feed(chunk));
    EXPECT_LT(residentMiB() - before, 32.0) << "the skipped text was kept";
    ASSERT_TRUE(parser.feed("</body></message>"));

    std::string open, close;
    for (int i = 0; i < 1000; ++i) {
        open += "<a>";
        close += "</a>";
    }
    ASSERT_TRUE(parser.feed("<message seq_id='deep'>"));
    const double deepBefore = residentMiB();
    // 2000 chunks of 1000 start tags open two million levels within one element.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(parser.feed(open));
    EXPECT_LT(residentMiB() - deepBefore, 32.0) << "the skipped levels were kept";
    // As many end tags as were opened must follow, so that the </message> after them closes the
    // top element.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(parser.feed(close));
    ASSERT_TRUE(parser.feed("</message>"));
    ASSERT_EQ(recorder.events.size(), 2u);
    // The substring starts at the first "<" and so leaves out the "C" and the byte count.
    EXPECT_EQ(recorder.events[0].substr(recorder.events[0].find('<')), "<message seq_id='big'/>");
    EXPECT_EQ(recorder.events[1].substr(recorder.events[1].find('<')), "<message seq_id='deep'/>");
}

// A document read whole (trees kept, as the stored roster is) has no element
// to cut: a bound stays a parse error there.
TEST(Parser, WhileTreesAreKeptTheBoundsAreParseErrors) {
    // Each input breaks one bound: the first passes 24 bytes inside its attribute value, while the
    // second is only 18 bytes long but opens a third level where two are allowed.
    for (const std::string xml : {"<query><item jid='aaaaaaaaaaaaaaaaaaaaaaaaa'/></query>", "<a><b><c/></b></a>"}) {
        SCOPED_TRACE(xml);
        Parser parser(nullptr);
        parser.setDeleteAfterDelivery(false);
        parser.setBounds(24, 2);
        EXPECT_FALSE(parser.feed(xml));
    }
}

TEST(Parser, ManySmallStanzasDoNotAddUpToTheCap) {
    struct Counter : xmpp::TagHandler {
        size_t tags = 0;
        size_t errors = 0;
        void handleTag(Tag*) override { ++tags; }
        void handleTagError(Tag*, const std::string&) override { ++errors; }
    } counter;
    Parser parser(&counter);
    std::string chunk;
    // The repeated end tags and the whitespace stand outside any element; like the finished
    // stanzas, they must not add to the size of the next one.
    for (int i = 0; i < 4096; ++i) chunk += "<presence/>\n</stream:stream>  ";
    size_t total = 0;
    // The loop ends only when total exceeds the bound, so a count running across stanzas would
    // have been caught by then.
    for (; total <= Parser::kMaxElementBytes; total += chunk.size()) ASSERT_TRUE(parser.feed(chunk));
    // total is a whole multiple of the chunk size, so the division gives the exact number of
    // chunks fed, each with 4096 stanzas.
    EXPECT_EQ(counter.tags, total / chunk.size() * 4096);
    EXPECT_EQ(counter.errors, 0u);
}

// What a peer sends as text reaches the tree as well-formed UTF-8 of XML
// characters: each ill-formed sequence (its maximal subpart) and each
// forbidden character becomes one U+FFFD, in element text and attribute
// values alike, whatever the chunking; valid text stays byte for byte.
TEST(Parser, IllFormedUtf8AndForbiddenCharactersBecomeOneReplacementEach) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // The number of R in a result follows from how far a sequence was valid. E6 9C is a good start
    // that breaks off, so both bytes share one replacement; E0 80 AF fails at its second byte, so
    // each of the three bytes gets its own. U+FFFE is well-formed but forbidden, hence one for the
    // character. The NUL case passes a length because the string would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"ascii", "plain text", "plain text"},
        {"two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three-byte", "\xE6\x9C\x8D\xE5\x8A\xA1", "\xE6\x9C\x8D\xE5\x8A\xA1"},
        {"four-byte", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"U+FFFD itself", R, R},
        {"tab lf cr", "a\tb\nc", "a\tb\nc"},
        {"truncated three-byte", "x\xE6\x9Cy", "x" + R + "y"},
        {"truncated four-byte at end", "x\xF0\x9F\x98", "x" + R},
        {"lone continuation bytes", "\x80\xBF", R + R},
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 and FF", "\xF5\xFF", R + R},
        {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", R + R},
        {"NUL", std::string("a\0b", 3), "a" + R + "b"},
        {"controls", "\x01\x08\x0B\x0C\x1F", R + R + R + R + R},
        {"DEL stays", "\x7F", "\x7F"},
        {"control by reference", "a&#1;b&#x1F;c", "a" + R + "b" + R + "c"},
        {"U+FFFF by reference", "&#xFFFF;", R},
        {"NUL reference stays as written", "&#0;", "&#0;"},
        {"entities still resolve", "&lt;&#xE9;&amp;", "<\xC3\xA9&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same input goes into the value and the body, so it must contain no single quote or
        // "<". A truncated sequence at its end is followed by the closing quote or the end tag,
        // which the parser must still recognise.
        const std::string stanza = "<message to='" + c.in + "'><body>" + c.in + "</body></message>";
        // Pieces of one byte split every multi-byte sequence and reference at each position;
        // pieces of three leave some whole and cut others.
        for (size_t chunk : {stanza.size(), size_t(1), size_t(3)}) {
            Keeper keeper;
            Parser parser(&keeper);
            ASSERT_TRUE(parser.feed("<stream:stream>"));
            for (size_t at = 0; at < stanza.size(); at += chunk) ASSERT_TRUE(parser.feed(stanza.substr(at, chunk)));
            ASSERT_EQ(keeper.tags.size(), 2u);  // the header and the message
            const Tag& message = *keeper.tags[1];
            EXPECT_EQ(message.attributeValue("to"), c.out);
            ASSERT_EQ(message.childList().size(), 1u);
            EXPECT_EQ(message.childList()[0]->text(), c.out);
        }
    }
}

// A long body that needs one replacement is cleaned in linear time (a
// quadratic pass over 8 MiB would take minutes).
TEST(Parser, CleaningALongBodyIsLinear) {
    std::string body(8u << 20, 'x');
    // Starts at 0 and hits every 4096th byte, 2048 in all, so the replacements are spread over the
    // whole body.
    for (size_t i = 0; i < body.size(); i += 4096) body[i] = '\xFF';
    Keeper keeper;
    Parser parser(&keeper);
    ASSERT_TRUE(parser.feed("<stream:stream><message><body>" + body + "</body></message>"));
    ASSERT_EQ(keeper.tags.size(), 2u);
    const std::string& text = keeper.tags[1]->childList()[0]->text();
    // Each bad byte becomes the three bytes of U+FFFD, two more than before: 8388608 + 2 * 2048 =
    // 8392704.
    EXPECT_EQ(text.size(), body.size() + 2 * (body.size() / 4096));
    EXPECT_EQ(text.substr(0, 4), "\xEF\xBF\xBDx");
}

TEST(Parser, NoHandlerNeedsNoCallbacks) {
    Parser parser(nullptr);
    EXPECT_TRUE(parser.feed("<stream:stream><a/>"));
    // Without a handler the return value is the only sign of the error. The reset still happens,
    // so the next element is accepted and no root is left behind.
    EXPECT_FALSE(parser.feed("<a></b>"));
    EXPECT_TRUE(parser.feed("<c/>"));
    EXPECT_EQ(parser.rootTag(), nullptr);
}

}  // namespace
