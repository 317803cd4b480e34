/*
 * Runs a main window controller with its surroundings replaced by recorders, so a test acts on the
 * controller and then reads what reached the fakes. The fixture passes its fakes in through an
 * Environment and builds the controller without a window; loadWindow attaches one and lets the
 * delayed first requests go by in virtual time. Incoming messages are posted to the fixture's own
 * notification centre. The fakes keep plain strings, counters and last values, which tests compare
 * directly. Tests of sending can instead build a controller whose sends go to a real message
 * service.
 */
#pragma once
// Fakes for the main window controller's tests: a window and a right pane
// that log what they are told, a core and stores that record the calls, a
// sound player that counts, and a fixture that puts a controller on its own
// service centre, notification centre and virtual-time main loop.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsoundplayer.h"
#include "app/main/kxmainnotices.h"
#include "app/main/kxmainrightview.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/main/kxmainwindowsending.h"
#include "app/main/kxmainwindowstores.h"
#include "app/main/kxmainwindowview.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

// Content switches and placeholder texts share one log, so their relative order can be checked;
// redraws are counted apart.
class KXFakeRightPane : public KXMainRightViewDisplay {
public:
    void showContent(Content content) override {
        // Indexed by the numeric value of Content, so the names must stay in the enum's order and
        // a new value needs an entry here.
        static const char* const names[] = {"chat", "card", "members", "app"};
        log.push_back(names[static_cast<int>(content)]);
    }
    void showPlaceholder(const std::string& text, bool rebuild) override {
        // The text "Hi" is logged as "placeholder:Hi" with rebuild and as "text:Hi" without.
        log.push_back((rebuild ? "placeholder:" : "text:") + text);
    }
    void reflushView() override { ++redraws; }
    std::vector<std::string> log;
    int redraws = 0;
};

// Most setters keep just the latest value, while spinnerLog and leftPanes keep the whole sequence.
// Starting values such as -1 and "unset", or the mail badge being shown, let a test tell an
// untouched field from one the controller has set or cleared.
class KXFakeMainWindow : public KXMainWindowView {
public:
    void showWindow() override { ++shown; }
    bool isKeyWindow() const override { return keyWindow; }
    // True from the first showWindow on; nothing in this fake hides the window again.
    bool isVisible() const override { return shown > 0; }
    void requestAttention() override { ++attentionRequests; }
    KXMainRightViewDisplay* rightPaneDisplay() override { return &rightPane; }
    void setStatusButtonImage(const std::string& imageName) override { statusImage = imageName; }
    void setUserButtonImage(const QImage& head, bool grey, const std::string& fallbackName) override {
        // A null head shows as the fallback name, so "user" with grey set gives "user/grey", while
        // a real picture gives "head/grey".
        userImage = (head.isNull() ? fallbackName : std::string("head")) + (grey ? "/grey" : "");
        ++userImageSets;
    }
    void setSessionTabHighlighted(bool sessions) override { sessionTab = sessions; }
    void setSessionBadge(bool shown, std::int64_t count) override {
        sessionBadge = shown;
        sessionBadgeCount = count;
    }
    void setMailBadge(bool shown, std::int64_t count) override {
        mailBadge = shown;
        mailBadgeCount = count;
    }
    void setStatusIndicatorRunning(bool running) override { spinnerLog.push_back(running); }
    void setDockBadgeLabel(const std::string& label) override { dockLabel = label; }
    void showLeftPane(LeftPane pane) override { leftPanes.push_back(pane); }
    int leftPaneWidth() const override { return 280; }
    void setSearchFieldWidth(int width) override { searchWidth = width; }

    KXFakeRightPane rightPane;
    int shown = 0;
    int attentionRequests = 0;
    bool keyWindow = false;
    std::string statusImage;
    std::string userImage;
    int userImageSets = 0;
    bool sessionTab = false;
    bool sessionBadge = false;
    std::int64_t sessionBadgeCount = -1;
    bool mailBadge = true;
    std::int64_t mailBadgeCount = -1;
    std::vector<bool> spinnerLog;
    std::string dockLabel = "unset";
    std::vector<LeftPane> leftPanes;
    int searchWidth = 0;
};

// Calls of different kinds share one list to keep their order. The prefix tells them apart: kind 2
// is "presence 2" from changePresence but "wants 2" from setWantsPresence.
class KXFakeMainCore : public KXMainWindowCore {
public:
    void changePresence(std::int32_t kind) override { calls.push_back("presence " + std::to_string(kind)); }
    void reconnect() override { calls.push_back("reconnect"); }
    void logoutQuietly() override { calls.push_back("logoutQuietly"); }
    void requestMailParaAndFetchVCard(const std::string& jid) override { calls.push_back("mail+vcard " + jid); }
    void setWantsPresence(std::int32_t kind) override { calls.push_back("wants " + std::to_string(kind)); }
    std::vector<std::string> calls;
};

class KXFakeMainStores : public KXMainWindowStores {
public:
    // The message is recorded whatever the answer. The answer depends on storedBefore alone, which
    // is not updated here, so the same new id given twice yields true both times. A message
    // without an id counts as the empty string.
    bool reviceMessage(KXMessageData& message) override {
        stored.push_back(message.msgID().value_or(""));
        return !storedBefore.count(message.msgID().value_or(""));
    }
    void updateSessionWithJID(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg, platform::Date,
                              const std::string& name) override {
        // Both lists grow together, so the same index in sessions and sessionKinds means the same
        // call: "peer|hi" beside "0 X". The date is not recorded.
        sessions.push_back(jid + "|" + lasMsg);
        sessionKinds.push_back(std::to_string(chatType) + " " + name);
    }
    void loadSessionList() override { ++loads; }
    std::vector<std::string> stored;
    // Ids the history held before this run: reviceMessage answers false.
    std::set<std::string> storedBefore;
    std::vector<std::string> sessions;
    // The chat type and name of each session row written, in order.
    std::vector<std::string> sessionKinds;
    int loads = 0;
};

// A main window controller on a real service centre with the fake core and
// stores, whose message and file-message sends go through `messages`.
inline std::unique_ptr<KXMainWindowController> kxMainWindowControllerSendingThrough(KXServiceCenter& center,
                                                                                    KXFakeMainCore& core,
                                                                                    KXFakeMainStores& stores,
                                                                                    KXMessageService& messages) {
    // The environment holds pointers and the hooks below capture messages by reference, so all
    // four arguments must outlive the returned controller. Fields not set here keep the
    // Environment's defaults.
    KXMainWindowController::Environment env;
    env.serviceCenter = &center;
    env.core = &core;
    env.stores = &stores;
    env.installCustomIqDelegate = false;
    auto controller = std::make_unique<KXMainWindowController>(env);
    KXMainWindowSending& sending = KXMainWindowSending::of(*controller);
    sending.sendMessage = [&messages](KXMessageData& message, KXMainWindowSending::LineSettled settled) {
        // The settled callback is handed on to the service, so the outcome of the send is the
        // service's to report.
        messages.sendMessage(message, std::move(settled));
    };
    sending.sendFileMessage = [&messages](KXMessageData& message, KXMainWindowSending::LineSettled settled) {
        messages.sendFileMessage(message, std::move(settled));
    };
    return controller;
}

// Only playResource is counted. createSound answers with id 0 and status 1, and playing a sound by
// id leaves no trace.
class KXCountingSoundPlayer : public KXSoundPlayer {
public:
    void playResource(const std::string&) override { ++played; }
    std::uint32_t createSound(const std::string&, int& status) override {
        status = 1;
        return 0;
    }
    void playSound(std::uint32_t) override {}
    void disposeSound(std::uint32_t) override {}
    int played = 0;
};

// Member order matters here: members are built from top to bottom and destroyed in reverse, and
// several of them refer to earlier ones.
class KXMainWindowControllerTest : public ::testing::Test {
protected:
    KXMainWindowControllerTest() {
        // Head images the session list asks for go to a closed loopback
        // port: no name is looked up, nothing is written.
        GlobalConfig::instance().setHeadPhotoServer("127.0.0.1:1");
        m_center.setCurrentLoginUserName("alice@example.com");
        // No banners unless a test asks for them: the first one delivered
        // starts the desktop bus's thread for the rest of the program.
        m_center.setIsNotificationOn(false);
        // Built after the account and the notification setting are in place, so the controller
        // finds them from its first moment.
        m_controller = std::make_unique<KXMainWindowController>(environment());
    }

    // The controller's environment on this fixture's fakes.
    KXMainWindowController::Environment environment() {
        // Returns a fresh value on each call, so a test can change a field and build another
        // controller on the same fakes.
        KXMainWindowController::Environment env;
        env.serviceCenter = &m_center;
        env.core = &m_core;
        env.stores = &m_stores;
        env.soundPlayer = &m_sound;
        env.notificationCenter = &m_notes;
        env.installCustomIqDelegate = false;
        // Reads m_head at the time of the call, so a test may set the picture after the controller
        // exists. Until then the image is null.
        env.headImage = [this](const std::string&) { return m_head; };
        return env;
    }

    ~KXMainWindowControllerTest() override { GlobalConfig::instance().setHeadPhotoServer(m_savedHeadServer); }

    // The window set and loaded, its first loads done.
    void loadWindow() {
        // The window must be attached before it is shown. Advancing the virtual clock by the delay
        // makes the postponed mail and vCard request fall due without real waiting.
        m_controller->setWindow(&m_window);
        m_controller->showWindow();
        m_loop.advance(KXMainWindowController::kMailAndVCardDelay);
        // Leaves the core's list holding just what the test itself causes. The window's and
        // stores' records are not cleared, so they still contain what loading did.
        m_core.calls.clear();
    }

    static std::shared_ptr<KXMessageData> message(std::uint64_t chatType, std::string content,
                                                  std::vector<std::string> pictures = {}) {
        auto record = std::make_shared<KXMessageData>();
        // The id is the same for all messages made here, so putting "m1" into storedBefore makes
        // the stores treat them as already known.
        record->setMsgID("m1");
        record->setJid("peer");
        record->setChatType(chatType);
        record->setMsgContent(std::move(content));
        record->setPiclist(std::move(pictures));
        record->setFromUsrName("X");
        record->setMsgCreateTime(platform::Date{1000});
        return record;
    }

    // "reviceNewMessage" with a message of the chat kind saying "hi".
    void postReceived(std::uint64_t chatType) { platform::post(m_notes, KXMessageDidArrive{message(chatType, "hi")}); }

    // Initialised before the constructor's body replaces the server, so it holds the previous
    // value for the destructor to put back. The setting is global and would otherwise carry over
    // into other tests.
    std::string m_savedHeadServer = GlobalConfig::instance().headPhotoServer();
    TempHomeFolder m_home{"kx-mainwin"};
    platform::TestMainLoop m_loop;
    // Refers to m_loop, so it has to be declared after it and end before it.
    platform::TestMainLoop::Scope m_scope{m_loop};
    // Its path lies inside m_home, which must therefore be created earlier and removed later.
    platform::UserDefaults m_defaults{m_home.root() + "/config/defaults.plist"};
    KXServiceCenter m_center{m_defaults};
    platform::NotificationCenter m_notes;
    KXFakeMainCore m_core;
    KXFakeMainStores m_stores;
    KXCountingSoundPlayer m_sound;
    KXFakeMainWindow m_window;
    QImage m_head;
    // Last, so the controller is destroyed before the fakes, centres and loop it works with.
    std::unique_ptr<KXMainWindowController> m_controller;
};
