// The message service through the core logged in to the fake service: the
// chat and the offline-file message as the service receives them, the
// received-file notice, and a group text sent while the stream is down; what
// each leaves in history, and when a line leaves the core's journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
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
        service.reset();
        m_store.reset();
        MessageFixture::TearDown();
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

}  // namespace
