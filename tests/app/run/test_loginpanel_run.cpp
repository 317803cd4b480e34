// The login window before any sign-in, with an account saved by an earlier
// one (its password remembered, no automatic sign-in) and its head picture
// in kx's cache: the panel's tool bar is a band of grey along its foot,
// curved at its two lower corners only; the close button stands at the top
// left; the photo and the saved-account picker's cells are discs; the close
// button ends kx, as closing the login window before any sign-in does.
#include <QColor>
#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistviewcontroller.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxuserdbservice.h"
#include "tests/app/run/kxrunsteps.h"

namespace {

using namespace std::chrono_literals;

class LoginPanelRunTest : public kxruntest::KXRunStepsTest {
protected:
    static inline const QColor kOwnOrange{235, 120, 20};
    static inline const QColor kBandGrey{225, 225, 225};
    static inline const QColor kPanelGrey{238, 238, 237};
    static inline const QColor kCloseRed{0xfc, 0x5f, 0x57};

    LoginPanelRunTest() { m_start.remembered = false; }

    void seedService() override {
        const std::string cache = m_home.bundleFolder() + "/cache";
        auto storage = KXUserStorage::openInFolder(cache);
        ASSERT_TRUE(storage);
        KXUserDBService accounts(storage.get());
        ASSERT_TRUE(accounts.addUserWithJID(m_start.user, m_start.password, 1, false));
        // The stores make their folder in their own time.
        std::filesystem::create_directories(cache);
        const std::string picture = cache + "/" + jidOf(m_start.user) + ".big.png";
        writeWholeFile(picture, solidPicture(kOwnOrange));
        ASSERT_TRUE(std::filesystem::exists(picture)) << picture;
    }

    static bool near(const QColor& pixel, const QColor& colour, int tolerance = 3) {
        return kxtest::nearColour(colour, tolerance)(pixel);
    }
};

TEST_F(LoginPanelRunTest, TheBandTheCloseButtonAndDiscsAndTheCloseButtonEndsKx) {
    std::string login;
    ASSERT_TRUE(waitFor([&] { return !(login = findLoginWindow()).empty(); }, 30s)) << "no login window";
    ASSERT_TRUE(activateWindow(login));
    // The photo of the saved account.
    EXPECT_TRUE(showsDisc(login, kxtest::nearColour(kOwnOrange), 60, "login-photo"));

    const QImage panel = captureWindow(login, "login-panel");
    ASSERT_FALSE(panel.isNull());
    const int w = panel.width(), h = panel.height();
    // The band, found up the right edge from the foot, where the tool bar
    // holds nothing but its margin.
    int top = h - 3;
    while (top > 0 && near(panel.pixelColor(w - 4, top - 1), kBandGrey)) --top;
    EXPECT_TRUE(near(panel.pixelColor(w - 4, h - 3), kBandGrey)) << "no band at the foot";
    EXPECT_GE(h - top, 20) << "the band is " << h - top << " pixels high";
    EXPECT_LE(h - top, 60) << "the band is " << h - top << " pixels high";
    EXPECT_TRUE(near(panel.pixelColor(w - 4, top - 2), kPanelGrey)) << "the panel does not stand above the band";
    // Across the whole width, square at the top, curved at the foot.
    for (const int x : {0, w - 1}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(panel.pixelColor(x, top + 1), kBandGrey)) << "an upper corner is not square";
        EXPECT_FALSE(near(panel.pixelColor(x, h - 1), kBandGrey, 12)) << "a lower corner is not curved";
    }
    EXPECT_TRUE(near(panel.pixelColor(6, h - 1), kBandGrey));
    EXPECT_TRUE(near(panel.pixelColor(w - 7, h - 1), kBandGrey));

    // The close button: its red disc (the window is the active one) within
    // 14 x 16 at 10, 8.
    const auto red = kxtest::pictureSquares(panel, kxtest::nearColour(kCloseRed, 30), 8);
    EXPECT_EQ(red.size(), 1u) << "no red close button, or more than one";
    for (const QRect& r : red)
        EXPECT_TRUE(QRect(10, 8, 14, 16).contains(r)) << "the close button's picture stands at " << r.x() << ","
                                                      << r.y() << " " << r.width() << "x" << r.height();

    // The picker, over the panel's top left: its cells are discs, the
    // account's picture and the default heads of the empty cells alike.
    ASSERT_TRUE(clickControl("▾", "push button"));
    const auto first = KXAccountListViewController::cellRect(0);
    QImage picker;
    std::vector<QRect> cells;
    kxtest::PixelTest drawn;
    const auto cellSized = [](const QRect& r) {
        return r.width() >= 44 && r.width() <= 52 && r.height() >= 44 && r.height() <= 52;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            picker = captureWindow(login, "login-picker");
            if (picker.isNull()) return false;
            // Whatever differs from the picker's own colour, left of the
            // first cell (the default head's figure is only a shade
            // lighter).
            const QColor ground = picker.pixelColor(first.x - 6, first.y + first.height / 2);
            drawn = [ground](const QColor& pixel) { return !near(pixel, ground, 1); };
            cells.clear();
            for (const QRect& r : kxtest::pictureSquares(picker, drawn, 30))
                if (cellSized(r)) cells.push_back(r);
            return cells.size() == 8;
        },
        20s, 200ms))
        << cells.size() << " cells of 48 pixels shown (login-picker.png)";
    for (const QRect& cell : cells) EXPECT_TRUE(kxtest::drawnAsDisc(picker, cell, drawn));
    std::vector<QRect> own;
    for (const QRect& r : kxtest::pictureSquares(picker, kxtest::nearColour(kOwnOrange), 30))
        if (cellSized(r)) own.push_back(r);
    ASSERT_EQ(own.size(), 1u) << "the account's cell does not show its picture";
    EXPECT_TRUE(kxtest::drawnAsDisc(picker, own.front(), kxtest::nearColour(kOwnOrange)));

    // The account chosen closes the picker, which covered the close
    // button; the close button ends kx.
    ASSERT_TRUE(clickIn(login, first.x + first.width / 2, first.y + first.height / 2));
    ASSERT_TRUE(waitFor(
        [&] {
            const QImage shown = captureWindow(login, "login-chosen");
            return !shown.isNull() && kxtest::pictureSquares(shown, kxtest::nearColour(kCloseRed, 30), 8).size() == 1;
        },
        10s, 200ms))
        << "the close button did not show again (login-chosen.png)";
    ASSERT_TRUE(clickControl("close", "push button"));
    const auto status = waitForKxEnd(20s);
    ASSERT_TRUE(status) << "kx did not end: " << tail(kxLog(), 2000);
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*status), 0);
}

}  // namespace
