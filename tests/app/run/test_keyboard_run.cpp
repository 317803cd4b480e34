// The keyboard as on any Linux desktop, in the real kx: Tab from the search
// field, or from a one-to-one chat's input, goes through the controls the
// main window shows and back to where it started, each showing its focus
// mark as it takes the keyboard (read over the accessibility bus, the marks
// seen in screenshots: the highlight's blue appears on the control); Space
// on the chat's file button opens its menu at the button; a member's card
// opened from a group's member tiles takes the keyboard, so Escape and
// Ctrl+W close it; and Return signs in from the login window's ticked check
// box that holds the focus.
#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/run/kxrunsteps.h"

namespace {

using namespace std::chrono_literals;

// The blue of a focus mark (the palette's highlight, and the style's frame
// of a focused field), which the main window's controls are otherwise not
// drawn in where the mark goes.
bool keyboardMarkBlue(const QColor& pixel) {
    return pixel.blue() > pixel.red() + 80 && pixel.blue() > pixel.green() + 30;
}

// The pixels of `area` (screen coordinates) blue in `now` that were not so
// in `before`: what a focus mark that came adds (on a blue button too).
int keyboardNewlyBlue(const QImage& before, const QImage& now, const QRect& area) {
    int count = 0;
    const QRect inside = area & now.rect() & before.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = now.pixelColor(x, y);
            if (keyboardMarkBlue(pixel) && pixel != before.pixelColor(x, y)) ++count;
        }
    return count;
}

class KeyboardRunTest : public kxruntest::KXRunStepsTest {
protected:
    // A mark of a control: at least this many of its pixels turn blue as it
    // takes the keyboard (a button's mark has some 400, a field's frame
    // twice its width).
    static constexpr int kMarkPixels = 100;

    // The control holding the keyboard, as the accessibility bus tells: the
    // first focused control of a role a person names (tabs report their
    // current tab focused whatever holds the keyboard, a view its viewport
    // beside itself).
    std::optional<kxruntest::AccessibleControl> keyboardHolder() {
        for (kxruntest::AccessibleControl& control : shownControls())
            if (control.focused && control.role != "filler" && control.role != "page tab") {
                for (const auto& located : findControls(control.name, control.role))
                    if (located.path == control.path) return located;
            }
        return std::nullopt;
    }
    static std::string describe(const kxruntest::AccessibleControl& control) {
        return control.role + " \"" + control.name + "\"";
    }

    // Tab pressed until the keyboard is back in the field `start` (the
    // search field unless named; at most `most` times): the controls it
    // stopped at, in order, the field's first and last. Each stop's capture
    // is compared with the one before: a stop whose control shows no new
    // mark is listed in `unmarked`.
    std::vector<std::string> tabAround(const std::string& name, int most, std::vector<std::string>& unmarked,
                                       const std::string& start = kSearchField) {
        std::vector<std::string> stops;
        QImage before(QString::fromStdString(captureScreen(name + "-before")));
        EXPECT_TRUE(clickControl(start, "text"));
        for (int stop = 0; stop <= most; ++stop) {
            if (stop > 0 && !key({"Tab"})) break;
            // The keyboard moved on: a new holder, or the field again.
            std::optional<kxruntest::AccessibleControl> holder;
            const std::string previous = stops.empty() ? std::string() : stops.back();
            const bool moved =
                waitFor([&] { return (holder = keyboardHolder()) && describe(*holder) != previous; }, 10s, 50ms);
            if (!moved) {
                stops.push_back("(nothing took the keyboard)");
                break;
            }
            stops.push_back(describe(*holder));
            const QRect area(holder->x, holder->y, holder->width, holder->height);
            // The mark once it is drawn.
            QImage now;
            const bool marked = waitFor(
                [&] {
                    now = QImage(QString::fromStdString(captureScreen(name + "-" + std::to_string(stop))));
                    return keyboardNewlyBlue(before, now, area) >= kMarkPixels;
                },
                5s, 100ms);
            if (!marked) unmarked.push_back(stops.back());
            before = now;
            if (stop > 0 && holder->name == start) break;
        }
        return stops;
    }
};

// A group's chat: the session list, the chat header's card and file
// buttons, the tabs, the log and the input, then the field again.
TEST_F(KeyboardRunTest, TabFromTheSearchFieldGoesThroughTheChatsControlsEachMarked) {
    ASSERT_NO_FATAL_FAILURE(openGroupFromList(0, "10001"));
    activateMainWindow();
    std::vector<std::string> unmarked;
    const std::vector<std::string> stops = tabAround("chat-tab", 10, unmarked);
    EXPECT_EQ(stops,
              (std::vector<std::string>{"text \"search\"", "list \"Conversations\"", "push button \"Contact Card\"",
                                        "push button \"File Transfer\"", "page tab list \"Chat\"", "text \"Messages\"",
                                        "text \"Message\"", "text \"search\""}));
    EXPECT_TRUE(unmarked.empty()) << "no focus mark on " << ::testing::PrintToString(unmarked);
}

// A one-to-one chat: Tab from the message input goes round every control
// of the window (the hidden tab bar of the chat's single tab is none of
// them) and back to the input, each marked. Space on the file button, the
// pointer far from it, opens its menu at the button.
TEST_F(KeyboardRunTest, TabFromAOneToOneChatsInputComesBackToTheInput) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    activateMainWindow();
    // The keyboard elsewhere first, so the input's mark comes with the click.
    ASSERT_TRUE(clickControl(kSearchField, "text"));
    std::vector<std::string> unmarked;
    const std::vector<std::string> stops = tabAround("chat-input-tab", 12, unmarked, kMessageInput);
    EXPECT_EQ(stops,
              (std::vector<std::string>{"text \"Message\"", "text \"search\"", "list \"Conversations\"",
                                        "push button \"Contact Card\"", "push button \"Mail\"",
                                        "push button \"File Transfer\"", "text \"Messages\"", "text \"Message\""}));
    EXPECT_TRUE(unmarked.empty()) << "no focus mark on " << ::testing::PrintToString(unmarked);

    // Back to the file button with Shift+Tab from the input.
    ASSERT_TRUE(clickControl(kMessageInput, "text"));
    std::optional<kxruntest::AccessibleControl> holder;
    for (int step = 0; step < 4 && !(holder && holder->name == "File Transfer"); ++step) {
        const std::string previous = holder ? describe(*holder) : std::string();
        ASSERT_TRUE(key({"shift+Tab"}));
        ASSERT_TRUE(waitFor([&] { return (holder = keyboardHolder()) && describe(*holder) != previous; }, 10s))
            << "Shift+Tab moved the keyboard nowhere";
    }
    ASSERT_TRUE(holder && holder->name == "File Transfer") << (holder ? describe(*holder) : std::string("nothing"));
    const auto main = geometry(mainWindow());
    ASSERT_TRUE(main);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(main->x + 20), std::to_string(main->y + main->height - 20)}));
    const std::string menu = windowOpenedBy([&] { return key({"space"}); }, 40, 30);
    ASSERT_FALSE(menu.empty()) << "Space opened no menu";
    const auto opened = geometry(menu);
    ASSERT_TRUE(opened);
    captureScreen("file-menu-from-keyboard");
    // Below the button, its left edges near the button's (or moved in by
    // the screen's edge).
    EXPECT_LE(std::abs(opened->y - (holder->y + holder->height)), 12)
        << "menu at " << opened->y << ", button " << holder->y << "+" << holder->height;
    EXPECT_LE(std::abs(opened->x - holder->x), opened->width) << "menu at " << opened->x << ", button " << holder->x;
    ASSERT_TRUE(key({"Escape"}));
    EXPECT_TRUE(waitForWindowGone(menu));
}

// The contacts side with a group chosen: the tabs, the groups, the member
// view's Chat button and its tiles (the view itself passes the keyboard on
// to them), then the field again.
TEST_F(KeyboardRunTest, TabFromTheSearchFieldGoesThroughTheContactsSideEachMarked) {
    const std::vector<int> rows = showGroupsTab();
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(click(kRowPictureColumn + 80, rows.front()));
    ASSERT_TRUE(waitForControl("Members", "filler"));
    std::vector<std::string> unmarked;
    const std::vector<std::string> stops = tabAround("contacts-tab", 10, unmarked);
    EXPECT_EQ(stops, (std::vector<std::string>{"text \"search\"", "page tab list \"Groups\"", "tree \"\"",
                                               "push button \"Chat\"", "list \"\"", "text \"search\""}));
    EXPECT_TRUE(unmarked.empty()) << "no focus mark on " << ::testing::PrintToString(unmarked);
}

// A member's card from the tiles of a group chat's member tab, and from the
// member view of the contacts side, each opened with a click and with a
// double click (whose second press goes to the main window beside the card),
// closes with Escape and with Ctrl+W: each card is the active window once it
// has opened, so the keys reach it, and the main window is active again
// after it.
TEST_F(KeyboardRunTest, AMembersCardTakesTheKeyboardAndEscapeOrCtrlWClosesIt) {
    ASSERT_NO_FATAL_FAILURE(openGroupFromList(0, "10001"));
    const auto memberTab = [&] { ASSERT_TRUE(clickControl("Members", "page tab")); };
    const auto memberView = [&] {
        const std::vector<int> rows = showGroupsTab();
        ASSERT_FALSE(rows.empty());
        ASSERT_TRUE(click(kRowPictureColumn + 80, rows.front()));
        ASSERT_TRUE(waitForControl("Members", "filler"));
    };
    struct Way {
        const char* where;
        int clicks;
        const char* closing;
        std::function<void()> show;
    };
    const std::vector<Way> ways = {
        {"member tab", 1, "Escape", memberTab},
        {"member tab", 2, "ctrl+w", memberTab},
        {"member view", 1, "ctrl+w", memberView},
        {"member view", 2, "Escape", memberView},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(std::string(way.where) + ", " + std::to_string(way.clicks) + " clicks, " + way.closing);
        activateMainWindow();
        ASSERT_NO_FATAL_FAILURE(way.show());
        // The tiles: the member grid of the right pane (the session or group
        // list left of it is a list too).
        std::optional<kxruntest::AccessibleControl> tiles;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& list : findControls("", "list"))
                    if (list.x > geometry(mainWindow())->x + kChatPaneLeft && list.height > 100) tiles = list;
                return tiles.has_value();
            },
            10s))
            << "no member tiles";
        // The sixth tile (80 x 84, 4 px apart), right of where the card
        // opens (centred on the main window), clicked as a person does.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(tiles->x + 4 + 5 * 84 + 40), std::to_string(tiles->y + 4 + 42),
                             "click", "--repeat", std::to_string(way.clicks), "--delay", "120", "1"}));
        std::vector<Window> cards;
        ASSERT_TRUE(waitFor([&] { return !(cards = otherWindows()).empty(); }, 20s)) << "no card";
        EXPECT_TRUE(waitFor([&] { return windowIsActive(cards.front().id); }, 10s))
            << "the card did not take the keyboard; the active window is "
            << xdotool({"getactivewindow"}).value_or(std::vector<std::string>{"none"}).front();
        captureScreen("card-" + std::to_string(way.clicks) + "-" + way.closing);
        ASSERT_TRUE(key({way.closing}));
        EXPECT_TRUE(waitFor([&] { return otherWindows().empty(); }, 10s)) << way.closing << " left the card open";
        EXPECT_TRUE(waitFor([&] { return windowIsActive(mainWindow()); }, 10s)) << "the main window is not active";
    }
    EXPECT_TRUE(kxRunning());
}

// The login window without a saved account: the account and the password
// typed, then a check box ticked with the mouse (it holds the focus then,
// marked); Return there signs in.
class KeyboardLoginRunTest : public KeyboardRunTest, public ::testing::WithParamInterface<const char*> {
protected:
    KeyboardLoginRunTest() { m_start.remembered = false; }
};

TEST_P(KeyboardLoginRunTest, ReturnFromTheTickedBoxSignsIn) {
    std::string login;
    ASSERT_TRUE(waitFor([&] { return !(login = findLoginWindow()).empty(); }, 30s)) << "no login window";
    ASSERT_TRUE(activateWindow(login));
    ASSERT_TRUE(clickControl("Account", "text"));
    ASSERT_TRUE(type(m_start.user));
    ASSERT_TRUE(clickControl("Password", "text"));
    ASSERT_TRUE(type(m_start.password));
    kxruntest::AccessibleControl box;
    ASSERT_TRUE(waitForControl(GetParam(), "check box", 10s, &box));
    const QImage before(QString::fromStdString(captureScreen("login-before-box")));
    ASSERT_TRUE(clickControl(GetParam(), "check box"));
    std::optional<kxruntest::AccessibleControl> holder;
    ASSERT_TRUE(waitFor([&] { return (holder = keyboardHolder()) && holder->name == GetParam(); }, 10s))
        << "the box did not take the keyboard: " << (holder ? describe(*holder) : std::string("nothing has it"));
    EXPECT_TRUE(waitFor(
        [&] {
            const QImage now(QString::fromStdString(captureScreen("login-box")));
            return keyboardNewlyBlue(before, now, QRect(box.x, box.y, box.width, box.height)) >= kMarkPixels;
        },
        5s, 100ms))
        << "no focus mark on the box";

    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitFor([&] { return !fullJid().empty(); }, 30s)) << "Return in the box did not sign in";
    EXPECT_TRUE(waitForMainWindow(30s)) << "no main window after the sign-in";
}

INSTANTIATE_TEST_SUITE_P(Boxes, KeyboardLoginRunTest, ::testing::Values("Save password", "Auto sign-in"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).find("Save") == 0 ? "SavePassword" : "AutoSignIn";
                         });

}  // namespace
