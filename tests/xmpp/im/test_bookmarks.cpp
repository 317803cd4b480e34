/*
 * Checks how bookmarks and roster notes are turned into private-storage XML, read back, and
 * carried over a stream. The plain tests call the build and read functions directly. The fixture
 * tests drive a manager on the test client, take the element out of the store request it sent, and
 * feed that same element back as the answer to the next fetch, so writer and reader are tested
 * against each other. Taking the sent stanzas also empties the record, so each request has to be
 * checked before the next one is made.
 */
#include "tests/xmpp/rostertestutil.h"

#include "xmpp/im/annotations.h"
#include "xmpp/im/bookmarkstorage.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Keeps only the latest lists; the call count is what tells a delivery of empty lists from no
// delivery at all.
class RecordingBookmarks : public BookmarkHandler {
public:
    void onBookmarks(const BookmarkList& b, const ConferenceList& c) override {
        ++calls;
        bookmarks = b;
        conferences = c;
    }
    int calls = 0;
    BookmarkList bookmarks;
    ConferenceList conferences;
};

class RecordingAnnotations : public AnnotationsHandler {
public:
    void onAnnotations(const AnnotationList& a) override {
        ++calls;
        annotations = a;
    }
    int calls = 0;
    AnnotationList annotations;
};

// Takes ownership of the tag: the build functions return a heap element, and the unique_ptr frees
// it once the text has been made.
std::string toXml(Tag* tag) {
    std::unique_ptr<Tag> owned(tag);
    return owned->toXml();
}

TEST(Bookmarks, StorageElementListsUrlsThenRooms) {
    // A room's nick and password children are written even when empty, autojoin is spelled out as
    // true or false, and the ampersand in the URL is escaped.
    EXPECT_EQ(toXml(BookmarkStorage::buildStorage(
                  {{"News", "http://news.example/?a=1&b=2"}},
                  {{"Team", "team@conf.example", "al", "", false}, {"Lobby", "lobby@conf.example", "", "pw", true}})),
              "<storage xmlns='storage:bookmarks'>"
              "<url name='News' url='http://news.example/?a=1&amp;b=2'/>"
              "<conference name='Team' jid='team@conf.example' autojoin='false'>"
              "<nick>al</nick><password/></conference>"
              "<conference name='Lobby' jid='lobby@conf.example' autojoin='true'>"
              "<nick/><password>pw</password></conference></storage>");
    EXPECT_EQ(toXml(BookmarkStorage::buildStorage({}, {})), "<storage xmlns='storage:bookmarks'/>");
}

TEST(Bookmarks, ReadingKeepsOnlyUsableEntries) {
    // A link needs both name and url, a room both name and jid; entries lacking one are dropped.
    // For autojoin, 1 and true are accepted, while yes and TRUE read as false, so the match is
    // exact and minds case. A missing nick or password reads as an empty string.
    TagParse parsed(
        "<storage xmlns='storage:bookmarks'>"
        "<url name='A' url='http://a'/><url url='http://noname'/><url name='nourl'/>"
        "<conference name='R1' jid='r1@c' autojoin='1'><nick>n</nick></conference>"
        "<conference name='R2' jid='r2@c' autojoin='true'><password>p</password></conference>"
        "<conference name='R3' jid='r3@c' autojoin='yes'/>"
        "<conference name='R4' jid='r4@c' autojoin='TRUE'/>"
        "<conference jid='nameless@c'/><conference name='nojid'/>"
        "<other name='x' url='y'/></storage>");
    BookmarkList bookmarks;
    ConferenceList conferences;
    BookmarkStorage::readStorage(parsed.tag(), bookmarks, conferences);
    EXPECT_EQ(bookmarks, (BookmarkList{{"A", "http://a"}}));
    EXPECT_EQ(conferences, (ConferenceList{{"R1", "r1@c", "n", "", true},
                                           {"R2", "r2@c", "", "p", true},
                                           {"R3", "r3@c", "", "", false},
                                           {"R4", "r4@c", "", "", false}}));
    // A null element adds nothing and clears nothing: the bookmark from the first read is still
    // the only one.
    BookmarkStorage::readStorage(nullptr, bookmarks, conferences);
    EXPECT_EQ(bookmarks.size(), 1u);
}

TEST(Annotations, StorageElementAndReading) {
    // Covers both extremes: text that needs escaping, which reading must undo, and empty dates,
    // which are left out as attributes and come back as empty strings.
    const AnnotationList notes{{"bob@x", "2020-01-01", "2021-02-02", "likes <tea> & cake"}, {"carol@x", "", "", "n"}};
    const std::string xml = toXml(Annotations::buildStorage(notes));
    EXPECT_EQ(xml,
              "<storage xmlns='storage:rosternotes'>"
              "<note jid='bob@x' cdate='2020-01-01' mdate='2021-02-02'>"
              "likes &lt;tea&gt; &amp; cake</note><note jid='carol@x'>n</note></storage>");
    TagParse parsed(xml);
    EXPECT_EQ(Annotations::readStorage(parsed.tag()), notes);

    // Each of the three children fails for its own reason: a note without text, a note without a
    // jid, and a complete element of the wrong name.
    TagParse skipped(
        "<storage xmlns='storage:rosternotes'><note jid='a@x'/>"
        "<note>orphan</note><memo jid='b@x'>m</memo></storage>");
    EXPECT_TRUE(Annotations::readStorage(skipped.tag()).empty());
}

class BookmarkStorageTest : public ManagerStreamTest {
protected:
    // The stored element of the one store request sent since the last call.
    std::string storedElement() {
        const std::vector<std::string> sent = takeSent();
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT_EQ only records the failure, so this return keeps sent[0] from being read out of
        // range. An ASSERT would not compile here, as it returns no value from a function that
        // returns a string.
        if (sent.size() != 1) return std::string();
        TagParse request(sent[0]);
        const Tag* query = request.tag() ? request.tag()->childNamed("query") : nullptr;
        EXPECT_NE(query, nullptr);
        EXPECT_EQ(request.tag()->attributeValue("type"), "set");
        return query && !query->childList().empty() ? query->childList().front()->toXml() : std::string();
    }

    // Answers the one fetch sent since the last call with the element.
    void answerFetch(const std::string& expectedRequest, const std::string& element) {
        const std::vector<std::string> sent = takeSent();
        // On failure this leaves only the helper; the calling test goes on with its next line.
        ASSERT_EQ(sent.size(), 1u);
        TagParse request(sent[0]);
        // The id is chosen on the sending side, so it is read from the request and used twice: in
        // the expected text, and in the answer so that it is matched to this fetch.
        const std::string id = request.tag()->attributeValue("id");
        EXPECT_EQ(sent[0], "<iq id='" + id + "' type='get'><query xmlns='jabber:iq:private'>" + expectedRequest +
                               "</query></iq>");
        receive("<iq type='result' id='" + id + "'><query xmlns='jabber:iq:private'>" + element + "</query></iq>");
    }
};

TEST_F(BookmarkStorageTest, BookmarksRoundTripThroughPrivateStorage) {
    BookmarkStorage storage(&client);
    RecordingBookmarks handler;
    storage.setBookmarkHandler(&handler);

    const BookmarkList bookmarks{{"Home", "http://home.example/"}};
    const ConferenceList rooms{{"Team", "team@conf.example", "al", "", false},
                               {"Lobby", "lobby@conf.example", "", "s3cret", true}};
    storage.storeBookmarks(bookmarks, rooms);
    const std::string stored = storedElement();

    storage.requestBookmarks();
    answerFetch("<storage xmlns='storage:bookmarks'/>", stored);
    // The store was never answered, so the single call comes from the fetch.
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.bookmarks, bookmarks);
    EXPECT_EQ(handler.conferences, rooms);

    // Nothing usable still reaches the handler, with empty lists.
    storage.requestBookmarks();
    // The link has no name and is dropped by the reader; the resulting empty lists replace those
    // the recorder kept from the first fetch.
    answerFetch("<storage xmlns='storage:bookmarks'/>", "<storage xmlns='storage:bookmarks'><url url='x'/></storage>");
    EXPECT_EQ(handler.calls, 2);
    EXPECT_TRUE(handler.bookmarks.empty());
    EXPECT_TRUE(handler.conferences.empty());

    // Without a handler the answer is read and dropped.
    storage.removeBookmarkHandler();
    storage.requestBookmarks();
    answerFetch("<storage xmlns='storage:bookmarks'/>", stored);
    EXPECT_EQ(handler.calls, 2);
}

TEST_F(BookmarkStorageTest, AnnotationsRoundTripThroughPrivateStorage) {
    Annotations storage(&client);
    RecordingAnnotations handler;
    storage.setAnnotationsHandler(&handler);

    // The values c and m stand where dates would be and come back unchanged, so dates are carried
    // as plain text.
    const AnnotationList notes{{"bob@x", "c", "m", "met at the fair"}};
    storage.storeAnnotations(notes);
    const std::string stored = storedElement();
    // A failed store is not reported to the notes' handler.
    receive("<iq type='error' id='whatever'/>");

    storage.requestAnnotations();
    answerFetch("<storage xmlns='storage:rosternotes'/>", stored);
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.annotations, notes);
}

}  // namespace
