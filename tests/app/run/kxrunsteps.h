#pragma once
// Steps the journeys of the choosers, the transfer window, the contacts side
// and the session list make, each made once and followed by a wait for what
// it brings about (see "How to wait" in kxrunfixture.h): a window an action
// opens (a menu, a chooser, a tip); a picture that changed after an action
// and then holds still; a head picture of one colour shown, and its shape;
// the contacts side and its groups tab, shown as a person opens them (the
// side bar's button drawn white, the group rows' green pictures).
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/discpicture.h"
#include "tests/support/hostilepictures.h"

namespace kxruntest {

// The pixels in which two pictures of the same size differ; all of them
// when the sizes differ.
inline long differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return std::max<long>(1, static_cast<long>(a.width()) * a.height());
    long count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

// The centres (rows) of the runs of `colour` down column `x` of `image`
// from `top`: one per row picture of that colour in a list.
inline std::vector<int> colourRunsDown(const QImage& image, int x, int top, const QColor& colour) {
    std::vector<int> centres;
    if (image.isNull() || x >= image.width()) return centres;
    const auto near = [&](QColor c) {
        return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                   std::abs(c.blue() - colour.blue()) <
               24;
    };
    int start = -1;
    for (int y = std::max(top, 0); y <= image.height(); ++y) {
        const bool here = y < image.height() && near(image.pixelColor(x, y));
        if (here && start < 0) start = y;
        if (!here && start >= 0) {
            centres.push_back((start + y) / 2);
            start = -1;
        }
    }
    return centres;
}

class KXRunStepsTest : public KXRunTest {
protected:
    // The side bar's buttons (their centres in the main window's client
    // area); the one of the side shown is drawn white, the others grey.
    static constexpr int kContactsButtonY = 227;
    // A column down the left edge of the row pictures in the contacts side's
    // groups tab (clear of the figures drawn on them): a green picture for
    // each group, a teal one for each discussion.
    static constexpr int kRowPictureColumn = kSideBarWidth + 42;
    static constexpr int kFirstRowTop = 85;
    static inline const QColor kGroupGreen{67, 160, 71};
    static inline const QColor kDiscussionTeal{0, 137, 123};

    // ---- windows an action opens ----

    std::vector<std::string> otherWindowIds() {
        std::vector<std::string> ids;
        for (const Window& window : otherWindows()) ids.push_back(window.id);
        return ids;
    }
    // Makes `action` once and waits for the window it opens: a window of
    // kx other than the main window that was not there before, at least
    // `minWidth` by `minHeight` (menus, completion lists and tips are
    // small, choosers large); its id, empty when the action failed or no
    // such window came within `timeout`.
    std::string windowOpenedBy(const std::function<bool()>& action, int minWidth = 1, int minHeight = 1,
                               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const std::vector<std::string> before = otherWindowIds();
        if (!action()) return std::string();
        std::string opened;
        waitFor(
            [&] {
                for (const Window& window : otherWindows())
                    if (window.width >= minWidth && window.height >= minHeight &&
                        std::find(before.begin(), before.end(), window.id) == before.end()) {
                        opened = window.id;
                        return true;
                    }
                return false;
            },
            timeout);
        return opened;
    }
    // Waits until `id` is none of kx's visible windows.
    bool waitForWindowGone(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        return waitFor(
            [&] {
                const std::vector<std::string> ids = otherWindowIds();
                return std::find(ids.begin(), ids.end(), id) == ids.end();
            },
            timeout);
    }

    // ---- pictures that change ----

    // A capture of the display cut to a window's client area (saved as
    // NAME.png); null when there is none.
    QImage captureWindow(const std::string& id, const std::string& name) {
        const auto window = geometry(id);
        if (!window) return QImage();
        const auto capture = kxruntest::captureScreen(m_display, testFolder(), name);
        if (!capture) return QImage();
        return QImage(QString::fromStdString(capture->path)).copy(window->x, window->y, window->width, window->height);
    }
    // Waits until what `capture` shows differs from `before` in more pixels
    // than a caret's blink and then holds still (two captures in a row that
    // differ no more than that): the action before has been taken and drawn.
    // The last capture; null when that did not happen within `timeout`.
    QImage waitForChangedPicture(const std::function<QImage()>& capture, const QImage& before,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        constexpr long kBlink = 60;
        QImage last, now;
        const bool changed = waitFor(
            [&] {
                last = now;
                now = capture();
                return !now.isNull() && differingPixels(now, before) > kBlink && !last.isNull() &&
                       differingPixels(now, last) <= kBlink;
            },
            timeout, std::chrono::milliseconds(100));
        return changed ? now : QImage();
    }

    // ---- head pictures ----

    // A picture of one colour, `side` pixels square, as PNG bytes: a head
    // picture whose shape on the screen its colour gives away.
    static std::string solidPicture(const QColor& colour, int side = 140) {
        return kxtest::kxtestSolidPng(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side),
                                      static_cast<unsigned char>(colour.red()),
                                      static_cast<unsigned char>(colour.green()),
                                      static_cast<unsigned char>(colour.blue()));
    }
    // Waits until window `id` shows a patch of pixels that pass
    // `isPicture`, at least `side` pixels across, and tells whether the
    // largest such is drawn as a disc (tests/support/discpicture.h); the
    // capture is NAME.png.
    ::testing::AssertionResult showsDisc(const std::string& id, const kxtest::PixelTest& isPicture, int side,
                                         const std::string& name) {
        QImage shown;
        std::vector<QRect> squares;
        const bool found = waitFor(
            [&] {
                shown = captureWindow(id, name);
                squares = shown.isNull() ? std::vector<QRect>() : kxtest::pictureSquares(shown, isPicture, side);
                return !squares.empty();
            },
            std::chrono::seconds(20), std::chrono::milliseconds(200));
        if (!found)
            return ::testing::AssertionFailure() << "no picture of " << side << " pixels or more in " << name << ".png";
        return kxtest::drawnAsDisc(shown, squares.front(), isPicture);
    }

    // ---- the side bar and the contacts side ----

    // Whether the side bar's button at `buttonY` is drawn white in `client`
    // (the main window's client area): its side is the one shown.
    static bool sideBarButtonLit(const QImage& client, int buttonY) {
        int white = 0;
        for (int y = buttonY - 14; y < buttonY + 14; ++y)
            for (int x = kSideBarWidth / 2 - 16; x < kSideBarWidth / 2 + 16; ++x)
                if (client.valid(x, y) && client.pixelColor(x, y).lightness() > 240) ++white;
        return white >= 30;
    }
    // Clicks the side bar's button named `button` and waits until it is
    // drawn white.
    ::testing::AssertionResult showSide(const std::string& button, const std::string& name) {
        const auto centre = controlCentre(button, "push button");
        if (!centre) return ::testing::AssertionFailure() << "no side bar button " << button;
        if (auto clicked = clickControl(button, "push button"); !clicked) return clicked;
        if (waitFor([&] { return sideBarButtonLit(captureMainWindow(name), centre->second); },
                    std::chrono::seconds(10)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the side of " << button << " is not shown (" << name << ".png)";
    }
    // The centres of the group rows the groups tab shows in `client`
    // (nothing unless the contacts side is shown).
    static std::vector<int> groupRows(const QImage& client) {
        if (client.isNull() || !sideBarButtonLit(client, kContactsButtonY)) return {};
        return colourRunsDown(client, kRowPictureColumn, kFirstRowTop, kGroupGreen);
    }
    // The contacts side with its groups tab in front, as a person opens
    // them: the side bar's button, then the tab once the side shows; done
    // once the tab's group rows are drawn. Their centres.
    std::vector<int> showGroupsTab() {
        activateMainWindow();
        std::vector<int> rows;
        EXPECT_TRUE(showSide("Contacts", "contacts-side"));
        EXPECT_TRUE(clickControl("Groups", "page tab"));
        EXPECT_TRUE(waitFor([&] { return !(rows = groupRows(captureMainWindow("groups-tab"))).empty(); },
                            std::chrono::seconds(20)))
            << "the groups tab shows no group";
        return rows;
    }
    // Opens the chat of the group at `index` of the groups tab (a double
    // click on its row), as a person does when search does not know the
    // group's name; done once the session of `groupId` is stored (a chosen
    // session is).
    void openGroupFromList(std::size_t index, const std::string& groupId) {
        const std::vector<int> rows = showGroupsTab();
        ASSERT_GT(rows.size(), index) << "no group row " << index;
        ASSERT_TRUE(xdotool({"mousemove", "--window", mainWindow(), std::to_string(kRowPictureColumn + 94),
                             std::to_string(rows[index]), "click", "--repeat", "2", "--delay", "80", "1"}));
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& row : storedSessions())
                    if (row.jid == groupId && row.type == 2) return true;
                return false;
            },
            std::chrono::seconds(10)))
            << "the chat of group " << groupId << " did not open";
    }
};

}  // namespace kxruntest
