// Saving a screen capture in the real kx, as a person does: the capture
// button of the chat with lisi covers the screen, a drag selects a region,
// the toolbar's save button opens the save dialog. The dialog must come in
// front of the capture (the window manager's active window, stacked above
// the capture's window), take the typed file name and write the region as a
// PNG; the capture then ends and the screen is kx's again. Screenshots:
// capture-selected.png, capture-save-dialog.png, capture-saved.png. Under the
// window manager Escape and a right click still end a capture.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class CaptureRunTest : public kxruntest::KXRunTest {
protected:
    // The capture toolbar: five 28-pixel buttons 4 apart within margins of
    // 6 and 3 (ellipse, rectangle, save, cancel, accept), right-aligned 5
    // pixels inside the selection's right edge and 5 pixels below it.
    static constexpr int kToolbarWidth = 6 + 5 * 28 + 4 * 4 + 6;
    static constexpr int kToolbarHeight = 3 + 28 + 3;
    static QRect toolbar(const QRect& selection) {
        return QRect(selection.x() + selection.width() - kToolbarWidth - 5, selection.y() + selection.height() + 5,
                     kToolbarWidth, kToolbarHeight);
    }
    static QPoint saveButton(const QRect& selection) {
        const QRect bar = toolbar(selection);
        return QPoint(bar.x() + 6 + 2 * (28 + 4) + 14, bar.y() + kToolbarHeight / 2);
    }

    // kx's window covering the whole screen (the capture); empty when none.
    std::string captureWindow() {
        for (const Window& window : kxWindows())
            if (window.x == 0 && window.y == 0 && window.width == 1280 && window.height == 800) return window.id;
        return std::string();
    }

    // The children of the root window, bottom to top (the server's own
    // stacking, override-redirect windows included), as window numbers.
    std::vector<unsigned long> rootStacking() {
        std::vector<unsigned long> order;
        std::istringstream lines(displayToolOutput({"xwininfo", "-root", "-children"}, "stacking"));
        std::string line;
        while (std::getline(lines, line)) {
            const auto start = line.find("0x");
            if (start == std::string::npos || line.find("child") != std::string::npos) continue;
            order.push_back(std::stoul(line.substr(start), nullptr, 16));
        }
        // xwininfo lists them top to bottom.
        std::reverse(order.begin(), order.end());
        return order;
    }
    // The child of the root holding `window` (its frame under a window
    // manager, else the window itself).
    unsigned long topLevelOf(unsigned long window) {
        for (int depth = 0; depth < 8; ++depth) {
            std::istringstream lines(displayToolOutput({"xwininfo", "-id", std::to_string(window), "-tree"}, "tree"));
            std::string line;
            unsigned long parent = 0;
            bool rootParent = false;
            while (std::getline(lines, line)) {
                const auto at = line.find("Parent window id: ");
                if (at == std::string::npos) continue;
                parent = std::stoul(line.substr(at + 18), nullptr, 16);
                rootParent = line.find("(the root window)") != std::string::npos;
            }
            if (rootParent || parent == 0) return window;
            window = parent;
        }
        return window;
    }
};

TEST_F(CaptureRunTest, TheSaveDialogComesInFrontOfTheCaptureAndWritesTheSelection) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(clickToolButton(ToolButton::ScreenCapture));
    std::string overlay;
    ASSERT_TRUE(waitFor([&] { return !(overlay = captureWindow()).empty(); }, 20s)) << "no capture covered the screen";

    // A region of kx's own window: part of the list and the chat pane.
    const QRect selection(300, 150, 420, 300);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(selection.x()), std::to_string(selection.y()), "mousedown", "1"}));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(selection.x() + 200), std::to_string(selection.y() + 150)}));
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(selection.x() + selection.width()),
                         std::to_string(selection.y() + selection.height()), "mouseup", "1"}));
    // The selection is shown with the toolbar under it: the toolbar's light
    // ground shows in its left margin.
    const QPoint save = saveButton(selection);
    const QPoint toolbarMargin = toolbar(selection).topLeft() + QPoint(3, kToolbarHeight / 2);
    QImage selected;
    ASSERT_TRUE(waitFor(
        [&] {
            selected = QImage(QString::fromStdString(captureScreen("capture-selected")));
            return !selected.isNull() && selected.pixelColor(toolbarMargin) == QColor(246, 247, 249);
        },
        20s))
        << "no toolbar under the selection";

    ASSERT_TRUE(xdotool({"mousemove", std::to_string(save.x()), std::to_string(save.y()), "click", "1"}));
    const std::string title = kxText("Choose the path to save the image");
    std::string dialog;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found && !found->empty()) dialog = found->front();
            return !dialog.empty();
        },
        20s))
        << "no save dialog came";

    // In front: the window manager made it the active window, and the
    // server stacks it above the capture's window.
    EXPECT_TRUE(waitFor([&] { return windowIsActive(dialog); }, 10s)) << "the save dialog is not the active window";
    const unsigned long dialogTop = topLevelOf(std::stoul(dialog));
    const unsigned long overlayTop = topLevelOf(std::stoul(overlay));
    const std::vector<unsigned long> stacking = rootStacking();
    const auto dialogAt = std::find(stacking.begin(), stacking.end(), dialogTop);
    const auto overlayAt = std::find(stacking.begin(), stacking.end(), overlayTop);
    ASSERT_NE(dialogAt, stacking.end());
    ASSERT_NE(overlayAt, stacking.end());
    EXPECT_GT(dialogAt, overlayAt) << "the save dialog is stacked under the capture";
    // And it shows: its area on the screen is no longer the capture's.
    const auto area = geometry(dialog);
    ASSERT_TRUE(area);
    const std::string shot = captureScreen("capture-save-dialog");
    const QImage withDialog(QString::fromStdString(shot));
    ASSERT_FALSE(withDialog.isNull());
    const QRect dialogRect(area->x, area->y, area->width, area->height);
    int changed = 0, probed = 0;
    for (int y = dialogRect.top() + 4; y < dialogRect.bottom() - 4; y += 7)
        for (int x = dialogRect.left() + 4; x < dialogRect.right() - 4; x += 7) {
            ++probed;
            if (withDialog.pixelColor(x, y) != selected.pixelColor(x, y)) ++changed;
        }
    EXPECT_GT(changed, probed / 2) << "the dialog's area still shows the capture: " << shot;

    // The file name typed over the proposed one, then Return.
    const std::string target = testFolder() + "/selection.png";
    ASSERT_TRUE(key({"ctrl+a"}));
    ASSERT_TRUE(type(target));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(target); }, 20s)) << "nothing was written";
    // The capture ends with the save: no window covers the screen.
    EXPECT_TRUE(waitFor([&] { return captureWindow().empty(); }, 20s)) << "the capture stayed after the save";
    captureScreen("capture-saved");

    // The file is the selected region as the screen showed it: its size, and
    // its pixels away from the outline and handles drawn on the edges.
    QImage saved;
    ASSERT_TRUE(waitFor(
        [&] {
            saved = QImage(QString::fromStdString(target));
            return !saved.isNull();
        },
        10s))
        << "not a picture: " << target;
    EXPECT_EQ(saved.size(), selection.size());
    int differing = 0, compared = 0;
    for (int y = 8; y < selection.height() - 8; y += 3)
        for (int x = 8; x < selection.width() - 8; x += 3) {
            ++compared;
            if (saved.pixelColor(x, y).rgb() != selected.pixelColor(selection.x() + x, selection.y() + y).rgb())
                ++differing;
        }
    EXPECT_EQ(differing, 0) << "of " << compared << " pixels compared";
}

}  // namespace

// Under the window manager the capture window still holds the keyboard and
// the mouse: Escape and a right click each end the capture, and the screen
// is kx's again.
TEST_F(CaptureRunTest, EscapeAndARightClickEndTheCapture) {
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    struct Case {
        const char* what;
        std::vector<std::string> action;
    };
    const Case cases[] = {
        {"Escape", {"key", "Escape"}},
        {"a right click", {"mousemove", "640", "400", "click", "3"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(clickToolButton(ToolButton::ScreenCapture));
        ASSERT_TRUE(waitFor([&] { return !captureWindow().empty(); }, 20s)) << "no capture covered the screen";
        ASSERT_TRUE(xdotool(each.action));
        EXPECT_TRUE(waitFor([&] { return captureWindow().empty(); }, 20s)) << "the capture stayed";
    }
}
