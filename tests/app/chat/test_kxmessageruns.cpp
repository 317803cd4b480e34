// A chat-log bubble's piece as runs, without a document: text, links,
// emoticons, pictures and placeholders, the breaks that set a picture on a
// line of its own, and the bodies a hostile peer sends.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "app/chat/kxmessageruns.h"

// How a run reads in a failure.
static void PrintTo(const KXMessageRun& run, std::ostream* os) {
    // Indexed by the kind's numeric value, so the names must stand in the enum's order, and a new
    // kind needs its name here too. GoogleTest finds PrintTo through the argument's type, which is
    // why it stands outside the unnamed namespace.
    static const char* const kNames[] = {"Text", "Link", "Emoticon", "Picture", "Placeholder", "Break", "LinkHost"};
    *os << kNames[int(run.kind)];
    // Prints only the fields that matter for the kind. Two runs that differ in another field would
    // read the same in a failure.
    switch (run.kind) {
    case KXMessageRun::Kind::Text:
    case KXMessageRun::Kind::LinkHost: *os << "(\"" << run.text.toStdString() << "\")"; break;
    case KXMessageRun::Kind::Link:
        *os << "(\"" << run.text.toStdString() << "\" -> " << run.url.toStdString() << ")";
        break;
    case KXMessageRun::Kind::Emoticon:
        *os << "(" << run.code.toStdString() << " " << run.imageName.toStdString() << ")";
        break;
    case KXMessageRun::Kind::Picture:
        *os << "(" << run.pictureId.toStdString() << " " << run.path.toStdString() << ")";
        break;
    case KXMessageRun::Kind::Placeholder: *os << "(" << run.pictureId.toStdString() << ")"; break;
    case KXMessageRun::Kind::Break: break;
    }
}

namespace {

// The Unicode line separator: it starts a new line without ending the paragraph, so a bubble with
// breaks stays one paragraph.
const QChar kxRunsTestBreak(0x2028);

// Leaves the kind unset, so it relies on a new run being of kind Text.
KXMessageRun kxRunsText(const QString& text) {
    KXMessageRun run;
    run.text = text;
    return run;
}
KXMessageRun kxRunsLink(const QString& text, const QString& url) {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::Link;
    run.text = text;
    run.url = url;
    return run;
}
// The note is a run of its own, apart from the link's text, and carries the same url as the link
// it explains.
KXMessageRun kxRunsLinkHost(const QString& host, const QString& url) {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::LinkHost;
    run.text = " (opens " + host + ")";
    run.url = url;
    return run;
}
KXMessageRun kxRunsEmoticon(const QString& code, const QString& imageName) {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::Emoticon;
    run.code = code;
    run.imageName = imageName;
    return run;
}
// The path must be built just as the fixture's lookup builds it, or no picture run would compare
// equal.
KXMessageRun kxRunsPicture(const QString& id) {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::Picture;
    run.pictureId = id;
    run.path = "/account/" + id + ".png";
    return run;
}
// No path is set: the lookup found no file, and the id is what remains to name the picture.
KXMessageRun kxRunsPlaceholder(const QString& id) {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::Placeholder;
    run.pictureId = id;
    return run;
}
// A break carries its separator as text as well as its kind, so both have to be set for the
// comparison.
KXMessageRun kxRunsBreak() {
    KXMessageRun run;
    run.kind = KXMessageRun::Kind::Break;
    run.text = QString(kxRunsTestBreak);
    return run;
}

// A table in the real one's order: ":(" scans before "(H)". An empty code
// is never looked for.
const std::vector<KXMessageEmoticonCode>& kxRunsTestEmoticons() {
    // The order decides between overlapping codes. In ":(H) (H)" the code ":(" takes the first
    // bracket, so "H) " is left as text and only the second "(H)" becomes an emoticon.
    static const std::vector<KXMessageEmoticonCode> table = {
        {":)", "Mazes_Mini_002"}, {"", "Mazes_Mini_003"}, {":(", "Mazes_Mini_007"}, {"(H)", "Mazes_Mini_008"}};
    return table;
}

class MessageRunsTest : public ::testing::Test {
protected:
    // Pictures "p1" and "p2" are in the account's folder, others are not.
    std::vector<KXMessageRun> runs(const QString& piece, const QStringList& piclist = {}) {
        return kxMessageRuns(piece, piclist, kxRunsTestEmoticons(),
                             [this](const QString& id) -> std::optional<QString> {
                                 // Noted before the answer is known, so ids that turn out to be
                                 // absent are listed too.
                                 lookedUp << id;
                                 if (id == "p1" || id == "p2") return "/account/" + id + ".png";
                                 return std::nullopt;
                             });
    }
    // GoogleTest builds a new fixture for each test, so the list starts empty in each; within one
    // test it keeps growing from call to call.
    QStringList lookedUp;
};

// Each row compares the complete list of runs, so a lost space, a doubled break or a text split in
// two fails as surely as a wrong kind. Carriage return and line feed are replaced one by one:
// "a\r\nb" gets two separators, and the text keeps its length.
TEST_F(MessageRunsTest, TextLinksEmoticonsAndPicturesBecomeRunsInOrder) {
    const QChar ls = kxRunsTestBreak;
    const auto smile = kxRunsEmoticon(":)", "Mazes_Mini_002");
    const auto frown = kxRunsEmoticon(":(", "Mazes_Mini_007");
    const auto hot = kxRunsEmoticon("(H)", "Mazes_Mini_008");
    // How a picture gets its own line depends on its neighbour. In "see p1 now" each adjoining
    // space turns into the separator and no run is added; in "ap1b" there is no space to turn, so
    // Break runs go in; "p1p2" needs just one between the two. With "p1 p1" listed twice, the
    // single space serves both pictures. At either end of the piece nothing is added.
    struct Case {
        const char* name;
        QString piece;
        // The ids the message claims to contain. They may repeat, be missing from the piece or be
        // no plain file name, and the rows cover each of these.
        QStringList piclist;
        // A link's text and its url may differ. With the override character the text spells it out
        // as [U+202E] while the url keeps the character itself. The plain text after the link is
        // spelled out too, because the rule covers the whole piece; without a link the character
        // stays as it came.
        std::vector<KXMessageRun> runs;
    } cases[] = {
        {"empty", "", {"p1"}, {}},
        {"plain text", "hello there", {}, {kxRunsText("hello there")}},
        {"block breaks become line breaks in the text",
         QString("a\r\nb\nc") + QChar(0x2029) + "d" + QChar(0xFDD0) + "e" + QChar(0xFDD1),
         {},
         {kxRunsText(QString("a") + ls + ls + "b" + ls + "c" + ls + "d" + ls + "e" + ls)}},
        // Emoticons stay in their line, the spaces beside them too.
        {"emoticons in text", "hi :) there :(", {}, {kxRunsText("hi "), smile, kxRunsText(" there "), frown}},
        {"emoticons side by side", ":):(:)", {}, {smile, frown, smile}},
        {"codes in table order", ":(H) (H)", {}, {frown, kxRunsText("H) "), hot}},
        // A picture stands on a line of its own: the spaces beside it break.
        {"a picture between spaces",
         "see p1 now",
         {"p1"},
         {kxRunsText(QString("see") + ls), kxRunsPicture("p1"), kxRunsText(ls + QString("now"))}},
        {"a picture inside a word",
         "ap1b",
         {"p1"},
         {kxRunsText("a"), kxRunsBreak(), kxRunsPicture("p1"), kxRunsBreak(), kxRunsText("b")}},
        {"a picture alone", "p1", {"p1"}, {kxRunsPicture("p1")}},
        {"a picture before a line break", "p1\nx", {"p1"}, {kxRunsPicture("p1"), kxRunsText(ls + QString("x"))}},
        {"two pictures side by side", "p1p2", {"p1", "p2"}, {kxRunsPicture("p1"), kxRunsBreak(), kxRunsPicture("p2")}},
        {"an emoticon then a picture",
         ":)p1:)",
         {"p1"},
         {smile, kxRunsBreak(), kxRunsPicture("p1"), kxRunsBreak(), smile}},
        {"only the space next to the picture breaks",
         "a  p1",
         {"p1"},
         {kxRunsText(QString("a ") + ls), kxRunsPicture("p1")}},
        {"a picture not in the folder is a placeholder",
         "x q9 y",
         {"q9"},
         {kxRunsText(QString("x") + ls), kxRunsPlaceholder("q9"), kxRunsText(ls + QString("y"))}},
        // Each listed id takes its first occurrence still text.
        {"an id listed once, written twice", "p1 p1", {"p1"}, {kxRunsPicture("p1"), kxRunsText(ls + QString("p1"))}},
        {"an id listed twice",
         "p1 p1",
         {"p1", "p1"},
         {kxRunsPicture("p1"), kxRunsText(QString(ls)), kxRunsPicture("p1")}},
        {"pictures before emoticons: a code inside an id stays in it", "q:)9", {"q:)9"}, {kxRunsPlaceholder("q:)9")}},
        {"links with text around them",
         "see http://kx.test/a?b=1, then mail bob@kx.test.",
         {},
         {kxRunsText("see "), kxRunsLink("http://kx.test/a?b=1", "http://kx.test/a?b=1"), kxRunsText(", then mail "),
          kxRunsLink("bob@kx.test", "mailto:bob@kx.test"), kxRunsText(".")}},
        {"a www name opens as http", "www.kx.test", {}, {kxRunsLink("www.kx.test", "http://www.kx.test")}},
        {"two links a space apart",
         "https://a.kx.test ftp://b.kx.test/x",
         {},
         {kxRunsLink("https://a.kx.test", "https://a.kx.test"), kxRunsText(" "),
          kxRunsLink("ftp://b.kx.test/x", "ftp://b.kx.test/x")}},
        // An attachment inside a link cuts it; both halves open the link.
        {"an emoticon inside a link",
         "http://kx.test/:)x",
         {},
         {kxRunsLink("http://kx.test/", "http://kx.test/:)x"), smile, kxRunsLink("x", "http://kx.test/:)x")}},
        {"a picture at the end of a link",
         "http://kx.test/p1",
         {"p1"},
         {kxRunsLink("http://kx.test/", "http://kx.test/p1"), kxRunsBreak(), kxRunsPicture("p1")}},
        {"no other schemes",
         "javascript:alert(1) file:///etc/passwd",
         {},
         {kxRunsText("javascript:alert(1) file:///etc/passwd")}},
        // In a piece with a link, nothing reorders what a person reads.
        {"an override in a piece with a link",
         QString("get http://kx.test/") + QChar(0x202E) + "gpj.exe " + QChar(0x202E) + "now",
         {},
         {kxRunsText("get "),
          kxRunsLink("http://kx.test/[U+202E]gpj.exe", QString("http://kx.test/") + QChar(0x202E) + "gpj.exe"),
          kxRunsText(" [U+202E]now")}},
        {"an override in a piece without a link",
         QString("abc") + QChar(0x202E) + "def",
         {},
         {kxRunsText(QString("abc") + QChar(0x202E) + "def")}},
        // What a peer may send that is none of these stays text.
        {"an object character is text",
         QString("x") + QChar(0xFFFC) + "y",
         {},
         {kxRunsText(QString("x") + QChar(0xFFFC) + "y")}},
        {"control characters and a surrogate pair",
         QString("a") + QChar(1) + QChar(0x7f) + QString::fromUtf8("\xF0\x9F\x98\x80") + "b",
         {},
         {kxRunsText(QString("a") + QChar(1) + QChar(0x7f) + QString::fromUtf8("\xF0\x9F\x98\x80") + "b")}},
        {"a lone surrogate",
         QString("a") + QChar(0xD800) + ":)",
         {},
         {kxRunsText(QString("a") + QChar(0xD800)), smile}},
        {"ids that are not file names stay text",
         "../p1 .p1 a/b",
         {"../p1", ".p1", "a/b", ""},
         {kxRunsText("../p1 .p1 a/b")}},
        {"an id not in the piece", "hello", {"p1"}, {kxRunsText("hello")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Vectors compare run by run through KXMessageRun's own equality, and a mismatch is
        // printed with PrintTo above.
        EXPECT_EQ(runs(c.piece, c.piclist), c.runs);
    }
}

// What a person reads of a link is the host it opens; where the text
// reads as another, the host that opens follows it.
TEST_F(MessageRunsTest, ALinkWhoseTextReadsAsAnotherHostShowsTheHostItOpens) {
    // Capitals, a port or a missing scheme do not make the host read differently. What stands
    // before an @ is a user name, so the host is what follows it. The slash look-alikes do not end
    // the host, which therefore runs on to evil.com or x.com. 2130706433 is 127 * 16777216 + 1,
    // and in 0x7f.1 the last part fills the remaining three bytes, so both open 127.0.0.1.
    const struct {
        const char* what;
        QString text;
        QString opens;  // empty: the text reads as the host that opens
    } cases[] = {
        {"a plain page", "http://www.example.org/x", ""},
        {"a www name", "www.example.org/x", ""},
        {"a host in capitals, a port", "https://WWW.Example.org:8443/x", ""},
        {"an address", "http://127.0.0.1:8080/x", ""},
        {"an IPv6 address", "http://[::1]:8080/x", ""},
        {"an international name", QString::fromUtf8("http://例子.测试/x"), ""},
        {"a name written with ideographic full stops", QString::fromUtf8("http://www。example。org/"),
         "www.example.org"},
        {"a user before the host", "http://www.example.org@127.0.0.1/x", "127.0.0.1"},
        {"a www name with a user before the host", "www.example.org@127.0.0.1/x", "127.0.0.1"},
        {"a user and a password", "ftp://www.example.org:pw@files.example.net/", "files.example.net"},
        {"a division slash", QString::fromUtf8("http://www.example.org\u2215login.evil.com/x"),
         "www.example.xn--orglogin-0f7d.evil.com"},
        {"a fraction slash in a www name", QString::fromUtf8("www.example.org\u2044x.com"),
         "www.example.xn--orgx-2g7a.com"},
        {"an address written as a number", "http://2130706433/", "127.0.0.1"},
        {"an address in hexadecimal", "http://0x7f.1/", "127.0.0.1"},
        {"Cyrillic letters among Latin ones", QString::fromUtf8("http://www.ex\u0430mple.org/"),
         "www.xn--exmple-4nf.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The words on both sides show where the link ends: neither the space nor "now" may become
        // part of it.
        const auto links = kxMessageLinks("see " + c.text + " now");
        // Stops the test here when there is no link, since the lines below read the first element.
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].opensHost, c.opens);
        // Strict parsing does not repair a malformed address, so the url has to be well formed as
        // it was stored.
        const QUrl url(links[0].url, QUrl::StrictMode);
        if (!c.opens.isEmpty()) {
            // Accepts the host in its ASCII form, as the table writes it, or any place in the
            // printed url that contains it.
            EXPECT_TRUE(url.host(QUrl::FullyEncoded) == c.opens || QUrl(url).toString().contains(c.opens))
                << "names the host the link opens: " << url.toString().toStdString();
        }
        std::vector<KXMessageRun> expected = {kxRunsText("see "), kxRunsLink(c.text, links[0].url)};
        // The note comes directly after its link and before the following text. An empty
        // expectation means that no such run may appear at all, which the exact comparison also
        // checks.
        if (!c.opens.isEmpty()) expected.push_back(kxRunsLinkHost(c.opens, links[0].url));
        expected.push_back(kxRunsText(" now"));
        EXPECT_EQ(runs("see " + c.text + " now"), expected);
    }
    // A mailto url has no host part, so there is nothing its text could be compared with.
    EXPECT_EQ(kxMessageLinks("bob@kx.test")[0].opensHost, "") << "a mail address names no page host";
}

TEST_F(MessageRunsTest, OnlyPlainIdsFoundInThePieceAreLookedUp) {
    // An id that is not a plain file name never becomes a path, and one the
    // piece does not hold (any more) costs no look in the folder.
    const QChar ls = kxRunsTestBreak;
    // The first "p1" in the list takes the start of the piece and the second takes the one after
    // q9. The third finds none left, just like "absent". "p2" has a file but is not listed, so it
    // stays text, joined to the separator before it.
    EXPECT_EQ(
        runs("p1 q9 p1 p2", {"../p1", "p1", "", "q9", "p1", "absent", "p1"}),
        std::vector<KXMessageRun>({kxRunsPicture("p1"), kxRunsText(QString(ls)), kxRunsPlaceholder("q9"),
                                   kxRunsText(QString(ls)), kxRunsPicture("p1"), kxRunsText(ls + QString("p2"))}));
    // Seven listed ids lead to three lookups, in the order of the list. "p1" appears twice because
    // each occurrence that is replaced asks again.
    EXPECT_EQ(lookedUp, QStringList({"p1", "q9", "p1"}));
}

}  // namespace
