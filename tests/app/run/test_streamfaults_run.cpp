// A stream that ends by a fault that is not the service's word about the
// account, as a person meets it in the real kx: the service writes data kx
// cannot read into its stream (kx says so, shows itself offline, and is back
// without a click, waiting longer each time the new stream ends at once;
// right as the start's sign-in completes, it is no failed sign-in);
// the service asks for a later sign-in at the start (the login window says
// so and signs in by itself once it may); a server that refuses to bind the
// connection on a reconnection (said as its refusal to bind when it never
// answered the organisation's own queries, as the organisation's meaning
// when it did). What kx did is read from the service's sessions and log,
// from the names kx gives its controls, and from the screen.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxruntestsupport.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::AccessibleControl;

// What kx shows while it connects again after the service wrote data it
// could not read, and while the service asks for a later sign-in.
constexpr const char* kStreamFaultUnreadable = "The server sent data KX could not read. KX is connecting again.";
constexpr const char* kStreamFaultLater = "The server asked KX to sign in later. KX is connecting again.";
// The presence dot of the status button: online, offline.
const QColor kStreamFaultOnline(76, 175, 80);
const QColor kStreamFaultOffline(158, 158, 158);

class StreamFaultRunTest : public kxruntest::KXRunTest {
protected:
    // Waits for an available stream other than `old`; it, or empty.
    std::string waitForNewStream(const std::string& old, std::chrono::milliseconds timeout) {
        std::string now;
        waitFor(
            [&] {
                now = availableStream();
                return !now.empty() && now != old;
            },
            timeout);
        return now;
    }
    // The status button as the screen shows it now (a capture named `name`).
    QImage statusButton(const std::string& name) {
        AccessibleControl button;
        EXPECT_TRUE(waitForControl("Status", "push button", 10s, &button));
        const std::string shot = captureScreen(name);
        if (shot.empty()) return QImage();
        return QImage(QString::fromStdString(shot)).copy(button.x, button.y, button.width, button.height);
    }
};

// The service writes broken XML into kx's stream three times, each time as
// soon as kx is back: kx says what happened, shows itself offline (never the
// online dot), asks nothing of the person, and is back by itself each time,
// the third time after waiting 8 s (2 s, then 4 s, then 8 s: the streams
// ended at once).
TEST_F(StreamFaultRunTest, BrokenDataFromTheServerIsToldAndKxIsBackWithoutAClick) {
    std::string stream = availableStream();
    ASSERT_FALSE(stream.empty());
    ASSERT_GT(kxruntest::pixelsNear(statusButton("fault-before"), kStreamFaultOnline, 30), 0) << "not shown online";

    const std::chrono::seconds waits[] = {2s, 4s, 8s};
    for (std::size_t fault = 0; fault < std::size(waits); ++fault) {
        SCOPED_TRACE(fault);
        const auto written = std::chrono::steady_clock::now();
        controlOk(Json::object()
                      .set("cmd", "fault")
                      .set("to", fullJid())
                      .set("garbage", "<message><body>half a line</bo></message>"));
        if (fault == std::size(waits) - 1) {
            // The longest wait: looked at while kx is offline.
            EXPECT_TRUE(waitForControl(kStreamFaultUnreadable, "", 10s)) << "kx did not say what happened";
            const QImage dot = statusButton("fault-offline");
            const std::string now = availableStream();
            ASSERT_TRUE(now.empty() || now == stream) << "kx was back before the screen was read";
            EXPECT_EQ(kxruntest::pixelsNear(dot, kStreamFaultOnline, 30), 0) << "shown online while offline";
            EXPECT_GT(kxruntest::pixelsNear(dot, kStreamFaultOffline, 30), 0) << "not shown offline";
        }
        const std::string back = waitForNewStream(stream, 60s);
        ASSERT_FALSE(back.empty()) << "kx did not sign in again by itself";
        const auto offline = std::chrono::steady_clock::now() - written;
        std::cout << "fault " << fault + 1 << ": signed in again after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(offline).count() << " ms" << std::endl;
        EXPECT_GE(offline, waits[fault]) << "kx was back before its wait";
        stream = back;
    }
    // Back: the word goes, the dot is the online one, and no dialog came.
    EXPECT_TRUE(waitFor([&] { return !findControl(kStreamFaultUnreadable).has_value(); }, 10s))
        << "the notice stayed once kx was back";
    EXPECT_TRUE(waitFor([&] { return kxruntest::pixelsNear(statusButton("fault-back"), kStreamFaultOnline, 30) > 0; },
                        10s, 500ms))
        << "not shown online once back";
    EXPECT_TRUE(otherWindows().empty()) << "a dialog for a fault kx answers itself";
}

// Broken XML the moment kx's automatic sign-in at a start completes, while
// the login window still hands over to the main window: no "Sign-in
// Failed" alert (the sign-in did not fail; its stream ended), and kx is
// back by itself with its main window, shown online once it is.
TEST_F(StreamFaultRunTest, AStreamEndingAsTheStartsSignInCompletesIsNoFailedSignIn) {
    m_start.waitForMainWindow = false;
    ASSERT_NO_FATAL_FAILURE(restartKx());
    std::string stream;
    ASSERT_TRUE(waitFor([&] { return !(stream = availableStream()).empty(); }, 30s)) << "kx did not sign in";
    controlOk(Json::object()
                  .set("cmd", "fault")
                  .set("to", fullJid())
                  .set("garbage", "<message><body>half a line</bo></message>"));
    EXPECT_FALSE(waitForNewStream(stream, 30s).empty()) << "kx did not sign in again by itself";
    ASSERT_TRUE(waitForMainWindow(30s)) << "no main window";
    EXPECT_TRUE(
        waitFor([&] { return kxruntest::pixelsNear(statusButton("start-fault-back"), kStreamFaultOnline, 30) > 0; },
                10s, 500ms))
        << "not shown online once back";
    EXPECT_TRUE(otherWindows().empty()) << "an alert for a sign-in that completed";
}

// The service asks for a later sign-in at the start's automatic sign-in,
// every time until it lets kx in: the login window says so, with no alert,
// and kx asks again by itself; once the service lets it in, kx is signed in
// with its main window, no click on the way.
class LaterSignInRunTest : public StreamFaultRunTest {
protected:
    LaterSignInRunTest() { m_start.waitForMainWindow = false; }
    void seedService() override {
        controlOk(Json::object()
                      .set("cmd", "refuse")
                      .set("user", m_start.user)
                      .set("kind", "error")
                      .set("stage", "bind")
                      .set("condition", "resource-constraint")
                      .set("error_type", "wait"));
    }
};

TEST_F(LaterSignInRunTest, TheStartsSignInIsAskedAgainUntilTheServerLetsItIn) {
    std::string login;
    ASSERT_TRUE(waitFor([&] { return !(login = findLoginWindow()).empty(); }, 30s)) << "no login window";
    EXPECT_TRUE(waitForControl(kStreamFaultLater, "label", 30s)) << "the login window did not say why it waits";
    captureScreen("later-sign-in-waiting");
    const std::string bind = "urn:ietf:params:xml:ns:xmpp-bind";
    EXPECT_TRUE(waitFor([&] { return serviceLog(m_start.user, bind).size() >= 2; }, 30s))
        << "kx did not ask again by itself";
    EXPECT_EQ(otherWindows().size(), 1u) << "an alert beside the login window";

    controlOk(Json::object().set("cmd", "refuse").set("user", m_start.user).set("kind", "none"));
    EXPECT_TRUE(waitFor([&] { return !availableStream().empty(); }, 60s)) << "kx did not sign in by itself";
    EXPECT_TRUE(waitForMainWindow(30s)) << "no main window";
    captureScreen("later-sign-in-signed-in");
    EXPECT_TRUE(otherWindows().empty()) << "an alert was left";
}

// Signed in, the stream cut and the reconnection's binding refused with the
// standard not-allowed: from a server that never answered the organisation's
// own queries, the alert says the server refused to bind the connection;
// from the organisation's service, what it means by it.
struct BindRefusalRow {
    const char* name;
    bool organisation;  // the service answers the organisation's queries
    const char* text;
};

class BindRefusalRunTest : public StreamFaultRunTest, public ::testing::WithParamInterface<BindRefusalRow> {
protected:
    void seedService() override {
        if (GetParam().organisation) return;
        controlOk(Json::object()
                      .set("cmd", "fault")
                      .set("silent", Json::strings({"netvela:saas:list", "netvela:global:cfg", "netvelaim:session:para",
                                                    "netvelaim:mail:para"})));
    }
};

TEST_P(BindRefusalRunTest, AReconnectionsRefusedBindingSaysWhoseWordItIs) {
    const BindRefusalRow& row = GetParam();
    const std::string stream = availableStream();
    ASSERT_FALSE(stream.empty());
    // kx asked its queries (the organisation's service answered them).
    ASSERT_TRUE(waitFor([&] { return !serviceLog(m_start.user, "netvela:kx:clientinfo").empty(); }, 20s));
    if (row.organisation) {
        ASSERT_TRUE(waitFor([&] { return !serviceLog(m_start.user, "netvela:global:cfg", "out").empty(); }, 20s));
    }
    controlOk(Json::object()
                  .set("cmd", "refuse")
                  .set("user", m_start.user)
                  .set("kind", "raw")
                  .set("stage", "bind")
                  .set("xml",
                       "<iq type='error' id='bind'><error type='auth' code='405'>"
                       "<not-allowed xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
    controlOk(Json::object().set("cmd", "fault").set("to", fullJid()).set("close", true));
    const std::string dialog = waitForDialog(30s);
    ASSERT_FALSE(dialog.empty()) << "no alert for the refused binding";
    captureScreen(std::string("bind-refused-") + row.name);
    std::optional<Window> shown;
    for (const auto& window : otherWindows())
        if (window.id == dialog) shown = window;
    ASSERT_TRUE(shown);
    const std::string text = copySelectableText(*shown, row.text);
    EXPECT_NE(text.find(row.text), std::string::npos) << "the alert says: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BindRefusalRunTest,
    ::testing::Values(
        BindRefusalRow{"plain", false,
                       "The server refused to bind this connection to the account, so the sign-in cannot go on."},
        BindRefusalRow{"organisation", true, "This account cannot be used here."}),
    [](const ::testing::TestParamInfo<BindRefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
