// kx's windows as a Linux desktop user meets them: the real kx on a private
// X display with openbox and private D-Bus buses (the journey fixture).
// What the desktop was told is read back from the X server with xprop and
// xwininfo (the window's state, its urgency hint, its title, which window a
// card or an alert stays above), the tray through a status-notifier watcher
// on the private session bus (its click brings the main window back, also
// while an alert waits), and screenshots saved in the test's folder
// (paths printed; KEEP_TEST_TMP=1 keeps them).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/support/peerprocess.h"

namespace {

using namespace std::chrono_literals;
using Bus = kxtest::PrivateBuses::Bus;

class WindowsRunTest : public kxruntest::KXRunTest {
protected:
    // The first row of the organisation tree below its tabs (the window's
    // default size).
    static constexpr int kFirstTreeRowY = 100;

    // What xprop prints for the properties of a window (one line per
    // property, continuation lines included); empty when it failed.
    std::string xprop(const std::string& window, const std::vector<std::string>& properties) {
        std::vector<std::string> argv = {"xprop", "-id", window};
        argv.insert(argv.end(), properties.begin(), properties.end());
        return displayToolOutput(argv, "xprop");
    }
    bool hasProperty(const std::string& window, const std::string& property, const std::string& text) {
        return xprop(window, {property}).find(text) != std::string::npos;
    }
    // The X window a window says it stays above ("" when none), in decimal
    // like xdotool's ids.
    std::string transientFor(const std::string& window) {
        static const std::regex id("window id # (0x[0-9a-fA-F]+)");
        const std::string text = xprop(window, {"WM_TRANSIENT_FOR"});
        std::smatch found;
        if (!std::regex_search(text, found, id)) return std::string();
        return std::to_string(std::strtoul(found[1].str().c_str(), nullptr, 16));
    }
    // The visible title the window manager shows.
    std::string title(const std::string& window) {
        static const std::regex name("_NET_WM_NAME\\(UTF8_STRING\\) = \"(.*)\"");
        const std::string text = xprop(window, {"_NET_WM_NAME"});
        std::smatch found;
        return std::regex_search(text, found, name) ? found[1].str() : std::string();
    }
    bool mapped(const std::string& window) {
        return displayToolOutput({"xwininfo", "-id", window}, "xwininfo").find("Map State: IsViewable") !=
               std::string::npos;
    }
    bool minimised(const std::string& window) {
        return hasProperty(window, "WM_STATE", "Iconic") &&
               hasProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
    }
    bool urgent(const std::string& window) {
        return hasProperty(window, "WM_HINTS", "urgency hint") &&
               hasProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_DEMANDS_ATTENTION");
    }

    // Whether the window tells the window manager it may be maximised: the
    // functions of its Motif hints (set: only those listed; 0x10 maximise),
    // or no such hints at all.
    bool offersMaximising(const std::string& window) {
        static const std::regex hints("= (0x[0-9a-fA-F]+), (0x[0-9a-fA-F]+)");
        const std::string text = xprop(window, {"_MOTIF_WM_HINTS"});
        std::smatch found;
        if (!std::regex_search(text, found, hints)) return true;
        const unsigned long flags = std::strtoul(found[1].str().c_str(), nullptr, 16);
        const unsigned long functions = std::strtoul(found[2].str().c_str(), nullptr, 16);
        if (!(flags & 0x1)) return true;
        return (functions & 0x1) || (functions & 0x10);
    }

    // Alt+F4, the window manager's close (as the frame's close button
    // does), once `id` is the active window: keys sent before go to the
    // window that had the focus.
    void closeWindow(const std::string& id) {
        ASSERT_TRUE(activateWindow(id)) << "window " << id << " never became active";
        ASSERT_TRUE(key({"alt+F4"}));
    }
    // What the desktop says of a window a close left standing: the active
    // window and the window's states.
    std::string afterClose(const std::string& id) {
        const auto active = xdotool({"getactivewindow"});
        return "active window " + (active && !active->empty() ? active->front() : std::string("none")) + " (closed " +
               id + "); " + xprop(id, {"WM_STATE", "_NET_WM_STATE"});
    }
    // Waits until the window shows its contents on the display (the window
    // manager animates a window coming back from the task bar), captured
    // as NAME.png.
    bool painted(const std::string& window, const std::string& name) {
        return waitFor(
            [&] {
                const auto capture = kxruntest::captureScreen(m_display, testFolder(), name);
                const auto area = geometry(window);
                if (!capture || !area) return false;
                const QImage screen(QString::fromStdString(capture->path));
                // The middle and the top, below the frame's title.
                return !screen.isNull() &&
                       screen.pixelColor(area->x + area->width / 2, area->y + area->height / 2) != QColor(Qt::black) &&
                       screen.pixelColor(area->x + area->width / 2, area->y + 5) != QColor(Qt::black);
            },
            10s);
    }

    // kx's windows that the window manager shows, other than the main
    // window (native child windows of the main window left out).
    std::vector<Window> managedOtherWindows() {
        std::vector<Window> others;
        for (const Window& window : kxWindows())
            if (window.id != mainWindow() && hasProperty(window.id, "WM_STATE", "Normal")) others.push_back(window);
        return others;
    }

    void pushChatFromLisi(const std::string& id, const std::string& body) {
        ASSERT_NO_FATAL_FAILURE(pushToUser("<message type='chat' from='" + jidOf("lisi") + "/pc' to='" + fullJid() +
                                           "' seq_id='" + id + "'><body>" + body + "</body></message>"));
    }
};

// No tray on this desktop: the close button minimises the main window (a
// hidden one could not be found again) and kx keeps running. A message while
// it is not in front sets the urgency hint and, with nothing beside the
// window showing the unread total, puts the count into the title; bringing
// the window back clears the hint.
TEST_F(WindowsRunTest, WithoutATrayClosingMinimisesAndAMessageAsksForAttention) {
    const std::string window = mainWindow();
    ASSERT_EQ(title(window), "KX");
    ASSERT_NO_FATAL_FAILURE(closeWindow(window));
    EXPECT_TRUE(waitFor([&] { return minimised(window); }, 10s)) << afterClose(window);
    EXPECT_TRUE(kxRunning());
    captureScreen("closed-without-tray");

    ASSERT_NO_FATAL_FAILURE(pushChatFromLisi("w1", "are you there?"));
    EXPECT_TRUE(waitFor([&] { return urgent(window); }, 15s)) << xprop(window, {"WM_HINTS", "_NET_WM_STATE"});
    EXPECT_TRUE(waitFor([&] { return title(window) == "(1) KX"; }, 10s)) << title(window);

    ASSERT_TRUE(xdotool({"windowactivate", "--sync", window}));
    // Both marks go: the window manager's state and kx's own hint, which
    // kx clears a moment later, once it has the focus.
    EXPECT_TRUE(waitFor(
        [&] {
            return mapped(window) && !hasProperty(window, "WM_HINTS", "urgency hint") &&
                   !hasProperty(window, "_NET_WM_STATE", "_NET_WM_STATE_DEMANDS_ATTENTION");
        },
        10s))
        << xprop(window, {"WM_HINTS", "_NET_WM_STATE"});
    captureScreen("back-after-message");
}

// A desktop with a tray (a status-notifier watcher on the session bus): the
// close button only hides the window, and the tray icon's activation (a
// left click on it) shows it again; minimised, the same click brings it back
// de-minimised and active, and so does a second start of kx, which ends
// saying why.
class WindowsTrayRunTest : public WindowsRunTest {
protected:
    void prepareDesktop() override {
        ASSERT_TRUE(
            m_buses.startMock(std::string(KX_SOURCE_DIR) + "/testing/dbusmock/statusnotifierwatcher.py", Bus::Session))
            << m_buses.error();
    }
    // The bus name kx's tray icon registered with the watcher.
    std::string trayItem() {
        std::string output;
        if (!m_buses.call(Bus::Session, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          "org.freedesktop.DBus.Mock.GetCalls", {}, &output))
            return std::string();
        static const std::regex registered("'RegisterStatusNotifierItem', \\[<'([^']*)'>\\]");
        std::smatch found;
        return std::regex_search(output, found, registered) ? found[1].str() : std::string();
    }
    // Once kx's icon is in the tray, the main window closed into it (hidden);
    // the icon's item in `item`.
    void closeIntoTheTray(std::string& item) {
        ASSERT_TRUE(waitFor([&] { return !(item = trayItem()).empty(); }, 15s)) << "no tray icon registered";
        const std::string window = mainWindow();
        ASSERT_NO_FATAL_FAILURE(closeWindow(window));
        ASSERT_TRUE(waitFor([&] { return !mapped(window); }, 10s)) << "the window stayed: " << afterClose(window);
    }
    // A left click on the tray icon, as the desktop's tray tells it.
    ::testing::AssertionResult clickTrayIcon(const std::string& item) {
        if (m_buses.call(Bus::Session, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_buses.error();
    }
};

TEST_F(WindowsTrayRunTest, ClosingHidesTheWindowAndTheTrayOrASecondKxBringsItBack) {
    std::string item;
    const std::string window = mainWindow();
    ASSERT_NO_FATAL_FAILURE(closeIntoTheTray(item));
    EXPECT_FALSE(minimised(window));
    EXPECT_TRUE(kxRunning());
    captureScreen("closed-with-tray");

    ASSERT_TRUE(clickTrayIcon(item));
    // Shown again, the window is a new X window.
    std::string reopened;
    EXPECT_TRUE(waitFor([&] { return !(reopened = findMainWindow()).empty(); }, 10s))
        << "the tray did not bring the window back";
    if (!reopened.empty()) {
        EXPECT_TRUE(mapped(reopened));
        EXPECT_FALSE(minimised(reopened));
    }
    captureScreen("reopened-from-tray");
    ASSERT_FALSE(reopened.empty());

    // Minimised, the window is still a window of kx: the tray's click
    // brings it back all the same, de-minimised and active.
    ASSERT_TRUE(xdotool({"windowminimize", "--sync", reopened}));
    ASSERT_TRUE(waitFor([&] { return minimised(reopened); }, 10s)) << xprop(reopened, {"WM_STATE", "_NET_WM_STATE"});
    captureScreen("minimised-with-tray");
    ASSERT_TRUE(clickTrayIcon(item));
    EXPECT_TRUE(waitFor([&] { return !minimised(reopened) && mapped(reopened) && windowIsActive(reopened); }, 10s))
        << "the tray did not bring the minimised window back: " << xprop(reopened, {"WM_STATE", "_NET_WM_STATE"});
    EXPECT_TRUE(painted(reopened, "unminimised-from-tray"));

    // A second kx in the same session says why it ends, names the options
    // it did not apply, and brings the running one to the front.
    ASSERT_TRUE(xdotool({"windowminimize", "--sync", reopened}));
    ASSERT_TRUE(waitFor([&] { return minimised(reopened); }, 10s));
    kxtest::PeerProcess second;
    kxtest::PeerProcess::Launch launch;
    launch.argv = {KX_PROGRAM, "--server", "127.0.0.1:1"};
    launch.environment = m_display.environment();
    for (const auto& variable : m_buses.environment()) launch.environment.push_back(variable);
    launch.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    launch.outputFile = testFolder() + "/second-kx.log";
    ASSERT_TRUE(second.start(launch)) << second.error();
    const auto status = second.wait(20s);
    ASSERT_TRUE(status) << "the second kx did not end";
    EXPECT_NE(kxtest::PeerProcess::exitCode(*status), 0);
    const std::string said = readWholeFile(testFolder() + "/second-kx.log");
    EXPECT_NE(said.find("kx is already running"), std::string::npos) << said;
    EXPECT_NE(said.find("not applied: --server 127.0.0.1:1"), std::string::npos) << said;
    EXPECT_TRUE(waitFor([&] { return !minimised(reopened) && mapped(reopened) && windowIsActive(reopened); }, 10s))
        << "the running kx did not come to the front";
    EXPECT_TRUE(kxRunning());
    EXPECT_TRUE(painted(reopened, "front-after-second-kx"));
}

// kx in the tray with an alert it raised on its own waiting unanswered (the
// account's folder removed while a colleague writes: the "made again"
// alert): the tray icon's click brings the main window back all the same,
// the alert still up above it to be read.
TEST_F(WindowsTrayRunTest, TheTraysClickBringsTheMainWindowBackWhileAStoreAlertWaits) {
    std::string item;
    ASSERT_NO_FATAL_FAILURE(closeIntoTheTray(item));

    // The account's folder goes; the colleague's next line finds it gone.
    const std::string account = accountFolder();
    ASSERT_FALSE(account.empty());
    std::filesystem::rename(account, testFolder() + "/removed-account");
    std::filesystem::remove_all(testFolder() + "/removed-account");
    ASSERT_NO_FATAL_FAILURE(pushChatFromLisi("t1", "are you there?"));
    const std::string alert = waitForDialog(30s);
    ASSERT_FALSE(alert.empty()) << "no alert: " << tail(kxLog(), 3000);
    captureScreen("tray-with-alert");

    ASSERT_TRUE(clickTrayIcon(item));
    std::string reopened;
    EXPECT_TRUE(waitFor([&] { return !(reopened = findMainWindow()).empty() && mapped(reopened); }, 10s))
        << "the tray's click did not bring the main window back";
    captureScreen("reopened-with-alert");
    ASSERT_FALSE(reopened.empty());
    EXPECT_TRUE(painted(reopened, "reopened-with-alert-painted"));
    // The alert waits above the main window, unanswered.
    EXPECT_TRUE(mapped(alert));
    EXPECT_EQ(transientFor(alert), reopened);
    EXPECT_TRUE(stackedAbove(alert, reopened)) << "the alert lies under the main window";
    ASSERT_NO_FATAL_FAILURE(answer(alert, "Return"));
}

// A contact card (the head picture of the chat header) opens centred on the
// main window, stays above it, and closes with Escape.
TEST_F(WindowsRunTest, ACardOpensCentredOnTheMainWindowAndEscapeClosesIt) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    // The head picture at the left of the chat header, right of the list.
    ASSERT_TRUE(clickControl("Contact Card", "push button"));
    std::vector<Window> cards;
    ASSERT_TRUE(waitFor([&] { return !(cards = managedOtherWindows()).empty(); }, 20s)) << "no card";
    captureScreen("card-open");
    const Window card = cards.front();
    const auto main = geometry(mainWindow());
    ASSERT_TRUE(main);
    const int mainX = main->x + main->width / 2, mainY = main->y + main->height / 2;
    const int cardX = card.x + card.width / 2, cardY = card.y + card.height / 2;
    // Centred on the main window's frame (its title bar is above the
    // client area measured here).
    EXPECT_LE(std::abs(cardX - mainX), 12) << cardX << " vs " << mainX;
    EXPECT_LE(std::abs(cardY - mainY), 30) << cardY << " vs " << mainY;
    EXPECT_EQ(transientFor(card.id), mainWindow());

    // The card opens active (once the window manager gets to it): Escape
    // goes to it.
    ASSERT_TRUE(waitFor([&] { return windowIsActive(card.id); }, 10s)) << "the card never became active";
    ASSERT_TRUE(key({"Escape"}));
    EXPECT_TRUE(waitFor([&] { return managedOtherWindows().empty(); }, 10s)) << "the card stayed";
    captureScreen("card-closed");
}

// The settings window (the gear at the foot of the side bar) opens centred on
// the main window, titled with the program's name and without maximising;
// About (the first item of Help) stays above the main window, centred on
// it, and closes with Escape.
TEST_F(WindowsRunTest, SettingsAndAboutOpenOnTheMainWindow) {
    const auto main = geometry(mainWindow());
    ASSERT_TRUE(main);
    const auto centredOnMain = [&](const Window& window) {
        return std::abs(window.x + window.width / 2 - (main->x + main->width / 2)) <= 12 &&
               std::abs(window.y + window.height / 2 - (main->y + main->height / 2)) <= 30;
    };
    ASSERT_TRUE(clickControl("Settings", "push button"));
    std::vector<Window> opened;
    ASSERT_TRUE(waitFor([&] { return !(opened = managedOtherWindows()).empty(); }, 20s)) << "no settings window";
    captureScreen("settings");
    const Window settings = opened.front();
    EXPECT_EQ(title(settings.id), kxText("setting") + " \u2014 KX");
    EXPECT_TRUE(centredOnMain(settings)) << settings.x << "," << settings.y;
    EXPECT_FALSE(offersMaximising(settings.id)) << xprop(settings.id, {"_MOTIF_WM_HINTS"});
    ASSERT_NO_FATAL_FAILURE(closeWindow(settings.id));
    ASSERT_TRUE(waitFor([&] { return managedOtherWindows().empty(); }, 10s))
        << "the settings window stayed: " << afterClose(settings.id);

    // About, the first item of Help.
    activateMainWindow();
    ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(2, 0));
    ASSERT_TRUE(waitFor([&] { return !(opened = managedOtherWindows()).empty(); }, 20s)) << "no About window";
    captureScreen("about");
    const Window about = opened.front();
    EXPECT_EQ(transientFor(about.id), mainWindow());
    EXPECT_TRUE(centredOnMain(about)) << about.x << "," << about.y;
    ASSERT_TRUE(waitFor([&] { return windowIsActive(about.id); }, 10s)) << "About never became active";
    ASSERT_TRUE(key({"Escape"}));
    EXPECT_TRUE(waitFor([&] { return managedOtherWindows().empty(); }, 10s)) << "About stayed";
}

// The keyboard by Linux habit, in one run: a person row of the
// organisation tree, reached with the keys, shows a focus mark and opens its
// chat with Return; Escape and Ctrl+W each close Settings, the file transfer
// window, a card and About; a control reached with Tab in Settings shows a
// focus mark.
TEST_F(WindowsRunTest, TheKeyboardOpensAChatFromTheTreeAndClosesEachSecondaryWindow) {
    const auto main = geometry(mainWindow());
    ASSERT_TRUE(main);
    // Pixels of a focus mark in an area of a capture: the blue of the
    // palette's highlight, which nothing else in these windows is drawn in.
    const auto focusMarked = [&](const QImage& image, const QRect& area) {
        int count = 0;
        for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
            for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.blue() > pixel.red() + 80 && pixel.blue() > pixel.green() + 30) ++count;
            }
        return count;
    };
    const QRect chatHeader(kSideBarWidth + kLeftPaneWidth + 1, kMenuBarHeight + kTitleBarHeight,
                           main->width - kSideBarWidth - kLeftPaneWidth - 1, 60);
    const QImage before = captureMainWindow("tree-before");
    ASSERT_FALSE(before.isNull());

    // The contacts: the organisation's first department opened with a
    // click, its first row reached with Down, then Return.
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    QImage contacts;
    ASSERT_TRUE(waitFor([&] { return (contacts = captureMainWindow("tree-contacts")) != before; }, 10s))
        << "no contacts";
    ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2, kFirstTreeRowY));
    ASSERT_TRUE(waitFor([&] { return captureMainWindow("tree-opened") != contacts; }, 10s)) << "nothing opened";
    ASSERT_TRUE(key({"Down", "Down"}));
    QImage marked;
    EXPECT_TRUE(waitFor(
        [&] {
            marked = captureMainWindow("tree-focus");
            // The rows only: the tab bar above them marks its tab in blue.
            return focusMarked(marked, QRect(kSideBarWidth, kFirstTreeRowY - 10, kLeftPaneWidth, main->height)) > 200;
        },
        10s))
        << "no focus mark on the tree's row";
    const QImage headerBefore = marked.copy(chatHeader);
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return captureMainWindow("tree-return").copy(chatHeader) != headerBefore; }, 10s))
        << "Return on a person opened no chat";

    // Each secondary window, opened as a person opens it, closes with
    // Escape and again with Ctrl+W.
    struct Opener {
        const char* what;
        std::function<void()> open;
    };
    const std::vector<Opener> openers = {
        {"settings", [&] { ASSERT_TRUE(clickControl("Settings", "push button")); }},
        {"file transfer",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
             const std::size_t windows = kxWindows().size();
             ASSERT_TRUE(clickControl("File Transfer", "push button"));
             ASSERT_TRUE(waitFor([&] { return kxWindows().size() > windows; }, 10s)) << "no file menu";
             ASSERT_TRUE(key({"Down", "Down", "Return"}));  // "Open File Transfer Box"
         }},
        {"card", [&] { ASSERT_TRUE(clickControl("Contact Card", "push button")); }},
        {"about", [&] { ASSERT_NO_FATAL_FAILURE(chooseMenuBarItem(2, 0)); }},
    };
    for (const Opener& opener : openers) {
        for (const char* closing : {"Escape", "ctrl+w"}) {
            SCOPED_TRACE(std::string(opener.what) + " " + closing);
            activateMainWindow();
            ASSERT_NO_FATAL_FAILURE(opener.open());
            std::vector<Window> opened;
            ASSERT_TRUE(waitFor([&] { return !(opened = managedOtherWindows()).empty(); }, 20s)) << "not opened";
            ASSERT_TRUE(waitFor([&] { return windowIsActive(opened.front().id); }, 10s)) << "never active";
            if (std::string(opener.what) == "settings" && std::string(closing) == "Escape") {
                ASSERT_TRUE(key({"Tab"}));
                const auto area = geometry(opened.front().id);
                ASSERT_TRUE(area);
                EXPECT_TRUE(waitFor(
                    [&] {
                        const QImage screen(QString::fromStdString(captureScreen("settings-focus")));
                        return focusMarked(screen, QRect(area->x, area->y, area->width, area->height)) > 20;
                    },
                    10s))
                    << "no focus mark in the settings window";
            }
            captureScreen(std::string("open-") + opener.what);
            ASSERT_TRUE(key({closing}));
            EXPECT_TRUE(waitFor([&] { return managedOtherWindows().empty(); }, 10s)) << "it stayed";
        }
    }
    EXPECT_TRUE(kxRunning());
    EXPECT_TRUE(mapped(mainWindow()));

    // Made as small as it goes, the window keeps most of the chat's height
    // for the log: the line between log and input sits below the middle.
    ASSERT_TRUE(xdotool({"windowsize", "--sync", mainWindow(), "200", "200"}));
    std::optional<Window> smallest;
    ASSERT_TRUE(waitFor([&] { return (smallest = geometry(mainWindow())) && smallest->height < main->height; }, 10s));
    const QImage small = captureMainWindow("smallest");
    ASSERT_FALSE(small.isNull());
    const int top = kMenuBarHeight + kTitleBarHeight + 60;  // below the chat's header
    const int divider = chatDivider(small);
    ASSERT_GE(divider, 0) << "no line between log and input";
    EXPECT_GT(divider - top, small.height() - divider)
        << "log " << divider - top << ", input " << small.height() - divider;
}

// Before any sign-in: the login window opens centred on the screen, and the
// alert of a refused sign-in is titled "KX", stands centred over the login
// window, stays above it and offers no maximising; after it, the × beside
// the account field leaves the caret in the emptied account field.
class WindowsLoginRunTest : public WindowsRunTest {
protected:
    WindowsLoginRunTest() { m_start.remembered = false; }
    // The × of the account field in the login window's client area: from
    // its right edge, and the account row.
    static constexpr int kLoginCrossFromRight = 55;
    static constexpr int kLoginAccountRowY = 167;
};

TEST_F(WindowsLoginRunTest, TheRefusedSignInAlertIsTitledKXAndStandsOverTheLoginWindow) {
    std::vector<Window> windows;
    ASSERT_TRUE(waitFor([&] { return !(windows = kxWindows()).empty(); }, 30s)) << "no login window";
    const Window login = windows.front();
    EXPECT_EQ(title(login.id), "KX");
    // The display is 1280 x 800; openbox's panel-free screen is all of it.
    const kxtest::XvfbDisplay::Options display;
    EXPECT_LE(std::abs(login.x + login.width / 2 - display.width / 2), 12) << login.x;
    EXPECT_LE(std::abs(login.y + login.height / 2 - display.height / 2), 30) << login.y;
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", login.id}));
    ASSERT_TRUE(type("zhangsan"));
    ASSERT_TRUE(key({"Tab"}));
    ASSERT_TRUE(type("wrongpw1"));
    ASSERT_TRUE(key({"Return"}));

    std::optional<Window> alert;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Window& window : kxWindows())
                if (window.id != login.id) alert = window;
            return alert.has_value();
        },
        20s))
        << "no alert";
    EXPECT_TRUE(painted(alert->id, "login-alert")) << "the alert was not drawn";
    captureScreen("login-alert");
    EXPECT_EQ(title(alert->id), "KX");
    EXPECT_EQ(transientFor(alert->id), login.id);
    EXPECT_FALSE(offersMaximising(alert->id)) << xprop(alert->id, {"_MOTIF_WM_HINTS"});
    const int loginX = login.x + login.width / 2, loginY = login.y + login.height / 2;
    const int alertX = alert->x + alert->width / 2, alertY = alert->y + alert->height / 2;
    EXPECT_LE(std::abs(alertX - loginX), 12) << alertX << " vs " << loginX;
    EXPECT_LE(std::abs(alertY - loginY), 30) << alertY << " vs " << loginY;
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return kxWindows().size() == 1; }, 10s));

    // The × beside the account field, clicked while the caret is in the
    // password: both fields empty, and the next name typed goes into the
    // account field (not as dots into the password), so it signs in.
    ASSERT_TRUE(xdotool({"windowactivate", "--sync", login.id}));
    ASSERT_TRUE(waitFor([&] { return windowIsActive(login.id); }, 10s));
    captureScreen("login-before-cross");
    ASSERT_TRUE(clickIn(login.id, login.width - kLoginCrossFromRight, kLoginAccountRowY));
    captureScreen("login-after-cross");
    ASSERT_TRUE(type("lisi"));
    ASSERT_TRUE(key({"Tab"}));
    ASSERT_TRUE(type("123456"));
    captureScreen("login-typed-after-cross");
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(
        waitFor([&] { return control(std::string(R"({"cmd": "sessions"})")).find("lisi@") != std::string::npos; }, 30s))
        << "lisi never signed in: " << control(std::string(R"({"cmd": "sessions"})"));
}

// The capture hot key as the desktop reads it: the Screen Capture item of
// the tray's menu (exported over the session bus, as a panel shows it)
// carries the combination recorded in Settings, a new one once it is
// recorded again, and none once it is cleared.
TEST_F(WindowsTrayRunTest, TheCaptureHotKeyRecordedInSettingsShowsOnTheScreenCaptureItem) {
    std::string item;
    ASSERT_TRUE(waitFor([&] { return !(item = trayItem()).empty(); }, 15s)) << "no tray icon registered";
    std::string menuPath;
    {
        std::string output;
        ASSERT_TRUE(m_buses.call(Bus::Session, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                 {"org.kde.StatusNotifierItem", "Menu"}, &output))
            << m_buses.error();
        std::smatch found;
        ASSERT_TRUE(std::regex_search(output, found, std::regex("objectpath '([^']+)'"))) << output;
        menuPath = found[1].str();
    }
    // The label of the menu's Screen Capture item, as the bus gives it.
    const std::string capture = kxText("Screen Capture");
    const auto captureLabel = [&] {
        std::string layout;
        if (!m_buses.call(Bus::Session, item, menuPath, "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"},
                          &layout))
            return std::string("(no layout: " + m_buses.error() + ")");
        std::smatch found;
        const std::regex label("'label': <'(" + capture + "[^']*)'>");
        return std::regex_search(layout, found, label) ? found[1].str() : std::string("(no item)");
    };
    std::string label;
    EXPECT_TRUE(waitFor([&] { return (label = captureLabel()).find("Ctrl+Alt+Shift+S") != std::string::npos; }, 10s))
        << "the item does not show the default combination: " << label;

    // Settings, from the side bar's gear: its Screen capture field, clicked,
    // records the next combination typed.
    const auto main = geometry(mainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(clickControl("Settings", "push button"));
    std::vector<Window> opened;
    ASSERT_TRUE(waitFor([&] { return !(opened = managedOtherWindows()).empty(); }, 20s)) << "no settings window";
    const Window settings = opened.front();
    ASSERT_TRUE(waitFor([&] { return windowIsActive(settings.id); }, 10s)) << "Settings never became active";
    // The Screen capture field, the second of the Hot Keys page, and the ×
    // at its right end, in the window's client area.
    const int fieldY = settings.y + 97;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(settings.x + 296), std::to_string(fieldY), "click", "1"}));
    ASSERT_TRUE(key({"ctrl+alt+shift+k"}));
    EXPECT_TRUE(waitFor([&] { return (label = captureLabel()).find("Ctrl+Alt+Shift+K") != std::string::npos; }, 10s))
        << "the item does not show the recorded combination: " << label;
    captureScreen("hotkey-recorded");

    // Cleared with the field's ×: the item names no combination.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(settings.x + 425), std::to_string(fieldY), "click", "1"}));
    EXPECT_TRUE(waitFor([&] { return (label = captureLabel()).find("Ctrl") == std::string::npos; }, 10s))
        << "the item still shows a combination: " << label;
    EXPECT_EQ(label.rfind(capture, 0), 0u) << label;
    captureScreen("hotkey-cleared");
    ASSERT_TRUE(key({"Escape"}));
    EXPECT_TRUE(waitFor([&] { return managedOtherWindows().empty(); }, 10s)) << "Settings stayed";
}

}  // namespace
