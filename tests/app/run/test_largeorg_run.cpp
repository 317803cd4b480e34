// The organisation tab and search as a person at a large organisation meets
// them in the real kx, beside the same steps in the demo's own 300-person
// directory: signed in to 50,000 people (the demo grown to 2,000
// departments up to five levels deep), kx shows the organisation, opens its
// largest department (3,000 people) with two clicks, scrolls it with the
// wheel and finds colleagues as a pinyin prefix and a Chinese name are
// typed, each choice opening a chat. The 300-person run opens its own
// largest department (42 people), at the same depth.
//
// What a person sees is read from the screen: department rows of text in
// the left pane, then rows of head pictures; the rows move under the wheel;
// the suggestion popup is one more window of kx's. Whether the window kept
// answering is measured from outside: the window manager's ping every
// 10 ms while each step runs (kx_window_ping), whose longest wait must stay
// short of a stall a person notices; the figures of both sizes are printed.
// The screenshots are saved in the test's folder, named by size and step.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/sanitizedbuild.h"

namespace {

using namespace std::chrono_literals;

// The organisation tab's first row (its middle) and the height of a
// department row; rows are clicked on their text.
constexpr int kLargeOrgFirstRowY = 95;
constexpr int kLargeOrgDepartmentRowHeight = 18;
constexpr int kLargeOrgRowTextX = 156;
// The band of the head pictures of people two departments down (the
// largest department of both sizes sits there), and the left pane's rows.
constexpr int kLargeOrgPictureLeft = 126;
constexpr int kLargeOrgPictureRight = 168;
constexpr int kLargeOrgPaneTop = 88;
// A row of head pictures is a run of at least this many lines that are not
// white across the picture band; a department's text is shorter.
constexpr int kLargeOrgPictureRun = 30;
// Wheel notches down the opened department: three rows each, so both
// sizes' largest departments go on past the last.
constexpr int kLargeOrgWheelSteps = 8;
// The longest the window may leave the window manager's ping unanswered
// while a step runs: a freeze a person notices, with room for two loaded
// cores. What it guards against is work over the whole directory on the
// main thread, seconds at 50,000 people; the steps' precise figures are
// bench_organzation's (opening the largest department, a wheel notch) and
// bench_search's (each key typed). A loaded machine stretched a 200 ms
// step past 600 ms, and opening the 3,000-person department past 1,000 ms.
constexpr double kLargeOrgStallMs = 2000;

struct LargeOrgCase {
    const char* name;
    int people;  // 0: the demo's own 300
    // Top-level row opened first, then the row (counted from the top of
    // the tab) of the largest department below it.
    int companyRow;
    int departmentRow;
    std::chrono::seconds signInWait;
};

void PrintTo(const LargeOrgCase& c, std::ostream* out) { *out << c.name; }

// Resident memory kx may hold at 50,000 people once the largest department
// has been opened, scrolled and searched: the texts of every colleague in
// the roster, the tree and the contact records, and the pictures of the rows
// shown. Sanitized builds are not held to it.
constexpr std::size_t kLargeOrgResidentMiB = 300;

// A process's resident memory in MiB; 0 when it cannot be read.
std::size_t largeOrgResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
    return 0;
}

// The pane's own white; a picture's frame is a light grey (240).
bool largeOrgWhite(QColor colour) { return colour.red() > 250 && colour.green() > 250 && colour.blue() > 250; }

// The rows of head pictures shown in the left pane of a capture of the main
// window's client area.
int largeOrgPictureRows(const QImage& window) {
    if (window.isNull() || window.width() <= kLargeOrgPictureRight) return -1;
    int rows = 0, run = 0;
    for (int y = kLargeOrgPaneTop; y < window.height(); ++y) {
        bool inked = false;
        for (int x = kLargeOrgPictureLeft; x <= kLargeOrgPictureRight && !inked; ++x)
            inked = !largeOrgWhite(window.pixelColor(x, y));
        run = inked ? run + 1 : 0;
        if (run == kLargeOrgPictureRun) ++rows;
    }
    return rows;
}

class LargeOrgRunTest : public kxruntest::KXRunTest, public ::testing::WithParamInterface<LargeOrgCase> {
protected:
    LargeOrgRunTest() {
        m_start.demoPeople = GetParam().people;
        m_start.signInWait = GetParam().signInWait;
        if (GetParam().people > 300) m_start.stopWait = 60s;
    }

    // The lines of the left pane below the tabs that hold text or pictures.
    static int inkedLines(const QImage& window) {
        if (window.isNull()) return -1;
        int lines = 0;
        for (int y = kLargeOrgPaneTop; y < window.height(); ++y)
            for (int x = kSideBarWidth; x < kSideBarWidth + 200; ++x)
                if (!largeOrgWhite(window.pixelColor(x, y))) {
                    ++lines;
                    break;
                }
        return lines;
    }

    // The left pane of a capture, to compare before and after scrolling.
    static QImage leftPane(const QImage& window) {
        return window.copy(kSideBarWidth, kLargeOrgPaneTop, kLeftPaneWidth,
                           std::max(0, window.height() - kLargeOrgPaneTop));
    }

    void prepareDesktop() override { m_kxStarted = std::chrono::steady_clock::now(); }

    struct Answers {
        long sent = 0;
        long answered = 0;
        double longest = -1;
        double median = -1;
    };

    // Runs `steps` while the window manager's ping asks the main window
    // every 10 ms for `duration`; the answers.
    std::optional<Answers> whilePinging(const std::string& step, std::chrono::milliseconds duration,
                                        const std::function<void()>& steps) {
        kxtest::PeerProcess ping;
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_WINDOW_PING, mainWindow(), std::to_string(duration.count()), "10"};
        launch.environment = m_display.environment();
        launch.captureStdout = true;
        launch.outputFile = testFolder() + "/windowping-" + step + ".err";
        EXPECT_TRUE(ping.start(launch)) << ping.error();
        steps();
        const auto line = ping.readLine(duration + 30s);
        EXPECT_TRUE(line) << readWholeFile(launch.outputFile);
        if (!line) return std::nullopt;
        Answers answers;
        std::istringstream fields(*line);
        std::string word;
        fields >> word >> answers.sent >> word >> answers.answered >> word >> answers.longest >> word >> answers.median;
        std::cout << GetParam().name << " " << step << ": window ping " << *line << std::endl;
        return answers;
    }

    // The step kept the window answering.
    void expectNoStall(const std::optional<Answers>& answers, const std::string& step) {
        ASSERT_TRUE(answers);
        EXPECT_GT(answers->sent, 50) << step;
        EXPECT_EQ(answers->answered, answers->sent) << step << ": the window left pings unanswered";
        EXPECT_LT(answers->longest, kLargeOrgStallMs) << step << ": the window stalled";
    }

    std::string shot(const std::string& step) const { return std::string(GetParam().name) + "-" + step; }

    int rowY(int row) const { return kLargeOrgFirstRowY + row * kLargeOrgDepartmentRowHeight; }

    // The suggestion popup: a visible window of kx's beside the main one.
    bool popupShown() {
        const auto windows = kxWindows();
        return std::any_of(windows.begin(), windows.end(), [&](const Window& window) {
            return window.id != mainWindow() && window.width > 100 && window.height > 30;
        });
    }

    // The suggestion popup as the screen shows it now; null when there is
    // none.
    QImage popupImage(const std::string& name) {
        for (const Window& window : kxWindows()) {
            if (window.id == mainWindow() || window.width <= 100 || window.height <= 30) continue;
            const auto capture = kxruntest::captureScreen(m_display, testFolder(), name);
            if (!capture) return QImage();
            return QImage(QString::fromStdString(capture->path)).copy(window.x, window.y, window.width, window.height);
        }
        return QImage();
    }

    // Types `text` into the emptied search field while pinging; the popup
    // must come up, and Return must open a chat with a person whose name
    // `named` accepts.
    void searchAndChoose(const std::string& step, const std::string& text,
                         const std::function<bool(const std::string&)>& named) {
        activateMainWindow();
        ASSERT_TRUE(clickControl(kSearchField, "text"));
        ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
        const auto answers = whilePinging(step, 4000ms, [&] {
            EXPECT_TRUE(type(text));
            EXPECT_TRUE(waitFor([&] { return popupShown(); }, 10s)) << "no suggestions for " << text;
        });
        // kx searches again as each character arrives, and Return takes the
        // first row shown: the suggestions must have caught up with the whole
        // text (the same popup twice in a row, 400 ms apart). Beside a build,
        // the row of the first character alone was chosen.
        QImage last;
        EXPECT_TRUE(waitFor(
            [&] {
                const QImage now = popupImage(step + "-settling");
                const bool same = !now.isNull() && now == last;
                last = now;
                return same;
            },
            20s, 400ms))
            << "the suggestions for " << text << " kept changing";
        captureScreen(shot(step));
        expectNoStall(answers, step);
        const std::size_t before = storedSessions().size();
        ASSERT_TRUE(key({"Return"}));
        std::vector<kxruntest::KXRunSessionRow> rows;
        EXPECT_TRUE(waitFor(
            [&] {
                rows = storedSessions();
                return rows.size() > before &&
                       std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return named(row.name); });
            },
            20s))
            << "choosing the first suggestion for " << text << " opened no chat: " << ::testing::PrintToString(rows);
        // The chat shown: the popup gone, the chat pane with its input.
        EXPECT_TRUE(waitFor([&] { return !popupShown(); }, 10s)) << "the suggestions stayed after Return";
        EXPECT_GE(waitForChatDivider(), 0) << "no chat shown for " << text;
        captureScreen(shot(step + "-chosen"));
    }

    std::chrono::steady_clock::time_point m_kxStarted;
};

TEST_P(LargeOrgRunTest, TheOrganisationOpensScrollsAndSearchesWithoutAStall) {
    std::cout
        << GetParam().name << ": kx started to the main window in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_kxStarted).count()
        << " ms" << std::endl;

    // The organisation: department rows of text, no pictures yet.
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    QImage window;
    EXPECT_TRUE(waitFor([&] { return inkedLines(window = captureMainWindow(shot("organisation"))) > 80; }, 20s))
        << "the organisation tab shows no departments";
    EXPECT_EQ(largeOrgPictureRows(window), 0);

    // Its largest department, opened as a person does: the top-level row
    // above it, then its own row.
    // The second click waits for the first's rows: the rows under the
    // top-level one (its selection left out) changed, its departments
    // unfolded into them, and stay; looked at every 500 ms, so that the
    // captures leave the cores to kx while the ping runs.
    const QImage folded = leftPane(window);
    const auto unfoldedBand = [&](const QImage& pane) {
        const int top = rowY(GetParam().companyRow) + kLargeOrgDepartmentRowHeight / 2 + 1 - kLargeOrgPaneTop;
        const int bottom = rowY(GetParam().departmentRow) + kLargeOrgDepartmentRowHeight / 2 - kLargeOrgPaneTop;
        return pane.copy(0, top, pane.width(), bottom - top);
    };
    const auto opening = whilePinging("open", 8000ms, [&] {
        EXPECT_TRUE(click(kLargeOrgRowTextX, rowY(GetParam().companyRow)));
        QImage last;
        EXPECT_TRUE(waitFor(
            [&] {
                const QImage band = unfoldedBand(leftPane(captureMainWindow(shot("company-open"))));
                const bool steady = band != unfoldedBand(folded) && band == last;
                last = band;
                return steady;
            },
            20s, 500ms))
            << "the top-level row did not unfold";
        EXPECT_TRUE(click(kLargeOrgRowTextX, rowY(GetParam().departmentRow)));
    });
    int pictures = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            window = captureMainWindow(shot("department-open"));
            return (pictures = largeOrgPictureRows(window)) >= 5;
        },
        20s))
        << "the opened department shows " << pictures << " rows of people";
    expectNoStall(opening, "open");

    // Scrolled with the wheel: other people, still a pane of them.
    const QImage before = leftPane(window);
    const auto scrolling = whilePinging("wheel", 4000ms, [&] {
        EXPECT_TRUE(wheel(kSideBarWidth + kLeftPaneWidth / 2, 500, kLargeOrgWheelSteps, true));
    });
    // The rows moved and came to rest (the same pane twice in a row).
    QImage last;
    EXPECT_TRUE(waitFor(
        [&] {
            window = captureMainWindow(shot("department-scrolled"));
            const QImage pane = leftPane(window);
            const bool rested = pane != before && pane == last;
            last = pane;
            return rested;
        },
        20s, 200ms))
        << "the wheel did not move the rows";
    EXPECT_GE(largeOrgPictureRows(window), 10) << "the scrolled department shows no rows of people";
    expectNoStall(scrolling, "wheel");

    // Search as you type: a pinyin prefix, then a Chinese name.
    ASSERT_NO_FATAL_FAILURE(
        searchAndChoose("search-pinyin", "zhangzin", [](const std::string& name) { return name.rfind("张", 0) == 0; }));
    ASSERT_NO_FATAL_FAILURE(
        searchAndChoose("search-chinese", "张娜", [](const std::string& name) { return name == "张娜"; }));

    const std::size_t resident = largeOrgResidentMiB(kxPid());
    std::cout << GetParam().name << ": kx resident after the steps: " << resident << " MiB" << std::endl;
    ASSERT_GT(resident, 0u);
    if (GetParam().people >= 50000 && !kxtest::kSanitizedBuild) {
        EXPECT_LE(resident, kLargeOrgResidentMiB);
    }
}

// The demo's 300: 研发中心 (row 1), then 服务端组 (42 people), its second
// group. The 50,000: 华东分公司 (row 11), then 产品部 (3,000 people), its
// first unit.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeOrgRunTest,
                         ::testing::Values(LargeOrgCase{"demo300", 0, 1, 3, 30s},
                                           LargeOrgCase{"people50000", 50000, 11, 12, 240s}),
                         [](const ::testing::TestParamInfo<LargeOrgCase>& info) { return info.param.name; });

}  // namespace
