/*
 * Runs a KXAppDelegate against fakes and collects the notifications it causes, so a test can read
 * the outcome from counters, recorded answers and `posted`. SetUp fills the delegate's environment
 * with addresses of the fixture's own members and then starts listening. A test that needs a
 * signed-in user or a login window calls signIn or putLoginWindowInFront before it plays core
 * events. The log in `posted` grows through the whole test, except that announceLine empties it
 * first; names and ids only read it.
 */
#pragma once
// A fixture for the application delegate's core-event handlers: the
// delegate with fake alerts, a fake main window, fake group services, a
// login window in front on request, and a record of every notification.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappgroupservices.h"
#include "app/shell/kxloginwindow.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "kxavailabilitytestsupport.h"
#include "kxlogintestsupport.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace kxshelltest {

// Reports through pointers to the test's own variables, because the window itself is handed over
// in a unique_ptr and the test keeps no hold on it. Both counters must be non-null, since they are
// incremented unchecked; without `notice` the connection text is dropped.
class FakeEventsMainWindow : public KXShellMainWindow {
public:
    int* reconnects;
    int* animations;
    std::string* notice;  // the connection's notice shown, when given
    FakeEventsMainWindow(int* reconnectCounter, int* animationCounter, std::string* noticeShown = nullptr)
        : reconnects(reconnectCounter), animations(animationCounter), notice(noticeShown) {}
    void showWindow() override {}
    void setSignedInName(const std::string&) override {}
    void onReconnect() override { ++*reconnects; }
    void startStatusBtnAnimation() override { ++*animations; }
    void setConnectionNotice(const std::string& text) override {
        if (notice) *notice = text;
    }
};

class FakeGroupServices : public KXAppGroupServices {
public:
    struct Answer {
        std::string groupId, groupName, inviterJid, inviterNick;
        bool accept = false;
    };
    std::map<std::string, std::shared_ptr<GroupNode>> groups;
    std::map<std::string, std::shared_ptr<BaseNode>> users;
    std::map<std::string, std::shared_ptr<DiscussNode>> discussions;
    std::vector<Answer> answers;

    // Like the two lookups below, this answers from a map the test fills and gives null for an
    // unknown id. Using find rather than operator[] keeps a miss from adding an empty entry.
    std::shared_ptr<GroupNode> findGroup(const std::string& id) override {
        const auto found = groups.find(id);
        return found == groups.end() ? nullptr : found->second;
    }
    std::shared_ptr<BaseNode> findUserNode(const std::string& jid) override {
        const auto found = users.find(jid);
        return found == users.end() ? nullptr : found->second;
    }
    std::shared_ptr<DiscussNode> findDiscussion(const std::string& id) override {
        const auto found = discussions.find(id);
        return found == discussions.end() ? nullptr : found->second;
    }
    void answerGroupInvitation(const std::string& id, const std::string& name, const std::string& jid,
                               const std::string& nick, bool accept) override {
        // Fills Answer by position, so the order here must follow the order of its fields. The
        // first four are all strings, and swapping two of them would still compile.
        answers.push_back({id, name, jid, nick, accept});
    }
};

class KXAppEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(home.root() + "/config/kx.plist");
        center = std::make_unique<KXServiceCenter>(*defaults);
        KXAppDelegate::Environment env;
        env.defaults = defaults.get();
        env.serviceCenter = center.get();
        env.alerts = &alerts;
        env.groupServices = &groupServices;
        env.availabilityCore = &availability;
        // Runs whenever a main window is asked for. Each window made gets the same counters and
        // notice string, so the counts add up across windows within one test.
        env.makeMainWindow = [this] {
            return std::make_unique<FakeEventsMainWindow>(&reconnects, &animations, &connectionNotice);
        };
        delegate = std::make_unique<KXAppDelegate>(env);
        // Registered after the delegate is built, so anything posted during its construction is
        // not in `posted`.
        token = platform::NotificationCenter::defaultCenter().addObserver(
            "", [this](const platform::Notification& n) { posted.push_back(n); });
    }
    // The observer captures `this`, so it has to go before the fixture does. `posted` is the last
    // member declared and is therefore destroyed first; an observer still registered while the
    // delegate is being destroyed could append to a dead vector.
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(token); }

    // The login window, shown and made the delegate's main window.
    void putLoginWindowInFront() {
        storage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
        KXLoginWindow::Environment loginEnv;
        loginEnv.core = &loginCore;
        loginEnv.userDB = userDB.get();
        loginEnv.serviceCenter = center.get();
        loginEnv.defaults = defaults.get();
        login = std::make_unique<KXLoginWindow>(loginEnv);
        login->setView(&loginView);
        loginView.visible = true;
        // The delegate gets a plain pointer while the fixture keeps ownership in `login`. That
        // member is declared before `delegate`, so the window is still there when the delegate is
        // destroyed.
        delegate->setMainWin(login.get());
    }
    // A signed-in user with the main window made (not yet shown).
    void signIn(const std::string& user = "alice") {
        // The name is stored before onLoginOk runs, so the handler can already find this user in
        // the service center.
        center->setCurrentLoginUserName(user);
        delegate->onLoginOk();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& n : posted) result.push_back(n.name);
        return result;
    }
    // Hands `message` to the delegate as a line of a chat of `chatType` (0
    // one-to-one, 1 discussion, 2 group); the record it announced, null
    // unless that was all it posted.
    std::shared_ptr<KXMessageData> announceLine(const std::shared_ptr<ChatMessage>& message, std::uint64_t chatType) {
        // Drops what earlier steps, such as signing in, have posted; otherwise the size check
        // below would count those too. A `chatType` above 2 calls no handler, leaves the log empty
        // and so returns null.
        posted.clear();
        if (chatType == 0) delegate->OnMessageRecved(message);
        if (chatType == 1) delegate->OnDiscussMsgRecved(message);
        if (chatType == 2) delegate->OnGroupMsgRecved(message);
        const auto* record = posted.size() == 1 ? platform::noticeOf<KXMessageDidArrive>(posted[0]) : nullptr;
        return record ? record->message : nullptr;
    }
    // The id the notifications of a name carry, in order: a group's or
    // discussion's notice's, or a text object's; "<none>" without one.
    std::vector<std::string> ids(const std::string& name) const {
        std::vector<std::string> result;
        for (const auto& n : posted) {
            if (n.name != name) continue;
            if (const auto* item = platform::noticeOf<KXGroupItemNeedReflush>(n)) {
                result.push_back(item->id.value_or("<none>"));
            } else if (const auto* quit = platform::noticeOf<KXGroupDidQuit>(n)) {
                result.push_back(quit->groupId);
            } else if (const auto* left = platform::noticeOf<KXDiscussDidQuit>(n)) {
                result.push_back(left->discussId);
            } else {
                auto text = std::dynamic_pointer_cast<KXTextObject>(n.object);
                result.push_back(text ? text->text() : std::string("<none>"));
            }
        }
        return result;
    }

    // Members are destroyed in reverse order, so this order matters: the delegate goes before the
    // window, fakes, service center and defaults it was given, `scope` ends before its loop, and
    // the home folder goes last.
    TempHomeFolder home{"kx-appevents"};
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeAlerts alerts;
    FakeGroupServices groupServices;
    FakeAvailabilityCore availability;
    int reconnects = 0;
    int animations = 0;
    std::string connectionNotice;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;
    FakeLoginView loginView;
    FakeLoginCore loginCore;
    std::unique_ptr<KXLoginWindow> login;
    std::unique_ptr<KXAppDelegate> delegate;
    platform::NotificationCenter::ObserverToken token = 0;
    std::vector<platform::Notification> posted;
};

}  // namespace kxshelltest
