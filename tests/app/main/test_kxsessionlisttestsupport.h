#pragma once
// What the session list's tests share: a fake core, fake alerts, a delegate
// that records what it is told, a contact directory, and a fixture with real
// session and chat-history stores in a private home folder, the controller
// under QAbstractItemModelTester and a virtual main loop.
#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxshellalerts.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxsessionstorage.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace kxsessiontest {

class FakeSessionCore : public KXSessionCore {
public:
    void requestDiscussDetail(const std::string& id) override { calls.push_back("requestDiscussDetail " + id); }
    void requestGroupConfig(const std::string& id) override { calls.push_back("requestGroupConfig " + id); }
    void quitDiscussion(const std::string& id) override { calls.push_back("quitDiscussion " + id); }
    void exitGroup(const std::string& id) override { calls.push_back("exitGroup " + id); }
    // Only the leave requests (the detail requests come with every message).
    std::vector<std::string> leaves() const {
        std::vector<std::string> result;
        for (const auto& call : calls)
            if (call.rfind("quitDiscussion", 0) == 0 || call.rfind("exitGroup", 0) == 0) result.push_back(call);
        return result;
    }
    std::vector<std::string> calls;
};

class FakeSessionAlerts : public KXShellAlerts {
public:
    struct Sheet {
        std::string message, text, right, left;
        AlertCompletionHanlder completion;
    };
    void showSheetModalForWindow(const std::string& message, const std::string& text, const std::string& right,
                                 const std::string& left, AlertCompletionHanlder completion) override {
        sheets.push_back({message, text, right, left, std::move(completion)});
    }
    void showFreeStandingAlert(const std::string&, const std::string&, const std::string&, const std::string&,
                               AlertCompletionHanlder) override {}
    void showAlert(const std::string&, const std::string&, AlertIcon) override {}
    // Answers the oldest open sheet.
    void answer(int code) {
        ASSERT_FALSE(sheets.empty());
        Sheet sheet = std::move(sheets.front());
        sheets.erase(sheets.begin());
        if (sheet.completion) sheet.completion(code);
    }
    std::vector<Sheet> sheets;
};

class RecordingDelegate : public KXSessionControllerDelegate {
public:
    void sessionDidSelect(const std::shared_ptr<KXSessionItem>& session) override {
        selections.push_back(session ? session->jid().value_or("") : "<none>");
        lastSelected = session;
    }
    void onchangeUnreadstatus(std::int64_t total) override { totals.push_back(total); }
    std::int64_t sessionListStatusType() const override { return statusType; }
    bool respondsToSessionDidSelect() const override { return responds; }

    std::vector<std::string> selections;
    std::shared_ptr<KXSessionItem> lastSelected;
    std::vector<std::int64_t> totals;
    std::int64_t statusType = 1;
    bool responds = true;
};

// Records the names (and text objects) posted on the default centre.
class PostedNotes {
public:
    explicit PostedNotes(std::vector<std::string> names) {
        for (const auto& name : names)
            m_tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& note) { notes.push_back(note); }));
    }
    ~PostedNotes() {
        for (auto token : m_tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    std::vector<platform::Notification> notes;

private:
    std::vector<platform::NotificationCenter::ObserverToken> m_tokens;
};

// The node a recorded "openChat" opens; null for a note of another kind.
inline platform::ObjectRef openedNode(const platform::Notification& note) {
    const KXOpenChat* notice = platform::noticeOf<KXOpenChat>(note);
    return notice ? notice->node : nullptr;
}

inline KXMessageData message(const std::string& jid, std::uint64_t chatType, const std::string& text,
                             double date = 1000, const std::string& from = "A") {
    KXMessageData m;
    m.setJid(jid);
    m.setChatType(chatType);
    m.setMsgContent(text);
    m.setFromUsrName(from);
    m.setMsgCreateTime(platform::Date{date});
    return m;
}

class SessionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName("me@corp");
        sessionStore = KXSessionStorage::openInFolder(home.root() + "/account");
        historyStore = KXChatHistoryStorage::openInFolder(home.root() + "/account");
        ASSERT_TRUE(sessionStore && historyStore);
        sessionService = std::make_unique<KXSessionDBService>(sessionStore.get());
        messageService = std::make_unique<KXMessageService>(historyStore.get());
        makeController();
    }
    void TearDown() override {
        tester.reset();
        controller.reset();
        loop.runPending();
    }
    void makeController() {
        KXSessionListController::Services services;
        services.sessions = sessionService.get();
        services.messages = messageService.get();
        services.core = core;
        services.alerts = &alerts;
        services.currentkind = [this] { return currentkind; };
        services.contactRecord = [this](const std::string& jid, std::uint64_t type) -> std::shared_ptr<KXContactData> {
            auto found = directory.find(jid);
            if (found == directory.end()) return nullptr;
            auto record = std::make_shared<KXContactData>();
            record->setJid(jid);
            record->setType(type);
            record->setNick(found->second.nick);
            record->setStatus(found->second.status);
            record->setSignContent(std::string("sign of ") + jid);
            return record;
        };
        tester.reset();
        controller = std::make_unique<KXSessionListController>(services);
        controller->setDelegate(&delegate);
        tester = std::make_unique<QAbstractItemModelTester>(controller.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The JIDs in row order.
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        for (const auto& session : controller->sessionIDList()) result.push_back(session->jid().value_or(""));
        return result;
    }
    std::uint64_t unread(const std::string& jid) const {
        auto session = controller->sessionWithJID(jid);
        return session ? session->unreadnum() : 0;
    }
    // The stored rows by JID (waits for the store's queue).
    std::map<std::string, KXSessionStorage::Session> stored() {
        std::map<std::string, KXSessionStorage::Session> result;
        for (auto& row : sessionStore->loadAllSessionList()) result[row.jid] = row;
        return result;
    }
    void storeSession(const std::string& jid, std::int64_t type, std::int64_t unreadCount, double date) {
        sessionStore->updateSessionWithJid(jid, "stored " + jid, type, platform::Date{date}, unreadCount, "name");
    }
    void receiveInHistory(const KXMessageData& m) {
        KXMessageData copy = m;
        messageService->reviceMessage(copy);
    }

    struct Entry {
        std::optional<std::string> nick;
        std::uint64_t status = 1;
    };

    TempHomeFolder home{"kx-sessionlist"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    std::unique_ptr<KXSessionStorage> sessionStore;
    std::unique_ptr<KXChatHistoryStorage> historyStore;
    std::unique_ptr<KXSessionDBService> sessionService;
    std::unique_ptr<KXMessageService> messageService;
    std::shared_ptr<FakeSessionCore> core = std::make_shared<FakeSessionCore>();
    FakeSessionAlerts alerts;
    RecordingDelegate delegate;
    std::map<std::string, Entry> directory{{"a#corp", {"Alice", 1}},
                                           {"b#corp", {"Bob", 6}},
                                           {"c#corp", {"Carol", 3}},
                                           {"g1", {"Group One", 0}},
                                           {"d1", {"Discussion One", 0}}};
    std::uint64_t currentkind = 1;
    std::unique_ptr<KXSessionListController> controller;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace kxsessiontest
