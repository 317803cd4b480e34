// Emoticons as a person uses them in the real kx: the picker opened from the
// input's emoticon button shows the emoticon pictures; three are picked
// between words and stand on the text's baseline in the input; sent, they
// travel as their codes, and in the log they stand on the baseline of their
// bubble, as do the pictures of a colleague's line whose codes the log turns
// into pictures. Screenshots: picker.png, input.png, log.png.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

#include "tests/app/chat/kxemoticontestsupport.h"
#include "tests/app/run/kxrunfixture.h"

namespace {

using namespace std::chrono_literals;

class EmoticonsRunTest : public kxruntest::KXRunTest {
protected:
    // The log and the input as rectangles of the client area, above the
    // divider and below its tool row (inside the focus mark the input
    // shows around it while it has the keyboard); empty while the window
    // shows no divider.
    static QRect logArea(const QImage& client) {
        const int divider = chatDivider(client);
        if (divider < 0) return QRect();
        return QRect(kChatPaneLeft + 2, 125, client.width() - kChatPaneLeft - 20, divider - 10 - 125);
    }
    static QRect inputArea(const QImage& client) {
        const int divider = chatDivider(client);
        if (divider < 0) return QRect();
        return QRect(kChatPaneLeft + 5, divider + 37, client.width() - kChatPaneLeft - 20,
                     client.height() - divider - 37 - 4);
    }

    // The picker's popup once it shows (340 x 154 pixels).
    std::optional<Window> openPicker() {
        if (!clickToolButton(ToolButton::Emoticons)) return std::nullopt;
        std::optional<Window> picker;
        waitFor(
            [&] {
                for (const auto& window : kxWindows())
                    if (window.width == 340 && window.height == 154) picker = window;
                return picker.has_value();
            },
            10s);
        return picker;
    }
    // A click on the cell of the picker (cells of 30 pixels, 1 apart).
    bool pick(const Window& picker, int row, int column) {
        const int x = picker.x + column * 31 + 15, y = picker.y + row * 31 + 15;
        if (!xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"})) return false;
        // The picker closes on the choice.
        return waitFor(
            [&] {
                const auto windows = kxWindows();
                return std::none_of(windows.begin(), windows.end(),
                                    [&](const Window& window) { return window.id == picker.id; });
            },
            10s);
    }

    // Captures the main window as NAME until the area holds lines of
    // emoticons as many as `counts` gives each (or the time is up); each line's
    // emoticons stand on its letters' baseline.
    void expectEmoticonsOnTheBaseline(const std::string& name, QRect (*area)(const QImage&),
                                      const std::vector<int>& counts) {
        std::vector<KXEmoticonTextLine> lines;
        const auto countsOf = [&] {
            std::vector<int> found;
            for (const auto& line : lines) found.push_back(line.emoticonCount);
            return found;
        };
        EXPECT_TRUE(waitFor(
            [&] {
                const QImage client = captureMainWindow(name);
                if (!client.isNull()) lines = kxEmoticonTextLines(client.copy(area(client)));
                return countsOf() == counts;
            },
            10s))
            << ::testing::PrintToString(countsOf());
        for (const auto& line : lines) {
            ASSERT_GE(line.letterBottom, 0);
            EXPECT_NEAR(line.emoticonBottom, line.letterBottom, 1);
        }
    }

    // The picture of table entry `index` as the build made it (16 pixels).
    static QImage builtPicture(int index) {
        return QImage(QStringLiteral(KX_BUILD_ROOT "/app/chat/emoticons/Mazes_Mini_%1.png")
                          .arg(index + 2, 3, 10, QLatin1Char('0')));
    }
    // How far the picture, laid on white, is from the screen at its best
    // place inside a picker cell: the mean difference of a channel (0..255).
    static double pictureDistance(const QImage& screen, const QPoint& cell, const QImage& picture) {
        double best = 1e9;
        for (int dy = 4; dy <= 10; ++dy) {
            for (int dx = 4; dx <= 10; ++dx) {
                double total = 0;
                for (int y = 0; y < picture.height(); ++y) {
                    for (int x = 0; x < picture.width(); ++x) {
                        const QColor p = picture.pixelColor(x, y);
                        const QColor s = screen.pixelColor(cell.x() + dx + x, cell.y() + dy + y);
                        const double a = p.alphaF();
                        total += std::abs(p.red() * a + 255 * (1 - a) - s.red()) +
                                 std::abs(p.green() * a + 255 * (1 - a) - s.green()) +
                                 std::abs(p.blue() * a + 255 * (1 - a) - s.blue());
                    }
                }
                best = std::min(best, total / (3.0 * picture.width() * picture.height()));
            }
        }
        return best;
    }
};

TEST_F(EmoticonsRunTest, PickedEmoticonsAreSentAsCodesAndStandOnTheBaseline) {
    openChat("lisi");
    ASSERT_TRUE(type("mm "));

    // The picker, and three pictures picked from it: ":)" (entry 0, row 0,
    // column 0), "(L)" (entry 23, row 2, column 1), "T_T" (entry 26, row 2,
    // column 4).
    auto picker = openPicker();
    ASSERT_TRUE(picker) << "the emoticon button showed no picker";
    const std::string pickerShot = captureScreen("picker");
    const QImage screen(QString::fromStdString(pickerShot));
    ASSERT_FALSE(screen.isNull());
    struct Cell {
        int index, row, column;
    };
    for (const Cell& cell : {Cell{0, 0, 0}, Cell{23, 2, 1}, Cell{26, 2, 4}, Cell{47, 4, 3}}) {
        SCOPED_TRACE(cell.index);
        const QImage picture = builtPicture(cell.index);
        ASSERT_FALSE(picture.isNull());
        const QPoint at(picker->x + cell.column * 31, picker->y + cell.row * 31);
        EXPECT_LT(pictureDistance(screen, at, picture), 12.0);
        // and not some other entry's picture
        EXPECT_GT(pictureDistance(screen, at, builtPicture(cell.index == 23 ? 0 : 23)), 20.0);
    }

    ASSERT_TRUE(pick(*picker, 0, 0));
    ASSERT_TRUE(type(" nun "));
    ASSERT_TRUE((picker = openPicker()));
    ASSERT_TRUE(pick(*picker, 2, 1));
    ASSERT_TRUE(type(" ok "));
    ASSERT_TRUE((picker = openPicker()));
    ASSERT_TRUE(pick(*picker, 2, 4));

    {
        SCOPED_TRACE("in the input");
        expectEmoticonsOnTheBaseline("input", inputArea, {3});
    }

    ASSERT_TRUE(key({"Return"}));
    const auto sent = waitForReceived("zhangsan", {"<body>mm :) nun (L) ok T_T</body>", "to='" + jidOf("lisi")});
    ASSERT_TRUE(sent) << ::testing::PrintToString(serviceLog("zhangsan", "<message"));

    // lisi answers with codes of his own: ":D" and "(K)".
    pushToUser("<message type='chat' from='" + jidOf("lisi") + "/pc' to='" + fullJid() +
               "' seq_id='emoticons-run-1'><body>nun (K) mm :D</body></message>");
    std::vector<kxruntest::KXRunHistoryRow> history;
    EXPECT_TRUE(waitFor(
        [&] {
            history = storedHistory(HistoryKind::Chat);
            const auto has = [&](const std::string& content, bool own) {
                return std::any_of(history.begin(), history.end(),
                                   [&](const auto& row) { return row.content == content && row.own == own; });
            };
            return has("mm :) nun (L) ok T_T", true) && has("nun (K) mm :D", false);
        },
        20s))
        << ::testing::PrintToString(history);

    // Both bubbles show their pictures on their baselines: the own line with
    // three, lisi's with two.
    SCOPED_TRACE("in the log");
    expectEmoticonsOnTheBaseline("log", logArea, {3, 2});
}

}  // namespace
