// The application delegate's handlers of disconnections, messages,
// pictures and update offers, reached directly and through the event centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/main/kxmainnotices.h"
#include "app/shell/kxappavailability.h"
#include "app/shell/kxappeventrouter.h"
#include "app/shell/kxappupdatecheck.h"
#include "app/shell/kxofflinereasons.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/utility/kxutility.h"
#include "kxappeventstestsupport.h"
#include "platform/notice.h"
#include "platform/urlopener.h"

namespace {

using namespace std::chrono_literals;
using kxshelltest::KXAppEventsTest;

// The code is passed as text, already in the form the user is expected to read, so the caller
// decides how a number is shown. The row for -1 below relies on this: it passes "4294967295".
std::string kxEventsTestEnded(const char* code) {
    return KXFormat::format(kxText("connection ended ,reson code %ld"), {code});
}

// Three kinds of row are mixed here. Codes with a sentence of their own, code 7 with an empty
// text, and codes such as 2, 21 and 113 that fall back to the general sentence carrying their
// number. The number is shown as an unsigned 32-bit value, so -1 comes out as 2^32 - 1 =
// 4294967295. A new code needs a row here, or its fallback text goes unnoticed.
TEST(KXAppDelegateReasonTest, CodesGiveTheirTextsAndOthersSayTheConnectionEnded) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, kxText("server ended the connection")},
        {1, kxText("network connect error")},
        {2, kxEventsTestEnded("2")},
        {3, kxText("user or password woring")},
        {4, kxText("no have this user id")},
        {7, ""},
        {8, kxText("user id  is login with another computer")},
        {13, kxText("ip can't login")},
        {14, kxText("ip can't login")},
        {20, kxText("user id  can't find")},
        {21, kxEventsTestEnded("21")},
        {102, kxText("server protocol version unknown")},
        {108, kxText("server data unreadable")},
        {112, kxText("no known sign-in method")},
        {113, kxEventsTestEnded("113")},
        {114, kxText("encryption required")},
        {115, kxText("server compression failed")},
        {116, kxText("sign-in refused")},
        {131, kxText("sign-in binding refused")},
        {132, kxText("sign-in session refused")},
        {133, kxText("sign-in contact list refused")},
        {134, kxText("server asks to sign in later")},
        {-1, kxEventsTestEnded("4294967295")},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(KXAppDelegate::reasonDescription(code), text) << code;
    // The same code has two wordings: reasonDescription(108) names the fault for alerts, while
    // reconnectingText(108) is a full sentence which also says that a new connection is on its
    // way.
    EXPECT_EQ(KXOfflineReasons::reconnectingText(108),
              "The server sent data KX could not read. KX is connecting again.");
}

TEST_F(KXAppEventsTest, DisconnectionDuringLoginFailsTheLoginWithoutReconnecting) {
    putLoginWindowInFront();
    // With the host reported as reachable, the count of 0 reconnections below cannot be put down
    // to an unreachable network; it has to come from the login window being in front.
    delegate->setHostReachability([] { return true; });
    for (const int code : {0, 1, 3, 108}) {
        SCOPED_TRACE(code);
        // Alerts are cleared for each code so that index 0 belongs to it. The shakes and focus
        // counters keep growing over the loop, so they are compared with the values taken just
        // before the disconnection.
        alerts.alerts.clear();
        // A failed login may leave this false, so each pass starts again as a login in progress.
        loginView.loggingIn = true;
        const int shakes = loginView.shakes;
        const int passwordFocus = loginView.passwordFocus;
        delegate->disconnected(code);
        // Three seconds is longer than the 2 s after which a signed-in client connects again, so
        // an attempt wrongly scheduled here would already have been counted.
        loop.advance(3s);
        ASSERT_EQ(alerts.alerts.size(), 1u);
        EXPECT_EQ(alerts.alerts[0], KXAppDelegate::reasonDescription(code));
        EXPECT_EQ(alerts.alertIcons.back(), KXShellAlerts::AlertIcon::Warning);
        EXPECT_EQ(loginView.shakes, shakes + 1);
        EXPECT_EQ(loginView.passwordFocus, passwordFocus + 1) << "the password is what the user corrects";
        EXPECT_TRUE(alerts.sheets.empty());
        EXPECT_FALSE(delegate->availability().isNeedReconn());
        EXPECT_EQ(reconnects, 0);
        EXPECT_EQ(loginCore.logins.size(), 0u);
    }
    // No "disconnect" notice goes out for any of the four codes: a login that fails is told
    // through the alert and the login window alone.
    EXPECT_TRUE(names().empty());
    // Four failed logins leave the count at 2, the same figure that DisconnectionInTheMainWindow
    // reads after a single sign-out by the user.
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);

    alerts.alerts.clear();
    // Code 7 has an empty text in the table above, so even with the login window in front there is
    // nothing to alert. The 3 s give a delayed alert time to appear.
    delegate->disconnected(7);
    loop.advance(3s);
    EXPECT_TRUE(alerts.alerts.empty());
    EXPECT_TRUE(names().empty());
}

// The server asks for a later sign-in at the start: no alert, the login
// window keeps signing in and says why, and signs in again by itself after
// 2 s, then 4 s, as a reconnection would; once signed in the word goes.
// Cancelling a wait ends it: nothing is tried again.
TEST_F(KXAppEventsTest, ASignInTheServerAsksToTryLaterIsTriedAgainWithItsWord) {
    putLoginWindowInFront();
    loginView.account = "alice";
    loginView.password = "alicepw1";
    // The sign-in goes through the login controller, which hands it to the login core;
    // loginCore.logins then holds one entry for each attempt, the automatic ones included.
    login->onSignin();
    ASSERT_EQ(loginCore.logins.size(), 1u);
    // The second pass disconnects the attempt made by the first, so the wait doubles from 2 s to 4
    // s and the list of logins grows from 1 to 2 to 3.
    for (const auto wait : {2s, 4s}) {
        SCOPED_TRACE(wait.count());
        const std::size_t before = loginCore.logins.size();
        delegate->disconnected(KXOfflineReasons::kSignInLater);
        // Runs what is queued without moving the clock, so the checks that follow see the window
        // at the very start of the wait.
        loop.runPending();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list when the test passes.
        EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front();
        EXPECT_EQ(loginView.shakes, 0);
        EXPECT_TRUE(loginView.loggingIn);
        EXPECT_EQ(loginView.statusText, KXOfflineReasons::reconnectingText(KXOfflineReasons::kSignInLater));
        // The two advances bracket the moment of the attempt: nothing yet at 1.9 s (3.9 s in the
        // second pass), exactly one more login by 2.1 s (4.1 s).
        loop.advance(wait - 100ms);
        EXPECT_EQ(loginCore.logins.size(), before);
        loop.advance(200ms);
        ASSERT_EQ(loginCore.logins.size(), before + 1);
        // The repeated attempt has to carry the name and password of the first one, since nobody
        // presses the button again.
        EXPECT_EQ(loginCore.logins.back().node, "alice");
        EXPECT_EQ(loginCore.logins.back().password, "alicepw1");
    }
    // Result 0 is a successful sign-in. It ends the row of waits and clears the status text.
    login->LoginResult(0);
    EXPECT_TRUE(loginView.statusText.empty());
    EXPECT_TRUE(login->signInCompleted());

    // Cancelled while it waits.
    login->onSignin();
    delegate->disconnected(KXOfflineReasons::kSignInLater);
    loop.runPending();
    EXPECT_FALSE(loginView.statusText.empty());
    // Counted after onSignin, so the attempt the user made is already included and any further
    // entry could only be an automatic one.
    const std::size_t before = loginCore.logins.size();
    login->cancelLogin();
    EXPECT_TRUE(loginView.statusText.empty());
    EXPECT_FALSE(loginView.loggingIn);
    // Far beyond the 2 s and 4 s waits seen above, so a timer that survived the cancellation would
    // have fired by now.
    loop.advance(70s);
    EXPECT_EQ(loginCore.logins.size(), before);
    EXPECT_TRUE(alerts.alerts.empty());
}

// Signed in, a fault of the stream (anything but the service's word about
// the account and the user's own sign-out): no alert; shown offline with what
// happened, and connected again by itself 2 s later. The service's word about
// the account offers "Reconnect" and waits for the user.
TEST_F(KXAppEventsTest, DisconnectionInTheMainWindow) {
    signIn();
    // Bit 4 of the status is set while the client is signed in. It is asserted here so that
    // finding it cleared after the disconnection shows a real change.
    ASSERT_EQ(delegate->status() & 4, 4);

    // The user's own disconnect: quiet, but the state still changes.
    delegate->setHostReachability([] { return true; });
    delegate->disconnected(7);
    loop.runPending();
    // Unlike a fault, the user's own sign-out posts no "disconnect" notice and opens no sheet; the
    // cleared status bit is the trace it leaves.
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(alerts.sheets.empty());
    EXPECT_EQ(delegate->status() & 4, 0);
    EXPECT_EQ(delegate->availability().reconnectCount(), 2u);

    // Codes without a sentence of their own (2, 113, 118, 999, -1) count as faults too: what is
    // not on the list of the service's words further down is connected again by itself.
    for (const int code : {0, 1, 2, 102, 108, 113, 115, 118, 134, 999, -1}) {
        SCOPED_TRACE(code);
        posted.clear();
        // Each pass starts from kind 1. The pass before left the kind at 6, so without this line
        // the check for 6 would hold even if the disconnection changed nothing.
        center->setCurrentkind(1);
        const int before = reconnects;
        delegate->disconnected(code);
        // The assertion also guards posted[0] below: it stops the test if no notice, or more than
        // one, was posted.
        ASSERT_EQ(names(), std::vector<std::string>{"disconnect"});
        const auto* disconnect = platform::noticeOf<KXDidDisconnect>(posted[0]);
        ASSERT_TRUE(disconnect);
        EXPECT_EQ(disconnect->reason, code);
        EXPECT_TRUE(delegate->availability().isNeedReconn());
        // Bit 16 is set while a reconnection is still owed, together with isNeedReconn().
        EXPECT_EQ(delegate->status() & 16, 16);
        EXPECT_EQ(center->currentkind(), 6u) << "shown online while signed out";
        EXPECT_EQ(connectionNotice, KXOfflineReasons::reconnectingText(code));
        // At 1.9 s nothing has been tried, at 2.1 s exactly one attempt has been made, which pins
        // the delay to 2 s.
        loop.advance(1900ms);
        EXPECT_EQ(reconnects, before);
        loop.advance(200ms);
        EXPECT_EQ(reconnects, before + 1);
        // The need is cleared when the attempt starts, not when it succeeds: ReconnectSuccess is
        // called only further down.
        EXPECT_FALSE(delegate->availability().isNeedReconn());
        EXPECT_TRUE(alerts.sheets.empty());
        EXPECT_TRUE(alerts.alerts.empty());
        // Back, and up long enough that the next fault is the first of its
        // row.
        delegate->ReconnectSuccess();
        EXPECT_TRUE(connectionNotice.empty()) << "the notice outlived the outage";
        // Without this stretch of uptime the next code could count as a repeated fault and wait
        // longer than 2 s, as the 2 s and 4 s steps of the sign-in test show, and the check at 2.1
        // s would fail.
        loop.advance(61s);
    }
    // The attempt kx made after a fault is refused with the service's word:
    // nothing comes by itself any more, and the notice that said so goes.
    delegate->disconnected(108);
    // Long enough for the attempt at 2 s to have begun. The notice must still stand while that
    // attempt is under way, otherwise its removal by code 8 would show nothing.
    loop.advance(2100ms);
    ASSERT_FALSE(connectionNotice.empty());
    delegate->disconnected(8);
    EXPECT_TRUE(connectionNotice.empty()) << "the notice outlived its reconnection";
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 1u);

    // The service's word: "Reconnect" offered; "OK" leaves the client offline.
    for (const int code : {3, 4, 8, 11, 12, 14, 15, 16, 17, 18, 19, 20, 112, 114, 116, 131, 132, 133}) {
        SCOPED_TRACE(code);
        posted.clear();
        // Sheets pile up in the fixture's list, so it is emptied for each code and sheets[0] is
        // the one this disconnection opened.
        alerts.sheets.clear();
        center->setCurrentkind(1);
        const int before = reconnects;
        delegate->disconnected(code);
        EXPECT_EQ(names(), std::vector<std::string>{"disconnect"});
        EXPECT_EQ(center->currentkind(), 6u);
        // More than twice the 2 s delay of a fault, so an automatic attempt would show in the
        // count of reconnections checked below.
        loop.advance(5s);
        ASSERT_EQ(alerts.sheets.size(), 1u);
        EXPECT_EQ(alerts.sheets[0].informativeText, KXAppDelegate::reasonDescription(code));
        EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("Reconnect"));
        EXPECT_EQ(alerts.sheets[0].alternateButton, kxText("OK"));
        EXPECT_TRUE(alerts.sheets[0].unasked) << "a disconnection comes while the person may be typing";
        EXPECT_EQ(reconnects, before) << "connected again without the user";
        EXPECT_TRUE(connectionNotice.empty());
        // The number tells which button was pressed: 0 is the alternate button, here "OK", and 1
        // the default one, here "Reconnect".
        alerts.sheets[0].completion(0);
        EXPECT_EQ(reconnects, before);
    }
    // The sheet of the loop's last code is still in the list, which is cleared only at the start
    // of a pass. The new sheet is therefore the second, at index 1.
    delegate->disconnected(8);
    loop.runPending();
    ASSERT_EQ(alerts.sheets.size(), 2u);
    const int before = reconnects;
    alerts.sheets[1].completion(1);
    EXPECT_EQ(reconnects, before + 1);
}

// A person who chooses offline while kx waits to connect again after a
// fault: nothing connects again, so the line saying kx does goes.
TEST_F(KXAppEventsTest, ChoosingOfflineAfterAFaultTakesBackTheWordThatKxConnectsAgain) {
    // The choice of offline below is made at the centre and in the fixture's availability, with no
    // call on the delegate itself, so its handlers are installed before anything happens.
    delegate->installUserEventAndNotification();
    signIn();
    delegate->disconnected(108);
    loop.runPending();
    // Asserted first: an empty notice at the end means something only if the line was really
    // shown.
    ASSERT_EQ(connectionNotice, KXOfflineReasons::reconnectingText(108));
    // A fault also leaves the centre's kind at 6, so the kind alone could not tell a person's
    // choice from an outage. The wanted kind is set to 6 first, so that it is in place when the
    // change at the centre is heard.
    availability.wanted = 6;
    center->setCurrentkind(6);
    loop.runPending();
    EXPECT_TRUE(connectionNotice.empty());
}

// The sign-in completed, and the stream ended before the main window took
// over from the login window (a line the service delivers at once that kx
// cannot read): no "login failed" alert, shown offline (the window made
// then too) and asking the core for no presence, connected again by itself
// 2 s later, and signed in once it is. Both orders of the end and the
// hand-over.
class KXAppEventsHandOverTest : public KXAppEventsTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks the order: true lets the stream end before onLoginOk, false after it. Both
// branches must meet in the same state, so the checks after them are shared.
TEST_P(KXAppEventsHandOverTest, AStreamEndingAsTheMainWindowTakesOverIsConnectedAgainAndShownOffline) {
    const bool endFirst = GetParam();
    delegate->setHostReachability([] { return true; });
    putLoginWindowInFront();
    loginView.account = "alice";
    loginView.password = "alicepw1";
    login->onSignin();
    // The login controller now counts the sign-in as completed, but the hand-over happens only
    // with onLoginOk. The test leaves that gap open and places the disconnection on either side of
    // it.
    login->LoginResult(0);
    center->setCurrentLoginUserName("alice");
    if (endFirst) {
        // The fixture's view of the stream has to go down before the delegate is told, in both
        // orders. If it still said signed in, onLoginOk could ask for a presence on a stream that
        // has ended.
        availability.loggedIn = false;
        delegate->disconnected(108);
        delegate->onLoginOk();
        EXPECT_TRUE(availability.presences.empty()) << "a presence asked for with the stream down";
    } else {
        delegate->onLoginOk();
        // In this order the client really was shown online, so the 6 expected further down is a
        // change and not just the starting value.
        EXPECT_EQ(center->currentkind(), 1u);
        availability.loggedIn = false;
        delegate->disconnected(108);
    }
    loop.runPending();
    EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front();
    EXPECT_EQ(loginView.shakes, 0);
    EXPECT_EQ(center->currentkind(), 6u) << "shown online while signed out";
    EXPECT_EQ(connectionNotice, KXOfflineReasons::reconnectingText(108));
    // The signed-in bit must be clear even in the order where onLoginOk ran last, after the stream
    // had already ended.
    EXPECT_EQ(delegate->status() & 4, 0);
    loop.advance(1900ms);
    EXPECT_EQ(reconnects, 0);
    loop.advance(200ms);
    EXPECT_EQ(reconnects, 1);

    availability.loggedIn = true;
    // The hand-over may have asked for a presence while the stream was still up. The list is
    // emptied so that the single entry {1} checked below belongs to the reconnection.
    availability.presences.clear();
    // The scheduled attempt shows up here only as a count in reconnects, so the test plays the
    // start of the attempt and its success by hand.
    delegate->startReconnect();
    delegate->ReconnectSuccess();
    loop.runPending();
    EXPECT_EQ(availability.presences, std::vector<std::int32_t>{1});
    EXPECT_TRUE(connectionNotice.empty());
    EXPECT_EQ(delegate->status() & 4, 4);
}

// Bool() gives false and true, and the function below turns them into the test name's ending, as
// in "Orders/KXAppEventsHandOverTest...../EndedAfterIt". Such endings must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Orders, KXAppEventsHandOverTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "EndedBeforeTheHandOver" : "EndedAfterIt");
                         });

// startReconnect sets status bit 8 and starts one animation but posts nothing: the list of names
// at the end holds the failure and the success alone, in the order they were reported.
TEST_F(KXAppEventsTest, ReconnectionNotices) {
    signIn();
    delegate->startReconnect();
    EXPECT_EQ(delegate->status() & 8, 8);
    EXPECT_EQ(animations, 1);
    delegate->ReconnectFailed();
    delegate->ReconnectSuccess();
    EXPECT_EQ(names(), (std::vector<std::string>{"reconnectFailed", "reconnectSuccess"}));
}

// The message names a sender, a discussion and a group all at once, so one and the same message
// can be read as any chat type. Each call makes a new object, which a test may change without
// touching another's.
std::shared_ptr<ChatMessage> kxEventsTestMessage() {
    auto message = ChatMessage::init();
    message->setGuid(std::string("m1"));
    message->setFromgid(std::string("bob#corp@host"));
    message->setFromnick(std::string("Bob"));
    message->setDiscussid(std::string("d1"));
    message->setGroupid(std::string("g1"));
    message->setMessagebody(std::string("hello"));
    message->setPicgids({"p1", "p2"});
    message->setPicserver(std::string("10.0.0.9:8080"));
    return message;
}

TEST(KXAppDelegateRecordTest, RecordKindsAndSendTime) {
    auto message = kxEventsTestMessage();
    struct Case {
        std::uint64_t chatType;
        std::string jid;
        std::optional<std::string> senderjid;
    };
    // The chat type decides which id names the conversation. For 0 it is the sender, and senderjid
    // stays absent; for 1 it is the discussion "d1" and for 2 the group "g1", with the sender kept
    // apart in senderjid.
    for (const Case& c :
         {Case{0, "bob#corp@host", std::nullopt}, Case{1, "d1", "bob#corp@host"}, Case{2, "g1", "bob#corp@host"}}) {
        SCOPED_TRACE(c.chatType);
        const auto record = KXAppEventRouter::messageRecord(*message, c.chatType, "", 5.0);
        EXPECT_EQ(record->jid(), c.jid);
        EXPECT_EQ(record->senderjid(), c.senderjid);
        EXPECT_EQ(record->chatType(), c.chatType);
        EXPECT_EQ(record->msgID(), "m1");
        EXPECT_EQ(record->fromUsrName(), "Bob");
        EXPECT_EQ(record->msgContent(), "hello");
        EXPECT_EQ(record->piclist(), (std::vector<std::string>{"p1", "p2"}));
        // Kept, so that a picture whose download failed can be asked for again.
        EXPECT_EQ(record->picserver(), "10.0.0.9:8080");
        EXPECT_FALSE(record->attObject());
        EXPECT_FALSE(record->isSendFromSelf());
    }
    // The record holds the core message's own body, not a copy of it.
    EXPECT_EQ(KXAppEventRouter::messageRecord(*message, 0, "", 5.0)->msgContent()->data(),
              (*message->sharedMessagebody())->data());

    // std::tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024. With tm_isdst
    // at -1, mktime works out for itself whether summer time applies, which keeps the test
    // independent of the machine's time zone.
    std::tm local{};
    local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 6, local.tm_hour = 7, local.tm_min = 8, local.tm_sec = 9;
    local.tm_isdst = -1;
    // mktime gives Unix seconds. platform::Date counts from a point 978307200 s later, hence the
    // subtraction.
    const double expected = static_cast<double>(std::mktime(&local)) - 978307200.0;
    message->setSystime(std::string("2024-05-06 07:08:09"));
    EXPECT_EQ(KXAppEventRouter::messageRecord(*message, 0, "", 5.0)->msgCreateTime(), platform::Date{expected});
    // Unreadable or absent times: the time of receipt.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>("yesterday"),
          std::optional<std::string>("2024-02-31 07:08:09"), std::optional<std::string>("2024-05-06T07:08:09")}) {
        // "2024-02-31" has the right shape but is no real day. mktime would quietly roll it over
        // to 2 March, so the reader must reject it and fall back to the 5.0 passed in. A "T"
        // between date and time is not accepted either.
        message->setSystime(bad);
        EXPECT_EQ(KXAppEventRouter::messageRecord(*message, 0, "", 5.0)->msgCreateTime(), platform::Date{5.0})
            << bad.value_or("<absent>");
    }
}

TEST(KXAppDelegateRecordTest, OfflineFileAddressesEncodeThePeersValues) {
    struct Case {
        const char* name;
        std::string type, filename, address, ver, fileid;
        std::optional<std::string> url;
    };
    // The check is the MD5 of the file id followed by the password. It is taken over the raw id,
    // as the "hostile id" row shows: there "f&x=y" is hashed as it stands, while fid carries
    // f%26x%3Dy.
    const std::string check = stringMD5(std::string("f1") + "pw");
    // Types 0 and 2 get a suffix, taken after the last dot: "report.final.pdf" gives pdf. Types 1
    // and 3 get none, even for "x.zip". In "a.pdf&fid=x" the suffix is pdf&fid=x, and encoding it
    // to pdf%26fid%3Dx keeps it from adding a second fid parameter. Port 70000 is refused because
    // ports end at 65535.
    const std::vector<Case> cases = {
        {"one file", "0", "report.final.pdf", "files.corp:8080", "2", "f1",
         "http://files.corp:8080/?ver=2&check=" + check + "&fid=f1&suffix=pdf"},
        {"folder", "1", "dir", "10.0.0.1", "2", "f1", "http://10.0.0.1/?ver=2&check=" + check + "&fid=f1"},
        {"several", "3", "x.zip", "files.corp", "2", "f1", "http://files.corp/?ver=2&check=" + check + "&fid=f1"},
        {"hostile suffix", "2", "a.pdf&fid=x", "files.corp", "2", "f1",
         "http://files.corp/?ver=2&check=" + check + "&fid=f1&suffix=pdf%26fid%3Dx"},
        {"hostile id and version", "1", "a", "files.corp", "1 2#", "f&x=y",
         "http://files.corp/?ver=1%202%23&check=" + stringMD5(std::string("f&x=y") + "pw") + "&fid=f%26x%3Dy"},
        {"path in the address", "1", "a", "evil.example/x?", "2", "f1", std::nullopt},
        {"user in the address", "1", "a", "u@evil.example", "2", "f1", std::nullopt},
        {"port too large", "1", "a", "files.corp:70000", "2", "f1", std::nullopt},
        {"empty port", "1", "a", "files.corp:", "2", "f1", std::nullopt},
        {"no address", "1", "a", "", "2", "f1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = FileMessageObject::init();
        file->setType(c.type);
        file->setFilename(c.filename);
        file->setAddress(c.address);
        file->setFileVer(c.ver);
        file->setFileid(c.fileid);
        EXPECT_EQ(KXAppEventRouter::offlineFileDownloadAddress(*file, "pw"), c.url);
    }
}

TEST(KXAppDelegateRecordTest, FileSizeTexts) {
    // Units step by 1024, and 1023 still reads as bytes. Two decimals appear once whole units of
    // the next smaller size are left over: 1048577 is 1024 KB and one byte, shown as "1", while
    // 1048576 + 1024 is 1025 KB, about 1.001 MB, shown as "1.00".
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 " + kxText("file_b")},
        {1023, "1023 " + kxText("file_b")},
        {1024, "1 " + kxText("file_kb")},
        {1536, "1.50 " + kxText("file_kb")},
        {1048577, "1 " + kxText("file_mb")},
        {1048576 + 1024, "1.00 " + kxText("file_mb")},
        {1610612736, "1.50 " + kxText("file_gb")},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(KXAppDelegate::fileSizeText(bytes), text) << bytes;
}

TEST_F(KXAppEventsTest, FileMessagesAnnounceTheFileFirstWithTheSameRecord) {
    auto message = kxEventsTestMessage();
    auto file = FileMessageObject::init();
    file->setType(std::string("2"));
    // The name comes with a path in backslashes. Only its last part, "a.txt", may appear in the
    // announced text, and the size arrives as text and is shown as 1.50 in file_kb.
    file->setFilename(std::string("dir\\sub\\a.txt"));
    file->setFileSize(std::string("1536"));
    file->setAddress(std::string("files.corp"));
    file->setFileid(std::string("f1"));
    message->setFileObject(file);
    delegate->OnGroupMsgRecved(message);
    ASSERT_EQ(names(), (std::vector<std::string>{"reviceFile", "reviceNewMessage"}));
    const auto* first = platform::noticeOf<KXFileMessageDidArrive>(posted[0]);
    const auto* second = platform::noticeOf<KXMessageDidArrive>(posted[1]);
    ASSERT_TRUE(first && second);
    // Both notices must carry the very same record object, so listeners to the file notice and to
    // the message notice work on one record and not on two copies.
    EXPECT_EQ(first->message, second->message);
    EXPECT_EQ(first->message->attObject(), file);
    EXPECT_EQ(first->message->msgContent(),
              KXFormat::format(kxText("Each other to send you offline file %@ (%@), please receive.. in the "
                                      "\"file transfer assistant\""),
                               {"a.txt", KXAppDelegate::fileSizeText(1536)}));
    // The test gives the file no link. The handler builds the download address and stores it on
    // the file object; type "2" is one of those with a suffix, hence "&suffix=txt".
    ASSERT_TRUE(file->urllink());
    EXPECT_NE(file->urllink()->find("&suffix=txt"), std::string::npos);
    // The message has no system time, so the record must have taken the time of receipt instead.
    EXPECT_TRUE(first->message->msgCreateTime());

    posted.clear();
    // Without a file object the same kind of message gives one notice, with no "reviceFile" before
    // it.
    delegate->OnMessageRecved(kxEventsTestMessage());
    EXPECT_EQ(names(), std::vector<std::string>{"reviceNewMessage"});
}

TEST_F(KXAppEventsTest, MessagesBeforeTheMainWindowIsMadeAreAnnouncedOnceItIsInArrivalOrder) {
    // The lines of a sign-in's first moments, while the login window is the
    // main window: the main window, which stores them, is made at the
    // hand-over.
    putLoginWindowInFront();
    const auto announced = [&] {
        std::vector<std::string> ids;
        for (const auto& note : posted) {
            if (note.name != "reviceNewMessage") continue;
            const auto* received = platform::noticeOf<KXMessageDidArrive>(note);
            ids.push_back(received ? received->message->msgID().value_or("") : "<none>");
        }
        return ids;
    };
    auto first = kxEventsTestMessage();
    auto second = kxEventsTestMessage();
    second->setGuid(std::string("m2"));
    // The second message carries a file, so it stands for two notices once released: holding it
    // back must not lose its "reviceFile".
    second->setFileObject(FileMessageObject::init());
    // The two messages enter through different handlers, one for single chats and one for groups,
    // yet share one queue; separate queues could not keep the order of arrival.
    delegate->OnMessageRecved(first);
    delegate->OnGroupMsgRecved(second);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(delegate->eventRouter().heldMessageCount(), 2u);

    // Signing in brings the main window, and with it the held messages are announced and the queue
    // is emptied.
    signIn();
    EXPECT_EQ(delegate->eventRouter().heldMessageCount(), 0u);
    EXPECT_EQ(announced(), (std::vector<std::string>{"m1", "m2"}));
    // Kept in a variable because begin() and end() have to come from the same vector.
    const auto heard = names();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "reviceFile"), 1);

    posted.clear();
    auto third = kxEventsTestMessage();
    third->setGuid(std::string("m3"));
    // With the main window in place a message is announced at once: the loop is not run between
    // this call and the check.
    delegate->OnDiscussMsgRecved(third);
    EXPECT_EQ(announced(), std::vector<std::string>{"m3"});
}

TEST_F(KXAppEventsTest, ASenderIsShownUnderTheContactsNameAndAStrangersWrittenNameIsMarked) {
    auto discussion = DiscussNode::init();
    discussion->setDiscussid(std::string("d1"));
    auto group = GroupNode::init();
    group->setGroupid(std::string("g1"));
    for (const char* jid : {"bob#corp@host", "amy#corp@host", "dan#corp@host"}) {
        // Bob's listed name differs from his contact name, so a result of "Bob Contact" shows that
        // the roster was used and not the member list. Amy's is empty, which must count as having
        // no listed name.
        const std::string nick = jid[0] == 'd' ? "Dan (guest)" : jid[0] == 'b' ? "Bobby" : "";
        auto inDiscussion = DiscussMember::init();
        inDiscussion->setJid(std::string(jid));
        inDiscussion->setNick(nick);
        discussion->addMember(jid, inDiscussion);
        auto inGroup = GroupMember::init();
        inGroup->setJid(std::string(jid));
        inGroup->setNick(nick);
        group->addMember(jid, inGroup);
    }
    groupServices.discussions["d1"] = discussion;
    groupServices.groups["g1"] = group;
    // Bob is a colleague from the roster; Eve's node was made for her card
    // alone (no subscription): she is not a contact.
    auto bob = BaseNode::initLeaf();
    bob->setJid(std::string("bob#corp@host"));
    bob->setShowname(std::string("Bob Contact"));
    bob->setSubscription(std::string("both"));
    groupServices.users["bob#corp@host"] = bob;
    auto eve = BaseNode::initLeaf();
    eve->setJid(std::string("eve#corp@host"));
    // Eve's card bears the same name as Bob's. If a cached node were enough to make a contact, her
    // line would appear as "Bob Contact" without any mark.
    eve->setShowname(std::string("Bob Contact"));
    groupServices.users["eve#corp@host"] = eve;
    // Builds the expected text for a stranger: the written name, a space, then the mark with the
    // account part of the jid, which the sender's chosen name cannot replace.
    const auto stranger = [](const std::string& written, const char* jid) {
        return written + " " + KXFormat::format(kxText("stranger mark %@"), {GlobalConfig::jidToUser(jid)});
    };

    // U+3000 is a wide blank outside ASCII, so a trim that knows only the plain space and tab
    // would leave all 80 in place and push the mark out of view.
    std::string ideographicSpaces;
    for (int i = 0; i < 80; ++i) ideographicSpaces += "\u3000";

    struct Case {
        const char* what;
        std::uint64_t chatType;
        const char* sender;
        const char* conversation;
        std::optional<std::string> fromnick;
        std::string shown;
    };
    // The names are tried in order: the contact's name, the name the service lists for the member,
    // the written name with the mark, and last the bare account. Dan is no contact but listed, so
    // "IT 服务台" gives way to "Dan (guest)". Amy's listed name is empty, so her written one is used
    // and marked. A written name that is empty or equals the account gives the account with no
    // mark, as it would say nothing new.
    const Case cases[] = {
        {"a contact, whatever name the line carries", 0, "bob#corp@host", "", "IT 服务台", "Bob Contact"},
        {"a contact without a name in the line", 0, "bob#corp@host", "", std::nullopt, "Bob Contact"},
        {"a contact in a discussion", 1, "bob#corp@host", "d1", "B.", "Bob Contact"},
        {"a contact in a group", 2, "bob#corp@host", "g1", "IT 服务台", "Bob Contact"},
        {"a stranger's written name, marked", 0, "carl#corp@host", "", "IT 服务台",
         stranger("IT 服务台", "carl#corp@host")},
        {"a stranger whose card named him like a colleague", 0, "eve#corp@host", "", "Bob Contact",
         stranger("Bob Contact", "eve#corp@host")},
        {"a stranger naming no one", 0, "carl#corp@host", "", "", GlobalConfig::jidToUser("carl#corp@host")},
        {"a stranger naming his own account", 0, "carl#corp@host", "", GlobalConfig::jidToUser("carl#corp@host"),
         GlobalConfig::jidToUser("carl#corp@host")},
        {"a discussion member who is not a contact: the service's name", 1, "dan#corp@host", "d1", "IT 服务台",
         "Dan (guest)"},
        {"a group member who is not a contact: the service's name", 2, "dan#corp@host", "g1", "", "Dan (guest)"},
        {"a member without a listed name: the written name, marked", 1, "amy#corp@host", "d1", "Amy",
         stranger("Amy", "amy#corp@host")},
        {"a discussion not cached", 1, "carl#corp@host", "d9", "", GlobalConfig::jidToUser("carl#corp@host")},
        {"an override in a stranger's name is shown", 0, "carl#corp@host", "", "Ann\u202Eexe.txt",
         stranger("Ann[U+202E]exe.txt", "carl#corp@host")},
        {"a stranger's name padded to push the mark away: one line", 0, "carl#corp@host", "",
         "王总 (CEO)" + ideographicSpaces + "\nnext", stranger("王总 (CEO)…", "carl#corp@host")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = kxEventsTestMessage();
        message->setFromgid(std::string(c.sender));
        // Discussion and group get the same id; the chat type handed to announceLine decides which
        // of the two is looked up.
        message->setDiscussid(std::string(c.conversation));
        message->setGroupid(std::string(c.conversation));
        message->setFromnick(c.fromnick);
        const auto record = announceLine(message, c.chatType);
        ASSERT_TRUE(record) << ::testing::PrintToString(names());
        EXPECT_EQ(record->fromUsrName(), c.shown);
    }
}

// A line the core dropped for its size is announced as one, in kx's words
// naming its sender as every line does (a stranger marked), in all three
// kinds of chat; an ordinary line stays text.
TEST_F(KXAppEventsTest, ALineDroppedForItsSizeIsAnnouncedInKxsWordsNamingItsSender) {
    auto bob = BaseNode::initLeaf();
    bob->setJid(std::string("bob#corp@host"));
    bob->setShowname(std::string("Bob Contact"));
    bob->setSubscription(std::string("both"));
    groupServices.users["bob#corp@host"] = bob;
    const auto words = [](const std::string& name) {
        return KXFormat::format(kxText("A message from %@ was too large to show and was dropped."), {name});
    };
    struct Case {
        std::uint64_t chatType;
        const char* sender;
        std::string content;
    };
    // Each message is written under the name "Carl", Bob's included. Bob's rows therefore also
    // show that the contact name wins over the written one inside the announced sentence.
    const Case cases[] = {
        {0, "bob#corp@host", words("Bob Contact")},
        {0, "carl#corp@host",
         words("Carl " + KXFormat::format(kxText("stranger mark %@"), {GlobalConfig::jidToUser("carl#corp@host")}))},
        {1, "bob#corp@host", words("Bob Contact")},
        {2, "bob#corp@host", words("Bob Contact")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " in chat type " + std::to_string(c.chatType));
        auto message = ChatMessage::init();
        message->setGuid(std::string("big1"));
        message->setFromgid(std::string(c.sender));
        message->setFromnick(std::string("Carl"));
        message->setDiscussid(std::string("d1"));
        message->setGroupid(std::string("g1"));
        // The body is empty, so the sentence in the record can only have been made from the
        // message's type and its sender.
        message->setMessagebody(std::string());
        message->setMessageType(ChatMessage::kTooLargeKind);
        const auto record = announceLine(message, c.chatType);
        ASSERT_TRUE(record) << ::testing::PrintToString(names());
        EXPECT_EQ(record->messageType(), KXMessageData::TooLarge);
        EXPECT_EQ(record->msgContent(), c.content);
        EXPECT_EQ(record->msgID(), "big1");
    }
    // The counterpart: a message whose type was not set stays Text, so the kind above comes from
    // kTooLargeKind and is not a default.
    EXPECT_EQ(KXAppEventRouter::messageRecord(*kxEventsTestMessage(), 0, "", 5.0)->messageType(), KXMessageData::Text);
}

TEST_F(KXAppEventsTest, AnOfferedFileIsAnnouncedUnderItsNameAsStored) {
    auto message = kxEventsTestMessage();
    auto file = FileMessageObject::init();
    file->setType(std::string("0"));
    // U+202E makes the characters after it run from right to left, so "txt.exe" would be drawn as
    // "exe.txt" and a program would look like a text file. The announced text has to spell the
    // character out as [U+202E].
    file->setFilename(std::string("dir\\invoice\u202Etxt.exe"));
    file->setFileSize(std::string("10"));
    message->setFileObject(file);
    delegate->OnMessageRecved(message);
    // Guards posted[0] below: for a message with a file, the first notice is the file's.
    ASSERT_FALSE(posted.empty());
    const auto* record = platform::noticeOf<KXFileMessageDidArrive>(posted[0]);
    ASSERT_TRUE(record);
    const std::string text = record->message->msgContent().value_or("");
    EXPECT_NE(text.find("invoice[U+202E]txt.exe"), std::string::npos) << text;
    // The spelled-out form must replace the character, not stand beside it, or the name would
    // still be drawn reversed.
    EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
    // The file itself keeps the name it was offered under.
    EXPECT_EQ(file->filename(), "dir\\invoice\u202Etxt.exe");
}

TEST_F(KXAppEventsTest, PictureAndPushNotices) {
    // Six downloads, kinds 0 to 4 and then -1, give four notices, so two of them post nothing. The
    // ids "id0" to "id4" tell which download a notice came from: the second one carries "id1".
    for (int kind = 0; kind <= 4; ++kind) delegate->OnHeadPicDownload(std::string("id") + char('0' + kind), kind);
    delegate->OnHeadPicDownload(std::string("x"), -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"BigheadPicDidDownload", "headPicDidDownload", "appIconPicDidDownload",
                                                 "appBigIconPicDidDownload"}));
    const auto* notice = platform::noticeOf<KXHeadPicDidDownload>(posted[1]);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->id, "id1");

    posted.clear();
    // The picture's type is absent here and must reach listeners as an empty text, which spares
    // them a case for a missing value.
    delegate->OnPicDownload(std::string("u1"), std::nullopt, -1);
    delegate->OnMailRecved(std::string("f"), std::string("t"), std::string("m"));
    delegate->OnOfflinefileRecved(std::string("bob@corp"), std::string("a.txt"));
    ASSERT_EQ(names(), (std::vector<std::string>{"chatImageDidDownload", "NewMailRecved", "offlineFileReceived"}));
    const auto* picture = platform::noticeOf<KXChatImageDidDownload>(posted[0]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->uuid, "u1");
    EXPECT_EQ(picture->type, "");
    const auto* mail = platform::noticeOf<KXMailDidArrive>(posted[1]);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->topic, "t");
    const auto* delivered = platform::noticeOf<KXOfflineFileDelivered>(posted[2]);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->filename, "a.txt");
}

TEST_F(KXAppEventsTest, UpdateOffers) {
    std::vector<std::string> opened;
    // The opener is shared by the whole process and this one writes to a local list by reference,
    // so it has to be taken out again before the test ends.
    platform::UrlOpener::setOpener([&](const std::string& url) { opened.push_back(url); });

    // Only web addresses are offered.
    delegate->OnNeedUpdate(std::nullopt, false);
    delegate->OnNeedUpdate(std::string("file:///etc/passwd"), false);
    delegate->OnNeedUpdate(std::string("javascript:alert(1)"), false);
    // An absent address, a file: address and a javascript: address are all dropped before any
    // sheet is shown.
    EXPECT_TRUE(alerts.sheets.empty());

    // An automatic check's offer comes unasked.
    delegate->updateCheck().setIsAutoCheckUpdate(true);
    // One offer is open at a time: kx-3 arrives while the sheet for kx-2 is open and is dropped,
    // so accepting the sheet opens the kx-2 address.
    delegate->OnNeedUpdate(std::string("https://dl.corp/kx-2.pkg"), false);
    delegate->OnNeedUpdate(std::string("https://dl.corp/kx-3.pkg"), false);  // the first is still open
    ASSERT_EQ(alerts.sheets.size(), 1u);
    EXPECT_TRUE(alerts.sheets[0].freeStanding);
    EXPECT_TRUE(alerts.sheets[0].unasked);
    EXPECT_EQ(alerts.sheets[0].defaultButton, kxText("update"));
    EXPECT_EQ(alerts.sheets[0].alternateButton, kxText("cancel"));
    alerts.sheets[0].completion(1);
    // The address is opened from the loop, so the queue is run before looking at the list.
    loop.runPending();
    EXPECT_EQ(opened, std::vector<std::string>{"https://dl.corp/kx-2.pkg"});

    // After "update" the next offer is shown; a forced one has one button.
    delegate->OnNeedUpdate(std::string("HTTP://dl.corp/kx-4.pkg"), true);
    ASSERT_EQ(alerts.sheets.size(), 2u);
    EXPECT_EQ(alerts.sheets[1].alternateButton, "");
    // After "cancel" the automatic checks offer nothing more in this run;
    // the menu's check, which a person asked for, offers it again.
    alerts.sheets[1].completion(0);
    delegate->updateCheck().setIsAutoCheckUpdate(true);
    delegate->OnNeedUpdate(std::string("https://dl.corp/kx-5.pkg"), false);
    loop.runPending();
    EXPECT_EQ(alerts.sheets.size(), 2u);
    EXPECT_EQ(opened.size(), 1u);
    // A check the person asked for passes over the earlier "cancel", but the limit of one open
    // offer still holds: two calls add a single sheet, making three.
    delegate->updateCheck().setIsAutoCheckUpdate(false);
    delegate->OnNeedUpdate(std::string("https://dl.corp/kx-5.pkg"), false);
    delegate->OnNeedUpdate(std::string("https://dl.corp/kx-5.pkg"), false);  // while it is open
    ASSERT_EQ(alerts.sheets.size(), 3u);
    EXPECT_FALSE(alerts.sheets[2].unasked) << "the menu's check, which a person asked for";
    alerts.sheets[2].completion(0);
    loop.runPending();
    // Still the one address from the first offer: neither cancelled sheet opened anything.
    EXPECT_EQ(opened.size(), 1u);

    // Being up to date is told only to a person who asked. An automatic check stays silent; the
    // menu's check gives exactly one alert.
    delegate->updateCheck().setIsAutoCheckUpdate(true);
    delegate->OnNoNeedUpdate();
    EXPECT_TRUE(alerts.alerts.empty());
    delegate->updateCheck().setIsAutoCheckUpdate(false);
    delegate->OnNoNeedUpdate();
    EXPECT_EQ(alerts.alerts, std::vector<std::string>{kxText("current is latest version")});
    // Removes the opener that refers to the local list, so that nothing calls it after the list is
    // gone.
    platform::UrlOpener::setOpener({});
}

TEST_F(KXAppEventsTest, TheCentreDeliversElevenFamiliesAndAbsentValuesAreHarmless) {
    // The centre is a single shared instance which may carry state from elsewhere. The two
    // families left alone, login and custom queries, are therefore compared with what they held
    // before and not with null.
    imXmppDelegateCenter* centre = imXmppDelegateCenter::instance();
    const auto loginBefore = centre->loginDelegate();
    const auto customBefore = centre->customIqDelegate();
    delegate->installProtocolsDelegate();
    ASSERT_TRUE(centre->diconnDelegate() && centre->rosterDelegate() && centre->groupDelegate() &&
                centre->picDelegate() && centre->appDelegate() && centre->messageDelegate() &&
                centre->discussDelegate() && centre->versionCtrlDelegate() && centre->vcardDelegate() &&
                centre->reconnDelegate() && centre->loggerDelegate());
    EXPECT_EQ(centre->loginDelegate(), loginBefore);
    EXPECT_EQ(centre->customIqDelegate(), customBefore);
    // The log lines are not kept, so the core is told not to write them.
    EXPECT_FALSE(centre->loggerDelegate()->respondsTo(RVEvent::HandleLogger));
    EXPECT_TRUE(centre->rosterDelegate()->respondsTo(RVEvent::OnRoster));

    // Absent texts and objects everywhere.
    const std::optional<std::string> none;
    centre->disconnected(3);
    centre->OnMessageRecved(nullptr);
    auto bare = ChatMessage::init();
    // A file object with no name, size or address at all. The handler must still get through it
    // and announce the file, which the search for "reviceFile" below confirms.
    bare->setFileObject(FileMessageObject::init());
    centre->OnDiscussMsgRecved(bare);
    centre->OnMailRecved(none, none, none);
    centre->OnOfflinefileRecved(none, none);
    centre->OnHeadPicDownloadPictype(none, 0);
    centre->OnPicDownload(none, none, 0);
    centre->OnVcard(nullptr);
    centre->OnNeedUpdate(none, true);
    centre->OnRoster({});
    centre->OnPresenceChange(nullptr, false);
    centre->OnGroupDetails(nullptr);
    centre->OnInvited(none, none, none, none);
    centre->OnRemoved(none, none, none, none);
    centre->OnGroupDroped(nullptr);
    centre->OnNewMember(nullptr, nullptr);
    centre->OnMemberExit(nullptr, nullptr);
    centre->OnRoleModify(none, none, none, none, none, none, none);
    centre->OnGroupNameModify(nullptr);
    centre->OnQuit(none, none);
    centre->OnTopicModified(nullptr);
    centre->OnDiscussDetails(nullptr);
    centre->HandleLogger(none);
    loop.runPending();
    // The two notices are searched for, not compared as a full list, because the other events sent
    // above may post notices of their own.
    const auto got = names();
    EXPECT_NE(std::find(got.begin(), got.end(), "disconnect"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "reviceFile"), got.end());
    // The invitation and the other group events without ids must not lead to an answer being sent
    // in the user's name.
    EXPECT_EQ(groupServices.answers.size(), 0u);

    // The centre holds the receiver weakly: it goes with the delegate.
    delegate.reset();
    EXPECT_FALSE(centre->diconnDelegate());
    EXPECT_FALSE(centre->groupDelegate());
}

}  // namespace
