// The message service on a store in a temporary folder: history pages and
// their notification, paging while rows arrive, the stored-cipher content
// and what does not decipher, and what a sent, received or refused record
// leaves in history.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/storage/kxsessionstorage.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxmessagepage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/filemessageobject.h"
#include "platform/aescipher.h"
#include "platform/base64.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/services/test_kxmessageservice_support.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/temphome.h"

namespace {

using namespace msgservicetest;

// The login decides the key the history is enciphered with. The peer serves as the conversation
// key for all three kinds of chat, and the member is the sender inside groups and discussions.
constexpr const char* kLogin = "zhangsan@corp";
constexpr const char* kPeer = "lisi@corp";
constexpr const char* kMember = "wangwu@corp";

// Collects the page notices posted between its construction and its destruction, with the thread
// they arrived on, so a test can count them and compare their ids.
class PageNotes {
public:
    struct Note {
        std::string jid;
        std::vector<std::string> ids;
        bool onMainThread = false;
    };
    PageNotes() {
        m_token = platform::observe<KXHistoryPageDidLoad>(
            platform::NotificationCenter::defaultCenter(), [this](const KXHistoryPageDidLoad& notice) {
                // A notice without a page is noted as "<no page>", which keeps it apart from an
                // empty page, noted as an empty list.
                notes.push_back({notice.jid,
                                 notice.page ? idsOf(notice.page->messages()) : std::vector<std::string>{"<no page>"},
                                 platform::MainLoop::instance().isMainThread()});
            });
    }
    // The observer holds this object's address, so it must be gone before the object is.
    ~PageNotes() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    std::vector<Note> notes;

private:
    platform::NotificationCenter::ObserverToken m_token = 0;
};

// A message record as the windows and the application delegate make them.
KXMessageData record(std::uint64_t chatType, const std::string& id, const std::string& text, double date) {
    KXMessageData message;
    message.setChatType(chatType);
    message.setJid(kPeer);
    // One-to-one records carry no sender, since the conversation's JID already names the other
    // side.
    if (chatType != KXMessageData::OneToOne) message.setSenderjid(kMember);
    // An empty id leaves the message without one, which is how the tests ask for a record that has
    // no id.
    if (!id.empty()) message.setMsgID(id);
    message.setMsgContent(text);
    message.setMsgCreateTime(platform::Date{date});
    message.setFromUsrName("Li Si");
    return message;
}

class MessageServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set anew for each test, because one of them changes the login and the stored text
        // depends on it.
        KXServiceCenter::defualtCenter().setCurrentLoginUserName(kLogin);
        m_store = KXChatHistoryStorage::openInFolder(m_home.root() + "/account");
        ASSERT_NE(m_store, nullptr);
        service = std::make_unique<KXMessageService>(m_store.get());
    }
    // The service was given a bare pointer to the store, so it has to go first.
    void TearDown() override {
        service.reset();
        m_store.reset();
        // Sends left tasks in the core's lists; the next suite starts clean.
        XmppProxy::resetForTesting();
        // Runs what is still queued on the main loop, so that nothing of this test waits there
        // when the loop goes.
        m_loop.runPending();
    }

    // Asks for the next older page of the conversation through the call for its kind; group chats
    // leave the switch and take the last return. Repeated calls move the service's read position,
    // so a test that wants the newest page again resets it first.
    std::vector<KXMessageData> load(Kind kind, std::uint64_t count = 15, const std::string& jid = kPeer) {
        switch (kind) {
        case Kind::Chat: return service->loadHistoryMessageWithJid(jid, count);
        case Kind::DissGroupChat: return service->loadDissGroupHistoryMessageWithJid(jid, count);
        case Kind::GroupChat: break;
        }
        return service->loadGroupHistoryMessageWithJid(jid, count);
    }
    // Ids are "m" and the number, matching what idRange gives. The message is a named variable
    // because the service may write into it, for example the time of a record that has none.
    void receive(std::uint64_t chatType, int n, double date) {
        auto message = record(chatType, "m" + std::to_string(n), "text " + std::to_string(n), date);
        service->reviceMessage(message);
    }
    // A row as the store is given it, the content as it should be stored.
    void insertRaw(Kind kind, const std::string& id, const std::string& content, double date) {
        // Bypasses the service, so a test can store content that the service itself would not
        // write. A one-to-one row is keyed by jid, the other kinds by groupid.
        KXChatHistoryRecord row;
        row.msgid = id;
        (kind == Kind::Chat ? row.jid : row.groupid) = kPeer;
        row.date = platform::Date{date};
        row.content = content;
        insertRow(*m_store, kind, row);
    }
    std::size_t rowCount(Kind kind) { return rawRows(*m_store, kind).size(); }
    // A send shows as one more entry in the core's list. Tests compare it with a count taken just
    // before, not with an absolute number.
    std::size_t queuedSends() { return XmppProxy::instance()->taskLists().messageCount(); }

    // The order of these members matters, as they are destroyed in reverse: the scope before the
    // loop it refers to, and both before the temporary folder.
    TempHomeFolder m_home{"kx-msgservice"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    std::unique_ptr<KXChatHistoryStorage> m_store;
    std::unique_ptr<KXMessageService> service;
};

// Pages go from the newest rows back, but each page runs from old to new: of m0 to m39, fifteen at
// a time, that is m25 to m39, m10 to m24, m0 to m9 and then an empty page.
TEST_F(MessageServiceTest, FortyRowsPageFifteenFifteenTenThenNoneEachAnnouncedAndAResetStartsAgain) {
    for (const auto& chat : kChatKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        // One read position per conversation key, whatever the kind.
        service->resetMessageOffsetWithJID(kPeer);
        // A fresh recorder for each kind of chat, in place before the first load.
        PageNotes pages;
        for (int n = 0; n < 40; ++n) receive(chat.chatType, n, 1000.0 + n);
        const std::vector<std::vector<std::string>> expected = {idRange(25, 39), idRange(10, 24), idRange(0, 9), {}};
        for (const auto& ids : expected) {
            EXPECT_EQ(idsOf(load(chat.kind)), ids);
            // Announced later, on the main loop: the empty page too.
            const auto before = pages.notes.size();
            // The count is taken after the load and before the loop runs, so exactly one notice
            // has to arrive for each page.
            m_loop.runPending();
            ASSERT_EQ(pages.notes.size(), before + 1);
            EXPECT_EQ(pages.notes.back().jid, kPeer);
            EXPECT_EQ(pages.notes.back().ids, ids);
            EXPECT_TRUE(pages.notes.back().onMainThread);
        }
        service->resetMessageOffsetWithJID(kPeer);
        EXPECT_EQ(idsOf(load(chat.kind)), idRange(25, 39));
        // Delivers the notice of the last load while this round's recorder still exists; left
        // pending, it would reach the next round's recorder and upset its counts.
        m_loop.runPending();
    }
}

// The handler runs inside the load call, while the notice of the same page waits for the main
// loop. Both carry the same ids.
TEST_F(MessageServiceTest, TheHandlerGetsThePageOnTheCallersThreadBeforeTheLoadReturns) {
    for (int n = 0; n < 3; ++n) receive(KXMessageData::OneToOne, n, 1000.0 + n);
    PageNotes pages;
    std::vector<std::string> handed;
    std::thread::id handlerThread;
    service->loadHistoryMessageWithJid(kPeer, 15, [&](const std::vector<KXMessageData>& page) {
        handed = idsOf(page);
        handlerThread = std::this_thread::get_id();
    });
    EXPECT_EQ(handed, idRange(0, 2));
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(pages.notes.empty()) << "the notification follows on the main loop";
    m_loop.runPending();
    ASSERT_EQ(pages.notes.size(), 1u);
    EXPECT_EQ(pages.notes[0].ids, handed);
}

// The later load fixes its page at the time of the call but hands it over from the main loop. With
// m0 to m19 stored and fifteen asked for, it holds m5 to m19, although m20 arrives before the
// handler runs.
TEST_F(MessageServiceTest, APageReadLaterHoldsTheLinesStoredBeforeItComesOnTheMainLoopAndIsAnnouncedNowhere) {
    for (const auto& chat : kChatKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        service->resetMessageOffsetWithJID(kPeer);
        for (int n = 0; n < 20; ++n) receive(chat.chatType, n, 1000.0 + n);
        PageNotes pages;
        // An optional, because an empty page is a valid answer and has to differ from a handler
        // that has not run yet.
        std::optional<std::vector<std::string>> handed;
        std::thread::id handlerThread;
        service->loadHistoryPageLater(kPeer, chat.chatType, 15, [&](std::vector<KXMessageData> page) {
            handed = idsOf(page);
            handlerThread = std::this_thread::get_id();
        });
        // Stored after the call: not in the page, and counted as shown.
        receive(chat.chatType, 20, 1020.0);
        EXPECT_FALSE(handed) << "handed over before the main loop ran";
        // Drives the loop until the handler has run; the handler then sees this same thread, which
        // is the main one here.
        ASSERT_TRUE(m_loop.runUntil([&] { return handed.has_value(); }));
        EXPECT_EQ(*handed, idRange(5, 19));
        EXPECT_EQ(handlerThread, std::this_thread::get_id());
        EXPECT_TRUE(pages.notes.empty()) << "the page is the caller's";
        // The next older page goes on from there.
        EXPECT_EQ(idsOf(load(chat.kind)), idRange(0, 4));
        // The plain load just above does post a notice; it is delivered before this round's
        // recorder goes.
        m_loop.runPending();
    }
    // A chat type without a history: an empty page, on the main loop too.
    std::optional<std::size_t> none;
    // Type 7 belongs to none of the three histories, yet the handler is still called, so a caller
    // waiting for its page is not left waiting.
    service->loadHistoryPageLater(kPeer, 7, 15, [&](std::vector<KXMessageData> page) { none = page.size(); });
    ASSERT_TRUE(m_loop.runUntil([&] { return none.has_value(); }));
    EXPECT_EQ(*none, 0u);
}

// With one date for all forty rows, a read position made of the date alone could not tell where a
// page ended: it would either bring rows again or pass over the rest.
TEST_F(MessageServiceTest, EqualDatesNeitherRepeatNorSkip) {
    for (int n = 0; n < 40; ++n) receive(KXMessageData::Group, n, 5000.0);
    std::vector<std::string> seen;
    // Stops at the first empty page, so this also shows that the paging comes to an end.
    for (auto page = load(Kind::GroupChat); !page.empty(); page = load(Kind::GroupChat)) {
        const auto ids = idsOf(page);
        // Each page is older than the one before and so goes in front, leaving the whole list from
        // old to new. A repeated row would make it longer than forty, a skipped one shorter.
        seen.insert(seen.begin(), ids.begin(), ids.end());
    }
    EXPECT_EQ(seen, idRange(0, 39));
}

TEST_F(MessageServiceTest, RowsReceivedWhilePagingShiftNoPage) {
    for (int n = 0; n < 40; ++n) receive(KXMessageData::OneToOne, n, 1000.0 + n);
    EXPECT_EQ(idsOf(load(Kind::Chat)), idRange(25, 39));
    // One dated among the rows not yet handed out, and a new one: both are
    // taken in after every row shown, so neither comes in an older page.
    auto late = record(KXMessageData::OneToOne, "late", "late", 1005.5);
    // By date this row belongs between m5 and m6, in a page not read yet.
    service->reviceMessage(late);
    auto fresh = record(KXMessageData::OneToOne, "new", "new", 2000.0);
    // A plain offset of fifteen from the newest date would now pass over "new" and m39 to m26, and
    // bring m25 a second time. The page that follows has to start at m24 all the same.
    service->reviceMessage(fresh);
    EXPECT_EQ(idsOf(load(Kind::Chat)), idRange(10, 24));
    EXPECT_EQ(idsOf(load(Kind::Chat)), idRange(0, 9));
    EXPECT_TRUE(load(Kind::Chat).empty());
}

// Each row spoils the stored content in a different way. A row that cannot be read still yields a
// record with its id and conversation, so one bad row costs neither the page nor its neighbours.
TEST_F(MessageServiceTest, ContentThatDoesNotDecipherGivesARecordWithoutTextInAnIntactPage) {
    const std::string key = KXStoredCipher::historyKeyText(kLogin);
    // Two blocks cut to the first: its last byte, "p", is no padding.
    const std::string cut = *KXStoredCipher::decodeBase64(KXStoredCipher::encipherText("abcdefghijklmnop", key));
    const struct {
        const char* name;
        std::string stored;
        // No value means the content could not be read; an empty string means it was read and is
        // empty. The last row of the table depends on that difference.
        std::optional<std::string> text;
    } rows[] = {
        {"good", KXStoredCipher::encipherWithPrefix("hello", key), "hello"},
        {"wrong key", KXStoredCipher::encipherWithPrefix("hello", KXStoredCipher::historyKeyText("other@corp")), {}},
        {"not Base64", "v1=@@@@****", {}},
        {"a last Base64 group of one", "v1=" + KXStoredCipher::encipherText("hello", key) + "AAA", {}},
        {"not a block", "v1=" + platform::base64Encode(std::string(15, 'x')), {}},
        {"bad padding", "v1=" + platform::base64Encode(cut.substr(0, 16)), {}},
        {"not UTF-8", "v1=" + KXStoredCipher::encipherData("\xff\xfe\xfd", key), {}},
        {"the prefix alone", "v1=", {}},
        {"empty", "", {}},
        {"plain text", "hello", {}},
        {"no prefix, deciphered whole", KXStoredCipher::encipherText("old form", key), "old form"},
        {"empty text", KXStoredCipher::encipherWithPrefix("", key), ""},
    };
    // Dates rise by one with each row, so the page comes back in the table's order and the index
    // below matches both.
    int n = 0;
    for (const auto& row : rows) insertRaw(Kind::Chat, row.name, row.stored, 1000.0 + n++);
    // A count of 0 brings all twelve rows in one page.
    const auto page = load(Kind::Chat, 0);
    ASSERT_EQ(page.size(), std::size(rows));
    for (std::size_t i = 0; i < page.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(page[i].msgID(), rows[i].name);
        EXPECT_EQ(page[i].msgContent(), rows[i].text);
        EXPECT_EQ(page[i].jid(), kPeer);
    }
}

TEST_F(MessageServiceTest, AMessageReceivedTwiceLeavesOneRowAndMessagesWithoutIdAreAllKept) {
    for (const auto& chat : kChatKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        // The same id twice leaves one row, while two records without an id are two messages:
        // three rows from four calls.
        for (const char* id : {"dup", "dup", "", ""}) {
            auto message = record(chat.chatType, id, "text", 1000.0);
            service->reviceMessage(message);
        }
        const auto rows = rawRows(*m_store, chat.kind);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].msgid, "dup");
        EXPECT_EQ(rows[1].msgid, "");
        EXPECT_EQ(rows[2].msgid, "");
    }
}

// Follows a received and a sent record through the store and back for each kind of chat, and
// checks what is kept, what is filled in and what is dropped.
TEST_F(MessageServiceTest, SentAndReceivedRecordsLoadBackWithTypeSenderMemberAndPictures) {
    for (const auto& chat : kChatKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        // The read position is kept by conversation key alone, so the round before has moved it
        // for this kind too.
        service->resetMessageOffsetWithJID(kPeer);
        auto received = record(chat.chatType, "r1", "from them", 1000.0);
        received.setPiclist({"p-1", "p-2"});
        received.setPicserver("pics.corp:80");
        service->reviceMessage(received);
        auto sent = record(chat.chatType, "", "from me", 1001.0);
        // An own message names no member and is marked as sent by oneself. The name set on it
        // below is not kept: the loaded record has none.
        sent.setSenderjid(std::nullopt);
        sent.setIsSendFromSelf(true);
        sent.setFromUsrName("我");
        sent.setPiclist({"p-3"});
        service->sendMessage(sent);
        // The record was made without an id; the service writes a new one into the caller's
        // message, and the loaded row has to carry the same.
        EXPECT_TRUE(isLowerCaseUuid(sent.msgID()));

        // The own message counts as shown already: the next page is older.
        EXPECT_EQ(idsOf(load(chat.kind)), std::vector<std::string>{"r1"});
        // Without the reset the own message would stay out of the pages, as the load above has
        // just shown.
        service->resetMessageOffsetWithJID(kPeer);
        const auto page = load(chat.kind);
        ASSERT_EQ(page.size(), 2u);
        for (const auto& loaded : page) {
            EXPECT_EQ(loaded.jid(), kPeer);
            EXPECT_EQ(loaded.chatType(), chat.chatType);
        }
        // Only groups and discussions are expected to give back a member; a one-to-one record
        // comes back with no sender.
        const bool grouped = chat.chatType != KXMessageData::OneToOne;
        const auto& theirs = page[0];
        EXPECT_EQ(theirs.msgID(), "r1");
        EXPECT_EQ(theirs.msgContent(), "from them");
        EXPECT_EQ(theirs.messageType(), KXMessageData::Text);
        EXPECT_FALSE(theirs.isSendFromSelf());
        EXPECT_EQ(theirs.fromUsrName(), "Li Si");
        EXPECT_EQ(theirs.senderjid(), grouped ? std::optional<std::string>(kMember) : std::nullopt);
        EXPECT_EQ(theirs.piclist(), (std::vector<std::string>{"p-1", "p-2"}));
        EXPECT_EQ(theirs.picserver(), "pics.corp:80");
        const auto& mine = page[1];
        EXPECT_EQ(mine.msgID(), sent.msgID());
        EXPECT_EQ(mine.msgContent(), "from me");
        EXPECT_EQ(mine.messageType(), KXMessageData::SentText);
        EXPECT_TRUE(mine.isSendFromSelf());
        EXPECT_EQ(mine.fromUsrName(), std::nullopt);
        EXPECT_EQ(mine.piclist(), std::vector<std::string>{"p-3"});
        EXPECT_EQ(page[0].msgCreateTime(), platform::Date{1000.0});
        EXPECT_EQ(page[1].msgCreateTime(), platform::Date{1001.0});
    }
}

// In these kinds the row has two addresses: the conversation it is filed under and, in chatjid,
// the member who wrote the line. The second has to come back as the sender.
TEST_F(MessageServiceTest, GroupAndDiscussionRowsKeepTheMemberJid) {
    for (const auto& chat : kChatKinds) {
        if (chat.chatType == KXMessageData::OneToOne) continue;
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        service->resetMessageOffsetWithJID(kPeer);
        receive(chat.chatType, 1, 1000.0);
        const auto rows = rawRows(*m_store, chat.kind);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].chatjid, kMember);
        const auto page = load(chat.kind);
        ASSERT_EQ(page.size(), 1u);
        EXPECT_EQ(page[0].senderjid(), kMember);
    }
}

TEST_F(MessageServiceTest, ContentIsStoredAsV1AndTheCipherUnderTheLoginsHistoryKey) {
    // The table leads from the prefix of stored content to the suffix that goes into the key text.
    EXPECT_EQ(service->aesKeyDic(), (std::map<std::string, std::string>{{"v1=", KXStoredCipher::historyKeySuffix}}));
    auto received = record(KXMessageData::OneToOne, "r1", "你好, zhangsan", 1000.0);
    service->reviceMessage(received);
    auto sent = record(KXMessageData::OneToOne, "", "", 1001.0);
    sent.setMsgContent(std::nullopt);
    service->sendMessage(sent);

    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 2u);
    const std::string key = KXStoredCipher::historyKeyText("zhangsan@corp");
    // True only when the content starts with "v1=": the search is limited to position 0.
    EXPECT_EQ(rows[0].content.rfind("v1=", 0), 0u) << rows[0].content;
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[0].content, key), "你好, zhangsan");
    // Deciphering with another login's key gives no value, not some wrong text.
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[0].content, KXStoredCipher::historyKeyText("lisi@corp")),
              std::nullopt);
    // No text sends the empty one: one block, "v1=" and 24 characters.
    EXPECT_EQ(rows[1].content.size(), 3u + 24u);
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[1].content, key), "");
    // A sent text is stored as type 3; a sent file gets 4.
    EXPECT_EQ(rows[1].messageType, 3);
    EXPECT_EQ(rows[1].isSelfSender, 1);
    EXPECT_EQ(rows[1].senderName, "");
    // Picture lists are keyed archives, also an empty one.
    ASSERT_TRUE(rows[0].piclist && rows[1].piclist);
    // A binary property list starts with these eight bytes.
    EXPECT_EQ(std::string(rows[0].piclist->begin(), rows[0].piclist->begin() + 8), "bplist00");
    EXPECT_EQ(*rows[0].piclist, KXMessageService::archivedPiclist({}));
    EXPECT_TRUE(KXMessageService::unarchivedPiclist(*rows[1].piclist).empty());

    // The key text is built for each call: another login's rows stay unread.
    KXServiceCenter::defualtCenter().setCurrentLoginUserName("lisi@corp");
    // The same service goes on under the new login. If it had kept the key text from its first
    // use, this row would be enciphered for zhangsan.
    auto other = record(KXMessageData::OneToOne, "r2", "for lisi", 1002.0);
    service->reviceMessage(other);
    service->resetMessageOffsetWithJID(kPeer);
    const auto page = load(Kind::Chat);
    ASSERT_EQ(page.size(), 3u);
    // The first row, written under zhangsan, now loads without text, while the row written for
    // lisi reads back in the same page.
    EXPECT_EQ(page[0].msgContent(), std::nullopt);
    EXPECT_EQ(page[2].msgContent(), "for lisi");
}

TEST_F(MessageServiceTest, PictureListsRoundTripAndForeignBytesLoadAsNoPictures) {
    // The empty and the non-ASCII name have to survive as well, each at its own place in the list.
    const std::vector<std::string> pictures = {"0f8fad5b-d9cb-469f-a165-70867728950e", "", "ü"};
    EXPECT_EQ(KXMessageService::unarchivedPiclist(KXMessageService::archivedPiclist(pictures)), pictures);
    // Starts like a binary property list but breaks off after one more byte, so a check of the
    // first bytes alone would let it through. It loads as an empty list, as do no bytes at all.
    const storage::Blob garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff};
    EXPECT_TRUE(KXMessageService::unarchivedPiclist(garbage).empty());
    EXPECT_TRUE(KXMessageService::unarchivedPiclist({}).empty());
}

TEST_F(MessageServiceTest, OtherChatTypesAndFileRecordsWithoutAFileAreNeitherSentNorStored) {
    auto file = FileMessageObject::init();
    file->setAddress("127.0.0.3:9000");
    // Makes a record that already has the id "old", so that a new id shows even where the send is
    // refused.
    auto withFile = [&](std::uint64_t chatType, std::optional<std::string> className, platform::ObjectRef object) {
        auto message = record(chatType, "old", "a file", 1000.0);
        message.setAttClassName(std::move(className));
        message.setAttObject(std::move(object));
        return message;
    };
    const auto sendsBefore = queuedSends();
    auto text = record(7, "old", "hello", 1000.0);
    service->sendMessage(text);
    // The id is replaced although nothing is sent or stored, so an id on the message does not tell
    // that it went out.
    EXPECT_TRUE(isLowerCaseUuid(text.msgID()));
    // Each row breaks one condition for a file send and leaves the others met: the class name, the
    // attachment, its real type or the chat type.
    const struct {
        const char* name;
        KXMessageData message;
    } files[] = {
        {"no class name", withFile(0, std::nullopt, file)},
        {"another class", withFile(0, "KXFileTransfer", file)},
        {"no attachment", withFile(0, "FileMessageObject", nullptr)},
        {"not a file object",
         withFile(0, "FileMessageObject", std::make_shared<KXMessagePage>(std::vector<KXMessageData>{}))},
        {"chat type 3", withFile(3, "FileMessageObject", file)},
    };
    // Taken by value, because the table is constant and the send writes the new id into the
    // message.
    for (auto row : files) {
        SCOPED_TRACE(row.name);
        service->sendFileMessage(row.message);
        EXPECT_TRUE(isLowerCaseUuid(row.message.msgID()));
    }
    auto received = record(3, "r", "hello", 1000.0);
    service->reviceMessage(received);
    // Checked once for all the calls above, sent and received: the core's list has not grown and
    // the three tables are empty.
    EXPECT_EQ(queuedSends(), sendsBefore);
    for (const auto& chat : kChatKinds) EXPECT_EQ(rowCount(chat.kind), 0u);
}

TEST_F(MessageServiceTest, ASentFileIsStoredAsTypeFourWithoutPicturesServerOrSender) {
    auto file = FileMessageObject::init();
    file->setAddress("127.0.0.3:9000");
    auto message = record(KXMessageData::OneToOne, "", "report.pdf (1 MB)", 1000.0);
    message.setAttClassName("FileMessageObject");
    message.setAttObject(file);
    // Given on purpose, so that the empty picture list and server in the row show that a file send
    // leaves them out.
    message.setPiclist({"p-1"});
    message.setPicserver("pics.corp:80");
    const auto sendsBefore = queuedSends();
    service->sendFileMessage(message);
    EXPECT_TRUE(isLowerCaseUuid(message.msgID()));
    EXPECT_EQ(queuedSends(), sendsBefore + 1);
    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgid, message.msgID());
    EXPECT_EQ(rows[0].messageType, 4);
    EXPECT_EQ(rows[0].isSelfSender, 1);
    // An empty blob, unlike a sent text, whose empty picture list is stored as a keyed archive.
    // Both load as no pictures.
    EXPECT_EQ(rows[0].piclist, storage::Blob{});
    EXPECT_EQ(rows[0].picserver, "");
    EXPECT_EQ(rows[0].senderName, "");
    // The sent file counts as shown already, so without the reset the page would not bring it.
    service->resetMessageOffsetWithJID(kPeer);
    const auto page = load(Kind::Chat);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].msgContent(), "report.pdf (1 MB)");
    EXPECT_TRUE(page[0].piclist().empty());
}

TEST_F(MessageServiceTest, AReceivedRecordWithoutTimeIsStoredWithTheCurrentTimeAndKeepsIt) {
    auto message = record(KXMessageData::OneToOne, "r1", "hi", 0);
    message.setMsgCreateTime(std::nullopt);
    // Taken before the call, as the lower bound for the time the service fills in.
    const double before = KXSessionStorage::currentDate().secondsSinceReference;
    service->reviceMessage(message);
    ASSERT_TRUE(message.msgCreateTime());
    EXPECT_GE(message.msgCreateTime()->secondsSinceReference, before);
    const auto page = load(Kind::Chat);
    ASSERT_EQ(page.size(), 1u);
    // The time written into the caller's message and the one in the row are the same value, so the
    // line keeps its place when the history is loaded again.
    EXPECT_EQ(page[0].msgCreateTime(), message.msgCreateTime());
}

TEST_F(MessageServiceTest, SendingHandsTheMessageToTheCoreWithoutWaitingForTheStore) {
    proxytest::Gate gate;
    // Holds the store's queue for as long as the gate is shut, so a send that waited for its row
    // would not return and the test would hang here.
    m_store->scheduleBlock([&](storage::Database&) { gate.wait(); });
    // Only once the block is running is the store surely busy; without this wait the send could
    // get in before it.
    gate.waitEntered();
    const auto sendsBefore = queuedSends();
    auto message = record(KXMessageData::OneToOne, "", "quick", 1000.0);
    service->sendMessage(message);
    EXPECT_EQ(queuedSends(), sendsBefore + 1);
    // Opened before the rows are counted, since that needs the store. The row is there then: the
    // send had queued it, not dropped it.
    gate.open();
    EXPECT_EQ(rowCount(Kind::Chat), 1u);
}

// A held line that comes after live lines of its own stream is told the first of them, so it can
// be placed above it. Without such a line, or in another conversation, it is told nothing and goes
// by its time.
TEST_F(MessageServiceTest, AHeldLineIsToldTheFirstLineItsStreamBroughtLiveIntoItsConversation) {
    // A line an earlier process stored, which the service sends again.
    insertRaw(Kind::Chat, "e1", "v1=", 900);
    // Receives one line and gives back the id the service wrote into it as heldBefore, or "-" for
    // none. All lines have the same time, so what sets them apart is their stream, their kind and
    // the order of the calls.
    const auto take = [&](const std::string& id, const std::string& jid, std::uint64_t stream, bool held) {
        KXMessageData message = record(KXMessageData::OneToOne, id, "text " + id, 1000);
        message.setJid(jid);
        message.setStream(stream);
        message.setIsOffline(held);
        service->reviceMessage(message);
        return message.heldBefore().value_or("-");
    };
    // This line is stored already, so it is not taken as new and does not become the first live
    // line of stream 1; h0 below still finds none.
    EXPECT_EQ(take("e1", kPeer, 1, false), "-");
    EXPECT_EQ(take("h0", kPeer, 1, true), "-") << "no line of its stream came first";
    EXPECT_EQ(take("a1", kPeer, 1, false), "-");
    EXPECT_EQ(take("a2", kPeer, 1, false), "-");
    // Told a1 and not a2: it is the stream's first live line that counts, not its latest.
    EXPECT_EQ(take("h1", kPeer, 1, true), "a1");
    EXPECT_EQ(take("h2", "wangwu@corp", 1, true), "-") << "another conversation";
    // A new stream: its held lines go by their time until its own first
    // line came, and a late one of the stream before by its time alone.
    EXPECT_EQ(take("h3", kPeer, 2, true), "-");
    EXPECT_EQ(take("b1", kPeer, 2, false), "-");
    EXPECT_EQ(take("h4", kPeer, 2, true), "b1");
    // Stream 1 had a1 as its first line, but stream 2 has taken over the conversation since, so
    // this late line is told nothing and ends up last.
    EXPECT_EQ(take("h5", kPeer, 1, true), "-");
    // The other conversation had only a held line, which does not enter it here.
    EXPECT_EQ(service->streamConversations(), std::vector<std::string>{kPeer});
    // Each went into the history above its stream's first line, the
    // others by their time (all of one second here).
    EXPECT_EQ(idsOf(service->loadHistoryMessageWithJid(kPeer, 0)),
              (std::vector<std::string>{"e1", "h0", "h1", "a1", "a2", "h3", "h4", "b1", "h5"}));
}

// Both calls have to give the same object: the read positions and stream state live in the
// service, and a second one would not share them.
TEST_F(MessageServiceTest, TheCentreHandsOutOneServiceWithItsKeyTable) {
    auto* first = KXServiceCenter::defualtCenter().getService<KXMessageService>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KXServiceCenter::defualtCenter().getService<KXMessageService>(), first);
    EXPECT_EQ(first->aesKeyDic().at("v1="), KXStoredCipher::historyKeySuffix);
}

// The order lines left unconfirmed go again in at the start: each
// conversation's history lines by their place (whatever their dates say),
// its lines only the journal held in the journal's order and among the
// history's by the time they were handed over (the history's first on a
// tie), the conversations interleaved by that time.
TEST(MessageServiceOrderTest, LinesLeftGoInTheOrderTyped) {
    // id, conversation ('b' a chat with bob, 'g' a group), time, the
    // history's place (0: only the journal holds it).
    struct Line {
        const char* id;
        char conversation;
        double at;
        // The place rules over the time within a conversation's history lines: h1 at 200 with
        // place 1 goes before h2 at 100 with place 2.
        std::int64_t seq;
    };
    const struct {
        const char* name;
        std::vector<Line> lines;  // the history's, then the journal's in its order
        std::vector<std::string> expected;
    } rows[] = {
        {"the history's by place, its clock set back between them",
         {{"h1", 'b', 200, 1}, {"h2", 'b', 100, 2}},
         {"h1", "h2"}},
        {"the journal's in its order", {{"j1", 'b', 5, 0}, {"j2", 'b', 3, 0}}, {"j1", "j2"}},
        {"the journal's among the history's by time",
         {{"h0", 'b', 0, 1}, {"h2", 'b', 2, 2}, {"h4", 'b', 4, 3}, {"j1", 'b', 1, 0}, {"j3", 'b', 3, 0}},
         {"h0", "j1", "h2", "j3", "h4"}},
        {"a tie goes to the history", {{"h", 'b', 1, 1}, {"j", 'b', 1, 0}}, {"h", "j"}},
        {"conversations interleaved by time",
         {{"b0", 'b', 0, 1}, {"b2", 'b', 2, 2}, {"g1", 'g', 1, 0}, {"g3", 'g', 3, 0}},
         {"b0", "g1", "b2", "g3"}},
        {"a conversation keeps its order when its clock was set back",
         {{"b-late", 'b', 10, 1}, {"b-early", 'b', 1, 2}, {"g5", 'g', 5, 0}},
         {"g5", "b-late", "b-early"}},
    };
    // In the last row g5 (time 5) is compared with b-late (time 10), the first line its
    // conversation still has to send, and goes first. b-early has time 1 but waits behind b-late,
    // so sorting all lines by time alone would be wrong.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<KXMessageService::LineToSendAgain> lines;
        for (const Line& line : row.lines) {
            KXMessageService::LineToSendAgain again;
            again.line.kind = line.conversation == 'g' ? SentLine::Kind::GroupText : SentLine::Kind::Chat;
            again.line.message.id = line.id;
            // The target tells the conversations apart, so lines of one letter have to share it.
            again.line.message.target = line.conversation == 'g' ? "10001" : kPeer;
            again.line.handedOverAt = line.at;
            // Left unset for 0, which marks a line that only the journal holds; a place of 0 would
            // pass for one from the history.
            if (line.seq) again.seq = line.seq;
            lines.push_back(std::move(again));
        }
        std::vector<std::string> ids;
        for (const auto& line : KXMessageService::inTypedOrder(std::move(lines))) ids.push_back(line.line.seqId());
        EXPECT_EQ(ids, row.expected);
    }
}

}  // namespace
