// The transfer window on a private X display: rows in every state drawn by
// the delegate (a screenshot in the test's folder), the two buttons of a
// line sending their commands (a failed download's going on with it), the right click and its menu, a report
// repainting only its own line, and arriving offers shown whole on top.
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>

#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "app/filetransfer/widgets/kxfiletransferimages.h"
#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "tests/app/filetransfer/kxtransferwindowtestsupport.h"
#include "tests/support/screenshot.h"

namespace {

using namespace kxtransfertest;

class TransferWindowXvfbTest : public TransferWindowTest {
protected:
    void SetUp() override {
        makeController(false);
        widget = std::make_unique<KXFileTransferWindowWidget>(*controller);
        widget->resize(560, 900);
    }
    void TearDown() override { widget.reset(); }

    void spin() {
        loop.runPending();
        for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QRect lineRect(int row) const { return widget->tableView()->visualRect(controller->model().index(row, 0)); }
    // The colour in the middle of a part of line `row`, as drawn on screen.
    QColor colourAt(const QImage& image, int row, QRect KXFileTransferRowLayout::*part) const {
        const KXFileTransferRowLayout layout = KXFileTransferRowLayout::of(lineRect(row));
        // Left of the middle: on the button's face, off its cross or arrow.
        const QPoint where =
            widget->tableView()->viewport()->mapTo(widget.get(), (layout.*part).center() - QPoint(7, 0));
        return image.pixelColor(where * image.devicePixelRatio());
    }

    std::unique_ptr<KXFileTransferWindowWidget> widget;
    std::vector<ScriptedSession> sessions;
};

bool kxXvfbIsRedButton(const QColor& colour) { return colour.red() > 180 && colour.green() < 120; }
bool kxXvfbIsOrangeButton(const QColor& colour) {
    return colour.red() > 200 && colour.green() > 90 && colour.green() < 150 && colour.blue() < 60;
}
bool kxXvfbIsWhite(const QColor& colour) { return colour.red() > 240 && colour.green() > 240 && colour.blue() > 240; }

TEST_F(TransferWindowXvfbTest, RowsInEveryStateAreDrawnAndTheirButtonsAct) {
    // Listed oldest first; the window shows the newest on top.
    auto add = [&](bool upload, const std::string& name, std::uint64_t size, std::vector<std::string> files = {}) {
        sessions.push_back(makeSession(makeTransfer(upload, size, name, std::move(files))));
        controller->startFiletransfer(sessions.back().session);
        spin();
        // An offered download is started by its action button.
        if (!upload && name != "offer.tar.gz") controller->mainAction(0);
        spin();
        return sessions.back();
    };
    const ScriptedSession upFinished = add(true, "minutes.docx", 3 << 20);
    const ScriptedSession upCancelled = add(true, "slides.pptx", 5 << 20);
    const ScriptedSession upFailed = add(true, "budget.xlsx", 900 << 10);
    const ScriptedSession downFinished = add(false, "photo.jpg", 2 << 20);
    const ScriptedSession downCancelled = add(false, "song.mp3", 4 << 20);
    const ScriptedSession downFailed = add(false, "archive.zip", 7 << 20);
    downFailed.log->retryable = true;
    const ScriptedSession downRunning = add(false, "manual.pdf", 10 << 20);
    loop.advance(500ms);  // the uploads start
    upFinished.progress(3 << 20);
    upFinished.completed();
    upCancelled.progress(1 << 20);
    upCancelled.session->cancel();
    upFailed.progress(300 << 10);
    upFailed.failed();
    downFinished.progress(2 << 20);
    downFinished.completed();
    downCancelled.progress(1 << 20);
    downCancelled.session->cancel();
    downFailed.progress(3 << 20);
    downFailed.failed(KXTransferFailure::Kind::NoSpace, "No space left on device");
    downRunning.progress(4 << 20, "512.0 KB/s");
    const ScriptedSession missing = add(true, "gone.txt", 100, {"file:///nonexistent/kx-gone.txt"});
    controller->mainAction(0);
    spin();
    const ScriptedSession upRunning = add(true, "report.pdf", 8 << 20);
    loop.advance(500ms);
    upRunning.progress(3 << 20, "1.25 MB/s");
    const ScriptedSession folder = add(true, "Project", 64 << 10);
    loop.advance(500ms);
    (*const_cast<platform::Value&>(controller->files()[0]).asDictionary())["type"] = platform::Value(3);
    const ScriptedSession downReady = add(false, "offer.tar.gz", 12 << 20);
    const ScriptedSession upReady = add(true, "notes.txt", 2048);
    spin();

    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    spin();
    ASSERT_EQ(controller->model().rowCount(), 12);
    // Rows, newest first.
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kReady);         // notes.txt
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kReady);         // offer.tar.gz
    EXPECT_EQ(rowStatus(3), KXFileTransferRecord::kTransferring);  // report.pdf
    EXPECT_EQ(rowStatus(4), KXFileTransferRecord::kFileMissing);
    EXPECT_EQ(rowStatus(5), KXFileTransferRecord::kTransferring);  // manual.pdf
    EXPECT_EQ(rowStatus(6), KXFileTransferRecord::kFailed);
    EXPECT_EQ(rowStatus(7), KXFileTransferRecord::kCancelled);
    EXPECT_EQ(rowStatus(8), KXFileTransferRecord::kFinished);

    const QImage shot = widget->grab().toImage();
    const std::string path = kxtest::saveWidgetScreenshot(*widget, home.root(), "transferwindow");
    EXPECT_FALSE(path.empty());
    std::cerr << "[transfer window] screenshot " << path << '\n';
    // A running line's action button is the red "cancel"; an offered
    // download's finder button declines (red); a finished line has no action button.
    EXPECT_TRUE(kxXvfbIsRedButton(colourAt(shot, 3, &KXFileTransferRowLayout::actionButton)));
    EXPECT_TRUE(kxXvfbIsRedButton(colourAt(shot, 1, &KXFileTransferRowLayout::finderButton)));
    EXPECT_FALSE(kxXvfbIsRedButton(colourAt(shot, 0, &KXFileTransferRowLayout::finderButton)));
    EXPECT_TRUE(kxXvfbIsWhite(colourAt(shot, 8, &KXFileTransferRowLayout::actionButton)));
    // Nor has the failed upload, or the upload whose file was gone: the
    // window starts or cancels nothing of them.
    EXPECT_EQ(rowStatus(9), KXFileTransferRecord::kFailed);
    EXPECT_TRUE(kxXvfbIsWhite(colourAt(shot, 9, &KXFileTransferRowLayout::actionButton)));
    EXPECT_TRUE(kxXvfbIsWhite(colourAt(shot, 4, &KXFileTransferRowLayout::actionButton)));

    // The action button of the offered download starts it.
    QWidget* viewport = widget->tableView()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(1)).actionButton.center());
    spin();
    EXPECT_EQ(downReady.log->starts, 1);
    EXPECT_EQ(rowStatus(1), KXFileTransferRecord::kTransferring);
    // The running upload's action button cancels it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(3)).actionButton.center());
    spin();
    EXPECT_EQ(upRunning.session->status(), KXFileTransferOfflineSession::kCancelled);
    // The failed download's action button (orange) goes on with it.
    EXPECT_TRUE(kxXvfbIsOrangeButton(colourAt(shot, 6, &KXFileTransferRowLayout::actionButton)));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(6)).actionButton.center());
    spin();
    EXPECT_EQ(downFailed.log->retries, 1);
    EXPECT_EQ(rowStatus(6), KXFileTransferRecord::kTransferring);
    // The finished download's finder button reveals it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(8)).finderButton.center());
    EXPECT_EQ(revealed, std::vector<std::string>{"/tmp/kx-transfer-test/photo.jpg"});
    // The failed upload's finder button shows its file; where its action
    // button was, a click does nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(9)).finderButton.center());
    EXPECT_EQ(revealed,
              (std::vector<std::string>{"/tmp/kx-transfer-test/photo.jpg", "/tmp/kx-transfer-test/budget.xlsx"}));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, KXFileTransferRowLayout::of(lineRect(9)).actionButton.center());
    spin();
    EXPECT_EQ(upFailed.log->cancels, 0);
    EXPECT_EQ(upFailed.session->status(), KXFileTransferOfflineSession::kFailed);

    // Right click on a running line: the current list's menu with "stop".
    QTest::mouseClick(viewport, Qt::RightButton, {}, lineRect(5).center());
    spin();
    ASSERT_TRUE(widget->lastMenu());
    EXPECT_EQ(widget->lastMenu(), widget->currentMenu());
    EXPECT_TRUE(widget->lastMenu()->isVisible());
    const auto item = [&](const char* key) { return widget->lastMenu()->findChild<QAction*>(key); };
    ASSERT_TRUE(item("stop"));
    EXPECT_TRUE(item("stop")->isEnabled());
    EXPECT_FALSE(item("removeFromeList")->isEnabled());
    EXPECT_FALSE(item("open")->isEnabled());  // a download not yet finished
    item("stop")->trigger();
    widget->lastMenu()->hide();
    spin();
    EXPECT_EQ(downRunning.session->status(), KXFileTransferOfflineSession::kCancelled);
    // Below the rows: no menu.
    widget->resize(560, 1000);
    spin();
    QMenu* before = widget->lastMenu();
    QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(20, viewport->height() - 4));
    spin();
    EXPECT_EQ(controller->selectedRow(), -1);
    EXPECT_EQ(widget->lastMenu(), before);
    EXPECT_FALSE(before->isVisible());

    // The recent list through the toolbar.
    widget->recentItem()->trigger();
    spin();
    EXPECT_TRUE(controller->isRecent());
    EXPECT_EQ(controller->model().rowCount(), static_cast<int>(controller->recentFiles().size()));
    kxtest::saveWidgetScreenshot(*widget, home.root(), "transferwindow-recent");
    (void)missing;
    (void)folder;
    (void)upReady;
}

// Offers arrive while the window is shown at its usual size and the user
// has scrolled down: every line fits the table's width (its buttons in
// view, no sideways scrolling), and each new offer is shown on top.
TEST_F(TransferWindowXvfbTest, ArrivingOffersAreShownWholeOnTop) {
    widget->resize(520, 420);
    auto offer = [&](const std::string& name) {
        sessions.push_back(makeSession(makeTransfer(false, 4096, name)));
        controller->startFiletransfer(sessions.back().session);
    };
    // A burst of offers: the window shows with the first of them.
    for (int i = 1; i <= 9; ++i) offer("offer" + std::to_string(i) + ".txt");
    spin();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    spin();
    KXFileTransferTableView* table = widget->tableView();
    const int width = table->viewport()->width();
    for (int row = 0; row < controller->model().rowCount(); ++row) {
        SCOPED_TRACE(row);
        const QRect line = lineRect(row);
        EXPECT_LE(line.right(), width - 1);
        EXPECT_LE(KXFileTransferRowLayout::of(line).finderButton.right(), width - 1);
    }
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);

    // Scrolled down: the next offer is on top.
    table->scrollToBottom();
    ASSERT_GT(table->verticalScrollBar()->value(), 0);
    offer("newer.txt");
    spin();
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
    // The download button of a line just clicked, and an offer comes at
    // once: it stays in view once the click's own moment has passed.
    const QPoint button = KXFileTransferRowLayout::of(lineRect(4)).actionButton.center();
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, button);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, button, 30);
    offer("newest.txt");
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    spin();
    EXPECT_EQ(table->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(table->viewport()->rect().contains(lineRect(0)));
    kxtest::saveWidgetScreenshot(*widget, home.root(), "transferwindow-arriving");
}

TEST(KXFileTransferImagesTest, EveryNamedPictureIsDrawn) {
    for (const char* name : {"upload", "download", "cancel", "finder", "NSFolder", "currentTransfer_hightlight",
                             "currentTransfer_normal", "recentTransfer_hightlight", "recentTransfer_normal"}) {
        SCOPED_TRACE(name);
        const QImage image = kxFileTransferImage(name, 24, 2.0).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 48);
        EXPECT_GT(image.pixelColor(24, 24).alpha(), 0);  // something in the middle
    }
    EXPECT_TRUE(kxFileTransferImage("nothing", 24).isNull());
    EXPECT_FALSE(kxFileTypeIcon("pdf", 40).isNull());
}

// A download that fails at once: the click on its retry button comes soon
// after the click that started it, at the same place, and the display
// reports it as the second click of a double click. It still goes on with
// the download: the lines' buttons take every click, as buttons do.
TEST_F(TransferWindowXvfbTest, AClickSoonAfterAnotherAtTheSamePlaceStillActs) {
    sessions.push_back(makeSession(makeTransfer(false, 4096, "quick.bin")));
    const ScriptedSession download = sessions.back();
    download.log->retryable = true;
    controller->startFiletransfer(download.session);
    spin();
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    spin();
    QWidget* viewport = widget->tableView()->viewport();
    const QPoint button = KXFileTransferRowLayout::of(lineRect(0)).actionButton.center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, button);
    spin();
    ASSERT_EQ(download.log->starts, 1);
    download.failed(KXTransferFailure::Kind::FileRemoved);
    spin();
    ASSERT_EQ(rowStatus(0), KXFileTransferRecord::kFailed);
    // What a widget gets for a second press within the double-click time.
    QTest::mousePress(viewport, Qt::LeftButton, {}, button);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, button);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, button);
    spin();
    EXPECT_EQ(download.log->retries, 1);
    EXPECT_EQ(rowStatus(0), KXFileTransferRecord::kTransferring);
}

}  // namespace
