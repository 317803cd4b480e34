// The message service through the core logged in to the fake service: the
// chat and the offline-file message as the service receives them, the
// received-file notice, and a group text sent while the stream is down; what
// each leaves in history, when a line leaves the core's journal, and what
// goes again at the start of what earlier runs left unconfirmed (the
// history's word, the order typed, a journal that cannot be written).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "app/storage/kxstoredcipher.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/handlers/linejournal.h"
#include "core/model/filemessageobject.h"
#include "tests/app/services/test_kxmessageservice_support.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/support/temphome.h"
#include "tests/support/unwritablefile.h"

namespace {

using namespace msgservicetest;

class MessageServiceThroughCore : public msgtest::MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        if (HasFatalFailure()) return;
        KXServiceCenter::defualtCenter().setCurrentLoginUserName("alice");
        m_store = KXChatHistoryStorage::openInFolder(m_account.root() + "/alice");
        ASSERT_NE(m_store, nullptr);
        service = std::make_unique<KXMessageService>(m_store.get());
        loginAlice();
    }
    void TearDown() override {
        if (m_asKx) {
            proxy->setSentLineArrivals(nullptr);
            core->setUserName(m_savedUser);
        }
        service.reset();
        m_store.reset();
        MessageFixture::TearDown();
    }
    // As kx runs the core (sign in again after it): the account's journal
    // in alice's folder, a line leaves it once the history holds it, the
    // history hears of the lines that arrived, and the service confirms.
    void runAsKx() {
        if (!m_asKx) m_savedUser = core->userName();
        m_asKx = true;
        core->setUserName("alice");
        proxy->setSentLinesAwaitStorage(true);
        service->setSentLineStorage(proxy.get());
        proxy->setSentLineArrivals(service.get());
        control(R"({"cmd": "routing", "confirm": true})");
    }
    // The user's own line "typed <id>" in the history, as kx stores it;
    // `date` in seconds since 2001.
    void storeOwn(Kind kind, const std::string& id, const std::string& conversation, bool unconfirmed, double date) {
        KXChatHistoryRecord record;
        record.msgid = id;
        record.jid = conversation;
        record.groupid = conversation;
        record.content = KXStoredCipher::versionPrefix +
                         KXStoredCipher::encipherText("typed " + id, KXStoredCipher::historyKeyText("alice"));
        record.isSelfSender = true;
        record.messageType = KXMessageData::SentText;
        record.date = platform::Date{date};
        record.unconfirmed = unconfirmed;
        insertRow(*m_store, kind, record);
        m_store->flush();
    }
    // The line "typed <id>" as an earlier run handed it over, `date` in
    // seconds since 2001 as the history counts.
    static SentLine leftLine(SentLine::Kind kind, const std::string& id, const std::string& target, double date) {
        SentLine line;
        line.kind = kind;
        line.account = msgtest::kAlice;
        line.message.id = id;
        line.message.target = target;
        line.message.body = "typed " + id;
        line.handedOverAt = date + KXMessageService::kUnixTimeOfReferenceDate;
        return line;
    }
    std::string journalPath() const { return LineJournal::pathForAccount(std::string("alice")).value_or(""); }
    // Lines an earlier run left in alice's journal.
    void leaveInJournal(const std::vector<SentLine>& lines) {
        auto journal = LineJournal::open(journalPath(), "alice", msgtest::kAlice);
        ASSERT_TRUE(journal);
        for (const auto& line : lines) journal->write(line);
        journal->flush();
    }
    std::vector<std::string> inJournal() {
        proxy->flushLines();
        std::vector<std::string> ids;
        for (const auto& line : LineJournal::readLines(journalPath(), "alice", msgtest::kAlice))
            ids.push_back(line.seqId());
        return ids;
    }
    // The seq_ids of alice's lines to `target`, in the order the service
    // read them.
    std::vector<std::string> linesAtService(const std::string& target) {
        std::vector<std::string> ids;
        for (const auto& tag : sentByCore("<body"))
            if (tag->attributeValue("to").rfind(target, 0) == 0) ids.push_back(tag->attributeValue("seq_id"));
        return ids;
    }
    // The ids the history holds as the user's own lines not yet confirmed.
    std::vector<std::string> unconfirmedInHistory() {
        auto got = std::make_shared<std::promise<KXChatHistoryStorage::OwnLines>>();
        auto lines = got->get_future();
        m_store->loadUnconfirmedOwnLines([got](KXChatHistoryStorage::OwnLines found) { got->set_value(found); });
        std::vector<std::string> ids;
        for (const auto& [kind, record] : lines.get()) ids.push_back(record.msgid);
        return ids;
    }
    // The stanza the service logged from alice with this seq_id, or null.
    std::shared_ptr<xmpp::Tag> loggedWithSeqId(const std::string& id, bool wait = true) {
        const std::string text = "seq_id='" + id + "'";
        if (wait) until([&] { return !sentByCore(text).empty(); });
        const auto got = sentByCore(text);
        return got.empty() ? nullptr : got.back();
    }

    TempHomeFolder m_account{"kx-msgservice-core"};
    std::unique_ptr<KXChatHistoryStorage> m_store;
    std::unique_ptr<KXMessageService> service;
    bool m_asKx = false;
    std::optional<std::string> m_savedUser;
};

TEST_F(MessageServiceThroughCore, ASentTextGoesOutWithItsNewIdAsSeqIdAndIsStoredEnciphered) {
    KXMessageData message;
    message.setJid(msgtest::kBob);
    message.setMsgContent("hello bob");
    message.setIsSendFromSelf(true);
    service->sendMessage(message);
    ASSERT_TRUE(isLowerCaseUuid(message.msgID()));
    const auto chat = loggedWithSeqId(*message.msgID());
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->attributeValue("type"), "chat");
    EXPECT_EQ(chat->attributeValue("to"), msgtest::kBob);
    ASSERT_NE(chat->childNamed("body"), nullptr);
    EXPECT_EQ(chat->childNamed("body")->text(), "hello bob");

    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgid, *message.msgID());
    EXPECT_EQ(rows[0].content.rfind("v1=", 0), 0u);
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[0].content, KXStoredCipher::historyKeyText("alice")),
              "hello bob");
    EXPECT_EQ(rows[0].messageType, 3);
    EXPECT_EQ(rows[0].isSelfSender, 1);
}

TEST_F(MessageServiceThroughCore, AFileMessageReachesTheServiceWithItsTwelveStringsAndIsStoredAsTypeFour) {
    const struct {
        const char* address;
        const char* offlinefile;
    } rows[] = {
        {"127.0.0.3:9000",
         "<offlinefile object='obj-1' filetype='0' filename='dir\\report.pdf' filesize='1048576' datalen='65536' "
         "address='127.0.0.3:9000' filedomain='127.0.0.3' fileport='9000' fileversion='2'>keepdata</offlinefile>"},
        // No ":": all host, no port (an empty attribute is left out).
        {"files.corp",
         "<offlinefile object='obj-1' filetype='0' filename='dir\\report.pdf' filesize='1048576' datalen='65536' "
         "address='files.corp' filedomain='files.corp' fileversion='2'>keepdata</offlinefile>"},
    };
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        auto file = FileMessageObject::init();
        file->setFileid("obj-1");
        file->setFilename("dir\\report.pdf");
        file->setFileSize("1048576");
        file->setFilePacksize("65536");
        file->setAddress(row.address);
        file->setFileVer("2");
        file->setType("0");
        KXMessageData message;
        message.setJid(msgtest::kBob);
        message.setMsgContent("a file for you");
        message.setAttClassName("FileMessageObject");
        message.setAttObject(file);
        service->sendFileMessage(message);
        ASSERT_TRUE(isLowerCaseUuid(message.msgID()));
        ids.push_back(*message.msgID());
        const auto sent = loggedWithSeqId(*message.msgID());
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->attributeValue("to"), msgtest::kBob);
        ASSERT_NE(sent->childNamed("body"), nullptr);
        EXPECT_EQ(sent->childNamed("body")->text(), "a file for you");
        ASSERT_NE(sent->childNamed("offlinefile"), nullptr);
        EXPECT_EQ(sent->childNamed("offlinefile")->toXml(), row.offlinefile);
    }
    const auto stored = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(stored.size(), 2u);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].msgid, ids[i]);
        EXPECT_EQ(stored[i].messageType, 4);
        EXPECT_EQ(KXStoredCipher::decipherWithPrefix(stored[i].content, KXStoredCipher::historyKeyText("alice")),
                  "a file for you");
    }
}

TEST_F(MessageServiceThroughCore, TheReceivedFileNoticeReachesThePeerAndIsNotStored) {
    service->sendReceiveFinishedMessage(msgtest::kBob, "report.pdf");
    ASSERT_TRUE(until([&] { return !sentByCore("VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER").empty(); }));
    const auto notice = sentByCore("VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER").back();
    EXPECT_TRUE(isLowerCaseUuid(notice->attributeValue("seq_id")));
    ASSERT_NE(notice->childNamed("body"), nullptr);
    EXPECT_EQ(notice->childNamed("body")->text(), "report.pdf");
    for (const auto& chat : kChatKinds) EXPECT_TRUE(rawRows(*m_store, chat.kind).empty());
}

TEST_F(MessageServiceThroughCore, AGroupTextSentWhileTheStreamIsDownIsStoredAsSentAndGoesOnTheNextConnection) {
    control(
        kxtest::JsonObject().add("cmd", "fault").add("to", msgtest::kAliceFull).add("close", "</stream:stream>").str());
    ASSERT_TRUE(tickUntil([&] { return !proxy->streamUp(); }));
    KXMessageData message;
    message.setChatType(KXMessageData::Group);
    message.setJid("team@groups.corp");
    message.setMsgContent("anyone?");
    message.setIsSendFromSelf(true);
    service->sendMessage(message);
    ASSERT_TRUE(isLowerCaseUuid(message.msgID()));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(loggedWithSeqId(*message.msgID(), false), nullptr);
    // Kept, not dropped: the next connection sends it, once.
    onProxy([&] { proxy->reconnect(); });
    ASSERT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
    ASSERT_NE(loggedWithSeqId(*message.msgID()), nullptr);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(sentByCore("seq_id='" + *message.msgID() + "'").size(), 1u);

    const auto rows = rawRows(*m_store, Kind::GroupChat);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgid, *message.msgID());
    EXPECT_EQ(rows[0].messageType, 3);
    EXPECT_EQ(rows[0].isSelfSender, 1);
    service->resetMessageOffsetWithJID("team@groups.corp");
    const auto page = service->loadGroupHistoryMessageWithJid("team@groups.corp", 15);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].msgContent(), "anyone?");
    EXPECT_EQ(page[0].messageType(), KXMessageData::SentText);
    EXPECT_TRUE(page[0].isSendFromSelf());
}

// Lines an earlier run left in the core's journal: the next sign-in sends
// them, and the history gets each one it lacks (as the user's own, shown by
// the conversation's first page) and keeps the row it has.
TEST_F(MessageServiceThroughCore, LinesAnEarlierRunLeftUnconfirmedAreStoredOnceAndSent) {
    struct UserScope {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> saved;
        ~UserScope() { core->setUserName(saved); }
    } scope{core, core->userName()};
    core->setUserName("alice");
    const auto path = LineJournal::pathForAccount(std::string("alice"));
    ASSERT_TRUE(path);
    {
        auto journal = LineJournal::open(*path, "alice", msgtest::kAlice);
        ASSERT_TRUE(journal);
        for (const char* id : {"left-1", "left-2"}) {
            SentLine line;
            line.account = msgtest::kAlice;
            line.message.id = id;
            line.message.target = msgtest::kBob;
            line.message.body = std::string("typed before the crash ") + id;
            line.handedOverAt = 1700000000;
            journal->write(line);
        }
        journal->flush();
    }
    KXMessageData stored;
    stored.setJid(msgtest::kBob);
    stored.setMsgID(std::string("left-2"));
    stored.setMsgContent("as the history had it");
    service->reviceMessage(stored);

    loginAlice();
    service->takeInUnconfirmedLines();
    service->takeInUnconfirmedLines();
    for (const char* id : {"left-1", "left-2"}) EXPECT_NE(loggedWithSeqId(id), nullptr) << id;
    // Taken in once the history has been read, by both calls.
    EXPECT_TRUE(until([&] { return rawRows(*m_store, Kind::Chat).size() == 2; }));
    for (int i = 0; i < 3; ++i) tick();
    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 2u);
    const auto key = KXStoredCipher::historyKeyText("alice");
    EXPECT_EQ(rows[1].msgid, "left-1");
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[1].content, key), "typed before the crash left-1");
    EXPECT_EQ(rows[1].isSelfSender, 1);
    EXPECT_EQ(rows[1].messageType, 3);
    EXPECT_EQ(KXStoredCipher::decipherWithPrefix(rows[0].content, key), "as the history had it");
    const auto page = service->loadHistoryMessageWithJid(msgtest::kBob, 15);
    // Taken in after the row the history had, it is the newest line.
    ASSERT_EQ(page.size(), 2u) << "the line taken in is shown by the first page";
    EXPECT_EQ(page.back().msgID(), "left-1");
}

// As kx runs: the user's own lines the history holds as not yet confirmed
// that the core's journal lacks (it was damaged, cut, or written into a
// removed folder) are sent again at the start with their ids, a text, a
// discussion text and a group text each through its own path; a file line,
// whose file the history does not keep, and a line stored as confirmed are
// not. A line the service then confirms is marked so in the history.
TEST_F(MessageServiceThroughCore, OwnLinesTheHistoryHoldsAsUnconfirmedGoAgainWithTheirIdsAndAreMarkedOnceConfirmed) {
    struct Scope {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> saved;
        std::shared_ptr<XmppProxy> proxy;
        ~Scope() {
            proxy->setSentLineArrivals(nullptr);
            core->setUserName(saved);
        }
    } scope{core, core->userName(), proxy};
    core->setUserName("alice");
    const auto key = KXStoredCipher::historyKeyText("alice");
    const auto own = [&](const std::string& id, const std::string& conversation, bool unconfirmed,
                         std::int64_t type = 3) {
        KXChatHistoryRecord record;
        record.msgid = id;
        record.jid = conversation;
        record.groupid = conversation;
        record.content = KXStoredCipher::versionPrefix + KXStoredCipher::encipherText("typed " + id, key);
        record.isSelfSender = true;
        record.messageType = type;
        record.date = platform::Date{100};
        record.unconfirmed = unconfirmed;
        return record;
    };
    m_store->insertInChatMessage(own("lost-chat", msgtest::kBob, true));
    m_store->insertInDissGroupChatMessage(own("lost-discussion", "d-guid", true));
    m_store->insertInGroupChatMessage(own("lost-group", "10001", true));
    m_store->insertInChatMessage(own("lost-file", msgtest::kBob, true, 4));
    m_store->insertInChatMessage(own("confirmed", msgtest::kBob, false));
    m_store->flush();

    proxy->setSentLinesAwaitStorage(true);
    service->setSentLineStorage(proxy.get());
    proxy->setSentLineArrivals(service.get());
    control(R"({"cmd": "routing", "confirm": true})");
    loginAlice();
    service->takeInUnconfirmedLines();
    for (const char* id : {"lost-chat", "lost-discussion", "lost-group"}) {
        const auto sent = loggedWithSeqId(id);
        ASSERT_NE(sent, nullptr) << id << " was not sent again";
        const xmpp::Tag* body = sent->childNamed("body");
        EXPECT_EQ(body ? body->text() : "", std::string("typed ") + id);
    }
    EXPECT_EQ(loggedWithSeqId("lost-file", false), nullptr) << "a file line has no file to send";
    EXPECT_EQ(loggedWithSeqId("confirmed", false), nullptr);
    EXPECT_TRUE(until([&] { return !proxy->unconfirmedLines().contains("lost-chat"); })) << "never confirmed";
    std::vector<std::string> left;
    EXPECT_TRUE(until([&] {
        auto got = std::make_shared<std::promise<KXChatHistoryStorage::OwnLines>>();
        auto lines = got->get_future();
        m_store->loadUnconfirmedOwnLines([got](KXChatHistoryStorage::OwnLines found) { got->set_value(found); });
        left.clear();
        for (const auto& [kind, record] : lines.get()) left.push_back(record.msgid);
        return std::find(left.begin(), left.end(), "lost-chat") == left.end();
    })) << "the confirmed line is still marked as not confirmed";
    // The file line was not sent; the lines of a group and a discussion the
    // service does not know are not confirmed.
    EXPECT_NE(std::find(left.begin(), left.end(), "lost-file"), left.end());
    const auto rows = rawRows(*m_store, Kind::Chat);
    EXPECT_EQ(rows.size(), 3u) << "sent again, not stored again";
}

// As kx runs (the history's storage awaited): a line leaves the core's
// journal only once the service confirmed it and a commit of the history
// holds its row. So the line sent, the line taken in from an earlier run and
// the one taken in whose row the history had already all stay in the
// journal while the history's commits fail, confirmed or not, and leave it
// with the commit.
TEST_F(MessageServiceThroughCore, AConfirmedLineLeavesTheJournalOnlyOnceTheHistoryCommittedItsRow) {
    struct Scope {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> saved;
        KXChatHistoryStorage* store;
        ~Scope() {
            store->setCommitFilter({});
            core->setUserName(saved);
        }
    } scope{core, core->userName(), m_store.get()};
    core->setUserName("alice");
    const auto path = LineJournal::pathForAccount(std::string("alice"));
    ASSERT_TRUE(path);
    const auto onDisk = [&] {
        proxy->flushLines();
        std::set<std::string> ids;
        for (const auto& line : LineJournal::readLines(*path, "alice", msgtest::kAlice)) ids.insert(line.seqId());
        return ids;
    };
    {
        auto journal = LineJournal::open(*path, "alice", msgtest::kAlice);
        ASSERT_TRUE(journal);
        for (const char* id : {"left-new", "left-held"}) {
            SentLine line;
            line.account = msgtest::kAlice;
            line.message.id = id;
            line.message.target = msgtest::kBob;
            line.message.body = std::string("typed before the kill ") + id;
            line.handedOverAt = 1700000000;
            journal->write(line);
        }
        journal->flush();
    }
    KXMessageData held;
    held.setJid(msgtest::kBob);
    held.setMsgID(std::string("left-held"));
    held.setMsgContent("as the history had it");
    service->reviceMessage(held);
    m_store->flush();

    auto refuse = std::make_shared<std::atomic<bool>>(true);
    m_store->setCommitFilter([refuse] { return !refuse->load(); });
    proxy->setSentLinesAwaitStorage(true);
    service->setSentLineStorage(proxy.get());
    control(R"({"cmd": "routing", "confirm": true})");
    loginAlice();
    service->takeInUnconfirmedLines();
    KXMessageData message;
    message.setJid(msgtest::kBob);
    message.setMsgContent("typed now");
    message.setIsSendFromSelf(true);
    service->sendMessage(message);
    ASSERT_TRUE(isLowerCaseUuid(message.msgID()));
    // Handed over (and so waiting for its confirmation) once on the disk.
    proxy->flushLines();
    const std::set<std::string> ids{"left-new", "left-held", *message.msgID()};
    ASSERT_TRUE(tickUntil([&] {
        return std::none_of(ids.begin(), ids.end(),
                            [&](const std::string& id) { return proxy->unconfirmedLines().contains(id); });
    })) << "the service confirmed them";
    EXPECT_EQ(onDisk(), ids) << "confirmed, and not yet in the history";

    refuse->store(false);
    m_store->flush();
    EXPECT_TRUE(onDisk().empty()) << "confirmed and committed";
    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> stored;
    for (const auto& row : rows) stored.insert(row.msgid);
    EXPECT_EQ(stored, ids);
}

// As kx runs, with the core's journal refusing its writes (a full disk): a
// text, a group text and a file message are neither sent nor stored, and
// the caller hears each on the main loop, with the system's error; once the
// journal writes again, the next line is sent, stored and heard of as kept.
TEST_F(MessageServiceThroughCore, ALineTheCoreCannotKeepIsNeitherSentNorStoredAndTheCallerHearsWhy) {
    struct Scope {
        std::shared_ptr<KXCoreManager> core;
        std::optional<std::string> saved;
        ~Scope() { core->setUserName(saved); }
    } scope{core, core->userName()};
    core->setUserName("alice");
    proxy->setSentLinesAwaitStorage(true);
    service->setSentLineStorage(proxy.get());
    loginAlice();
    auto journal = proxy->unconfirmedLines().journal();
    ASSERT_TRUE(journal);
    journal->setWriteFault([] { return ENOSPC; });

    std::map<std::string, JournalWrite> heard;
    const auto settled = [&heard](const std::string& label) {
        return [&heard, label](const JournalWrite& written) { heard[label] = written; };
    };
    KXMessageData text;
    text.setJid(msgtest::kBob);
    text.setMsgContent("typed on a full disk");
    service->sendMessage(text, settled("text"));
    KXMessageData group;
    group.setChatType(KXMessageData::Group);
    group.setJid("team@groups.corp");
    group.setMsgContent("to the group on a full disk");
    service->sendMessage(group, settled("group"));
    auto file = FileMessageObject::init();
    file->setFileid("obj-1");
    file->setFilename("report.pdf");
    file->setAddress("127.0.0.3:9000");
    KXMessageData fileMessage;
    fileMessage.setJid(msgtest::kBob);
    fileMessage.setMsgContent("a file on a full disk");
    fileMessage.setAttClassName("FileMessageObject");
    fileMessage.setAttObject(file);
    service->sendFileMessage(fileMessage, settled("file"));
    journal->flush();
    EXPECT_TRUE(heard.empty()) << "heard on the main loop";
    deliver();
    for (const char* label : {"text", "group", "file"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(heard.count(label));
        EXPECT_FALSE(heard[label].kept);
        EXPECT_EQ(heard[label].error, ENOSPC);
        EXPECT_EQ(heard[label].path, LineJournal::pathForAccount(std::string("alice")));
    }
    for (int i = 0; i < 5; ++i) tick();
    for (const auto* message : {&text, &group, &fileMessage})
        EXPECT_EQ(loggedWithSeqId(*message->msgID(), false), nullptr) << *message->msgID() << " was sent";
    m_store->flush();
    for (const auto& chat : kChatKinds) EXPECT_TRUE(rawRows(*m_store, chat.kind).empty());

    journal->setWriteFault({});
    KXMessageData later;
    later.setJid(msgtest::kBob);
    later.setMsgContent("with room again");
    service->sendMessage(later, settled("later"));
    journal->flush();
    deliver();
    ASSERT_TRUE(heard.count("later"));
    EXPECT_TRUE(heard["later"].kept);
    EXPECT_NE(loggedWithSeqId(*later.msgID()), nullptr);
    m_store->flush();
    const auto rows = rawRows(*m_store, Kind::Chat);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgid, *later.msgID());
}

// As kx runs: the lines earlier runs left unconfirmed go at the next start
// in the order they were typed, wherever each was kept: only in the history
// (the journal lost it), only in the journal (the history never committed
// it), or in both; each once, each conversation in its own order. Nothing of
// the journal's goes before the history has been read, and the history gets
// the journal's lines it lacked.
TEST_F(MessageServiceThroughCore, LinesLeftUnconfirmedGoAgainInTheOrderTypedWhereverEachWasKept) {
    runAsKx();
    const std::string group = "10001";
    storeOwn(Kind::Chat, "b0", msgtest::kBob, true, 100);
    storeOwn(Kind::Chat, "b2", msgtest::kBob, true, 102);
    storeOwn(Kind::Chat, "b3", msgtest::kBob, true, 103);
    storeOwn(Kind::GroupChat, "g1", group, true, 101.5);
    ASSERT_NO_FATAL_FAILURE(leaveInJournal({leftLine(SentLine::Kind::Chat, "b1", msgtest::kBob, 101),
                                            leftLine(SentLine::Kind::GroupText, "g0", group, 100.5),
                                            leftLine(SentLine::Kind::Chat, "b2", msgtest::kBob, 102),
                                            leftLine(SentLine::Kind::Chat, "b4", msgtest::kBob, 104)}));
    loginAlice();
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(linesAtService(msgtest::kBob).empty()) << "the journal's lines went before the history was read";

    service->takeInUnconfirmedLines();
    ASSERT_TRUE(until([&] { return linesAtService(msgtest::kBob).size() >= 5 && linesAtService(group).size() >= 2; }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(linesAtService(msgtest::kBob), (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
    EXPECT_EQ(linesAtService(group), (std::vector<std::string>{"g0", "g1"}));
    std::set<std::string> stored;
    for (const auto kind : {Kind::Chat, Kind::GroupChat})
        for (const auto& row : rawRows(*m_store, kind)) EXPECT_TRUE(stored.insert(row.msgid).second) << row.msgid;
    EXPECT_EQ(stored, (std::set<std::string>{"b0", "b1", "b2", "b3", "b4", "g0", "g1"}));
}

// As kx runs: an older copy of the journal put back (as a restored backup of
// the home would) gives back lines the history holds as confirmed: none of
// them goes a second time, and each leaves the journal; a line of it the
// history never knew still goes.
TEST_F(MessageServiceThroughCore, AnOlderJournalPutBackSendsNoLineTheHistoryHoldsAsConfirmed) {
    runAsKx();
    std::vector<SentLine> older;
    for (int n = 1; n <= 3; ++n) {
        const std::string id = "confirmed-" + std::to_string(n);
        storeOwn(Kind::Chat, id, msgtest::kBob, false, 100 + n);
        older.push_back(leftLine(SentLine::Kind::Chat, id, msgtest::kBob, 100 + n));
    }
    older.push_back(leftLine(SentLine::Kind::Chat, "never-stored", msgtest::kBob, 104));
    ASSERT_NO_FATAL_FAILURE(leaveInJournal(older));
    loginAlice();
    service->takeInUnconfirmedLines();
    ASSERT_TRUE(until([&] { return !linesAtService(msgtest::kBob).empty(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(linesAtService(msgtest::kBob), std::vector<std::string>{"never-stored"});
    EXPECT_TRUE(until([&] { return inJournal().empty(); })) << "left in the journal";
}

// As kx runs, with a journal that cannot be written at the start: a folder
// in its place, a file left whole but not writable (its lines still read), a
// full disk. Every line waiting to go again goes once, with its id, in the
// order typed; whoever asked hears that they went without the journal, and
// why, as a new line typed then hears it when it is refused. Confirmed, each
// is marked so in the history.
TEST_F(MessageServiceThroughCore, AJournalThatCannotBeWrittenAtTheStartLetsTheWaitingLinesGoAndSaysWhy) {
    enum class Fault { Folder, Unwritable, Full };
    const struct {
        const char* name;
        Fault fault;
        int error;
        std::vector<std::string> notKept;
    } rows[] = {
        {"a folder in its place", Fault::Folder, EISDIR, {"folder-h"}},
        {"left whole but not writable",
         Fault::Unwritable,
         ::geteuid() == 0 ? EPERM : EACCES,
         {"unwritable-h", "unwritable-j"}},
        {"a full disk", Fault::Full, ENOSPC, {"full-h"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string prefix = row.notKept.front().substr(0, row.notKept.front().size() - 1);
        XmppProxy::resetForTesting();
        runAsKx();
        std::filesystem::remove_all(journalPath());
        storeOwn(Kind::Chat, prefix + "h", msgtest::kBob, true, 100);
        std::unique_ptr<UnwritableFile> unwritable;
        if (row.fault == Fault::Folder) {
            std::filesystem::create_directories(journalPath());
        } else {
            ASSERT_NO_FATAL_FAILURE(leaveInJournal({leftLine(SentLine::Kind::Chat, prefix + "j", msgtest::kBob, 101)}));
        }
        if (row.fault == Fault::Unwritable) {
            unwritable = std::make_unique<UnwritableFile>(journalPath());
            if (!unwritable->applied()) {
                std::cout << "left out: " << unwritable->why() << std::endl;
                continue;
            }
        }
        loginAlice();
        if (row.fault == Fault::Full) {
            auto journal = proxy->unconfirmedLines().journal();
            ASSERT_TRUE(journal);
            journal->setWriteFault([] { return ENOSPC; });
        } else {
            EXPECT_FALSE(proxy->unconfirmedLines().journal());
        }
        std::optional<LinesLeftSent> told;
        service->takeInUnconfirmedLines([&told](const LinesLeftSent& sent) { told = sent; });
        ASSERT_TRUE(until([&] { return told.has_value(); }));
        std::vector<std::string> ids;
        for (const auto& line : told->notKept) ids.push_back(line.seqId());
        EXPECT_EQ(ids, row.notKept);
        EXPECT_EQ(told->why.error, row.error) << std::strerror(told->why.error);
        EXPECT_EQ(told->why.path, journalPath());
        std::vector<std::string> typed{prefix + "h", prefix + "j"};
        if (row.fault == Fault::Folder) typed.pop_back();
        // This row's lines (the service's log holds the rows before).
        const auto rowLines = [&] {
            auto ids = linesAtService(msgtest::kBob);
            std::erase_if(ids, [&](const std::string& id) { return id.rfind(prefix, 0) != 0; });
            return ids;
        };
        ASSERT_TRUE(until([&] { return rowLines().size() >= typed.size(); }));
        for (int i = 0; i < 5; ++i) tick();
        EXPECT_EQ(rowLines(), typed) << "once each, in the order typed";
        EXPECT_TRUE(until([&] {
            const auto left = unconfirmedInHistory();
            return std::none_of(typed.begin(), typed.end(),
                                [&](const std::string& id) { return std::count(left.begin(), left.end(), id); });
        })) << "the history still holds them as not confirmed";

        std::optional<JournalWrite> refused;
        KXMessageData later;
        later.setJid(msgtest::kBob);
        later.setMsgContent("typed meanwhile");
        service->sendMessage(later, [&refused](const JournalWrite& written) { refused = written; });
        ASSERT_TRUE(until([&] { return refused.has_value(); }));
        EXPECT_FALSE(refused->kept);
        EXPECT_EQ(refused->error, told->why.error) << "a new line hears why in the same words";
        EXPECT_EQ(refused->path, told->why.path);
    }
}

}  // namespace
