// The chat pane's widgets offscreen: the split view's minimums and what a
// smaller window takes from the input, file drops, the member tab and its
// hiding tab bar, Tab round the pane, the header, its file menu and "Send
// File"'s chooser of files and folders.
#include "app/chat/widgets/kxchattingview.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/widgets/kxchatheaderimages.h"
#include "app/chat/widgets/kxfilechooser.h"
#include "app/chat/widgets/kxtoolbar.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsendername.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/contacts/widgets/kxbuddytoolbox.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "tests/support/qtspin.h"
#include "tests/support/temphome.h"

namespace {

std::shared_ptr<KXSessionItem> kxPaneWidgetSession(const std::string& jid, std::uint64_t chatType,
                                                   std::int64_t status = 1) {
    auto item = std::make_shared<KXSessionItem>();
    item->setJid(jid);
    item->setChatType(chatType);
    item->setStatus(status);
    if (chatType != 0) item->setDetilNode(GroupNode::init());
    return item;
}

class ChattingViewTest : public ::testing::Test {
protected:
    ChattingViewTest() : scope(loop) {
        KXChattingViewController::Services services;
        services.center = &center;
        services.toolBarServices.contact = [](const std::string&, std::uint64_t) { return nullptr; };
        services.toolBarServices.bigHeadImage = [](const std::string&) { return QImage(); };
        services.toolBarServices.currentJID = [] { return std::string("me@x"); };
        services.toolBarServices.openMail = [](const std::string&) {};
        controller = std::make_unique<KXChattingViewController>(services);
        view = std::make_unique<KXChattingView>(*controller, center);
        view->resize(700, 700);
        view->show();
        platform::observe<KXSendFiles>(center, [this](const KXSendFiles& notice) { sent.push_back(notice.urls); });
    }

    // Drops `urls` at `where` (view coordinates); answers whether it was taken.
    bool drop(const QList<QUrl>& urls, QPoint where) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &dropped);
        return dropped.isAccepted();
    }

    QPoint centreOf(QWidget* pane) const { return pane->mapTo(view.get(), pane->rect().center()); }

    // The divider dragged with the mouse to `target` (the split view's
    // coordinates), as a person does.
    static void dragDivider(KXChatSplitView* split, int target) {
        QSplitterHandle* handle = split->handle(1);
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, handle->rect().center());
        QTest::mouseMove(handle, handle->mapFrom(split, QPoint(handle->x() + 5, target)));
        QMouseEvent move(QEvent::MouseMove, QPointF(handle->mapFrom(split, QPoint(5, target))),
                         handle->mapToGlobal(handle->mapFrom(split, QPoint(5, target))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton);
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope;
    platform::NotificationCenter center;
    std::unique_ptr<KXChattingViewController> controller;
    std::unique_ptr<KXChattingView> view;
    std::vector<std::vector<std::string>> sent;
};

TEST_F(ChattingViewTest, TheDividerKeepsLogAndInputAtLeast160High) {
    KXChatSplitView* split = view->chatView();
    split->setSizes({0, 2000});
    QApplication::processEvents();
    EXPECT_GE(split->sizes()[0], 160);
    split->setSizes({2000, 0});
    QApplication::processEvents();
    EXPECT_GE(split->sizes()[1], 160);

    // Dragging the divider to the very top and bottom.
    const int total = split->height();
    for (int target : {2, total - 2}) {
        SCOPED_TRACE(target);
        dragDivider(split, target);
        EXPECT_GE(split->sizes()[0], 160);
        EXPECT_GE(split->sizes()[1], 160);
    }
}

// An input 220 pixels high as it is laid out, as the message input is.
class ChattingViewTallInput : public QWidget {
public:
    QSize sizeHint() const override { return QSize(300, 220); }
};

TEST_F(ChattingViewTest, AWindowMadeSmallerTakesTheInputsHeightDownToAThirdAndLargerGivesItBack) {
    view.reset();
    view = std::make_unique<KXChattingView>(*controller, center);
    view->setChatInputView(new ChattingViewTallInput);
    KXChatSplitView* split = view->chatView();
    const auto input = [&] {
        QApplication::processEvents();
        return split->sizes()[1];
    };

    // Shown first at a smaller size on its way to its own (as a window is
    // laid out), the input has a third of the pane, and at the larger size
    // the height it is laid out with.
    view->resize(700, 480);
    view->show();
    EXPECT_EQ(input(), (split->sizes()[0] + input()) / 3);
    view->resize(700, 900);
    EXPECT_EQ(input(), 220);
    // Made smaller, so that a third of the pane is less, and back, it is as
    // it was.
    view->resize(700, 560);
    EXPECT_LT(input(), 220);
    view->resize(700, 900);
    EXPECT_EQ(input(), 220);

    // A divider a person moved stays where it is as the window grows.
    dragDivider(split, split->height() - 500);
    const int moved = input();
    EXPECT_NEAR(moved, 500, 2);
    view->resize(700, 1000);
    EXPECT_EQ(input(), moved);

    // Made smaller, the input gives its height first, down to a third of
    // the pane, and the log keeps the rest; at the smallest the log is
    // twice as high as the input at its minimum. Larger again, the input has
    // the height the person gave it.
    view->resize(700, 800);
    const int pane = split->sizes()[0] + input();
    EXPECT_EQ(input(), pane / 3);
    view->resize(700, 200);
    EXPECT_GE(input(), KXChattingViewController::kMinimumPaneHeight);
    EXPECT_LE(input(), KXChattingViewController::kMinimumPaneHeight + 2);
    EXPECT_GE(split->sizes()[0], 2 * input());
    view->resize(700, 1000);
    EXPECT_EQ(input(), moved);
}

TEST_F(ChattingViewTest, FilesDroppedOnTheLogPostOneNotificationInTheDragsOrder) {
    const QList<QUrl> three{QUrl::fromLocalFile("/tmp/b.txt"), QUrl::fromLocalFile("/tmp/a.txt"),
                            QUrl::fromLocalFile("/tmp/folder")};
    EXPECT_TRUE(drop(three, centreOf(view->logPane())));
    EXPECT_TRUE(sent.empty());  // on a later turn
    loop.runPending();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::string>{"file:///tmp/b.txt", "file:///tmp/a.txt", "file:///tmp/folder"}));

    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool onLog;
    } refused[] = {
        {"over the input", three, false}, {"no files", {QUrl("https://example.org/x")}, true}, {"nothing", {}, true}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(drop(c.urls, centreOf(c.onLog ? view->logPane() : view->inputPane())));
    }
    loop.runPending();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ChattingViewTest, MemberTabAndTabBarOnlyForGroupsAndDiscussions) {
    QTabWidget* tabs = view->tabview();
    controller->setChatItem(kxPaneWidgetSession("p@x", 0));
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
    controller->setChatItem(kxPaneWidgetSession("g1", 2));
    controller->setChatItem(kxPaneWidgetSession("g2", 2));
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_TRUE(tabs->tabBar()->isVisible());
    controller->setChatItem(kxPaneWidgetSession("p@x", 0));
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_FALSE(tabs->tabBar()->isVisible());
}

// Tab goes round the pane's controls and back to the input, in a chat with
// one tab (whose bar hides) and in one with two; each stop is a control a
// person sees. The bar took the keyboard while hidden: Tab then stayed on
// the file button for good.
TEST_F(ChattingViewTest, TabGoesRoundThePanesControlsBackToTheInput) {
    auto* log = new QTextEdit;
    log->setReadOnly(true);
    auto* input = new QTextEdit;
    input->setTabChangesFocus(true);
    view->setChatTextView(log);
    view->setChatInputView(input);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    KXToolBar* bar = view->toolBar();
    const std::map<QWidget*, std::string> names = {{bar->userHeadbtn(), "card"},
                                                   {bar->toolBox()->btnsecond(), "mail"},
                                                   {bar->toolBox()->btnthird(), "file"},
                                                   {view->tabview()->tabBar(), "tabs"},
                                                   {log, "log"},
                                                   {input, "input"}};
    const auto nameOf = [&](QWidget* widget) {
        const auto found = names.find(widget);
        return found != names.end() ? found->second : std::string(widget->metaObject()->className());
    };
    for (const auto& [name, session, expected] :
         {std::tuple{"one-to-one", kxPaneWidgetSession("p@x", 0),
                     std::vector<std::string>{"card", "mail", "file", "log", "input"}},
          std::tuple{"group", kxPaneWidgetSession("g1", 2),
                     std::vector<std::string>{"card", "file", "tabs", "log", "input"}}}) {
        SCOPED_TRACE(name);
        controller->setChatItem(session);
        platform::post(center, KXReflushToolBox{session});
        input->setFocus();
        // Tab pressed until the input has the keyboard again, or the
        // keyboard stays where it was.
        std::vector<std::string> stops;
        for (int step = 0; step < 10; ++step) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(focused->isVisible()) << nameOf(focused);
            stops.push_back(nameOf(focused) + (focused == before ? " (stayed)" : ""));
            if (focused == before || focused == input) break;
        }
        EXPECT_EQ(stops, expected);
    }
}

// The file button's menu opens at the pointer when clicked; pressed from the
// keyboard, the pointer elsewhere, under the button.
TEST_F(ChattingViewTest, TheFileMenuOpensUnderItsButtonFromTheKeyboard) {
    // Narrow enough that the menu fits the screen beside the button.
    view->resize(400, 500);
    KXToolBar* bar = view->toolBar();
    platform::post(center, KXReflushToolBox{kxPaneWidgetSession("p@x", 0)});
    QPushButton* button = bar->toolBox()->btnthird();
    ASSERT_TRUE(button->isVisible());
    const QPoint under = button->mapToGlobal(QPoint(0, button->height()));
    const QPoint onButton = button->mapToGlobal(button->rect().center());
    for (const auto& [name, pointer, expected] :
         {std::tuple{"clicked", onButton, onButton}, std::tuple{"from the keyboard", QPoint(5, 5), under}}) {
        SCOPED_TRACE(name);
        QCursor::setPos(pointer);
        ASSERT_EQ(QCursor::pos(), pointer);
        bar->fileTransferAction();
        ASSERT_TRUE(bar->menu()->isVisible());
        EXPECT_EQ(bar->menu()->pos(), expected);
        bar->menu()->hide();
    }
}

TEST_F(ChattingViewTest, HeaderShowsBadgeAndButtonsOfTheSession) {
    KXToolBar* bar = view->toolBar();
    struct Case {
        const char* name;
        std::shared_ptr<KXSessionItem> item;
        bool badge, mail, file;
    } cases[] = {{"busy person", kxPaneWidgetSession("p@x", 0, 4), true, true, true},
                 {"offline person", kxPaneWidgetSession("p@x", 0, 6), false, true, true},
                 {"oneself", kxPaneWidgetSession("me@x", 0, 1), false, true, false},
                 {"group", kxPaneWidgetSession("g1", 2, 1), false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::post(center, KXReflushToolBox{c.item});
        EXPECT_EQ(bar->userHeadbtn()->drawsBadge(), c.badge);
        EXPECT_FALSE(bar->toolBox()->btnfirst()->isVisible());
        EXPECT_EQ(bar->toolBox()->btnsecond()->isVisible(), c.mail);
        EXPECT_EQ(bar->toolBox()->btnthird()->isVisible(), c.file);
        EXPECT_FALSE(bar->userHeadbtn()->defaultImage().isNull());
    }
}

TEST_F(ChattingViewTest, HeaderUpdatesReuseTheDrawnPictures) {
    // Each update sets the buttons' icons and the badge again; a new pixmap
    // each time made every drawing of an icon a new entry in the icons'
    // shared cache. A thousand updates keep the same pixmaps and add none.
    KXToolBar* bar = view->toolBar();
    auto mailPicture = [&] { return bar->toolBox()->btnsecond()->property("kxNormalImage").value<QPixmap>(); };
    platform::post(center, KXReflushToolBox{kxPaneWidgetSession("p@x", 0, 4)});
    const qint64 mailKey = mailPicture().cacheKey();
    const qint64 badgeKey = bar->userHeadbtn()->badgeImage().cacheKey();
    const std::size_t kept = kxChatHeaderImageCacheSize();
    ASSERT_GT(kept, 0u);
    for (int i = 0; i < 1000; ++i) {
        const bool group = i % 2 != 0;
        platform::post(center, KXReflushToolBox{kxPaneWidgetSession(group ? "g1" : "p@x", group ? 2 : 0, 4)});
    }
    platform::post(center, KXReflushToolBox{kxPaneWidgetSession("p@x", 0, 4)});
    EXPECT_EQ(mailPicture().cacheKey(), mailKey);
    EXPECT_EQ(bar->userHeadbtn()->badgeImage().cacheKey(), badgeKey);
    EXPECT_LE(kxChatHeaderImageCacheSize(), kept + kxChatHeaderImageNames().size());
}

TEST_F(ChattingViewTest, SendFileChoosesFilesAndFoldersAtOnce) {
    TempFolder folder("kx-pane-chooser");
    const QDir dir(QString::fromStdString(folder.path()));
    writeWholeFile(folder.path() + "/a.txt", "a");
    writeWholeFile(folder.path() + "/b.txt", "b");
    writeWholeFile(folder.path() + "/.hidden", "h");
    ASSERT_TRUE(dir.mkdir("sub"));
    writeWholeFile(folder.path() + "/sub/inside.txt", "i");
    const std::string url = "file://" + folder.path();
    auto sentSorted = [&](std::size_t index) {
        std::vector<std::string> got = sent.at(index);
        std::sort(got.begin(), got.end());
        return got;
    };
    KXToolBar* bar = view->toolBar();
    auto openChooser = [&] {
        bar->sendFile();
        KXFileChooser* chooser = bar->fileChooser();
        if (chooser) chooser->setCurrentFolder(dir.absolutePath());
        return chooser;
    };

    // Two files and a folder selected in the list: one send of all three.
    KXFileChooser* chooser = openChooser();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    QFileSystemModel* files = chooser->model();
    ASSERT_TRUE(files);
    const QModelIndex root = files->index(dir.absolutePath());
    // Hidden files stay hidden: a.txt, b.txt and sub.
    ASSERT_TRUE(kxtest::spinQtUntil([&] { return files->rowCount(root) == 3; }, std::chrono::seconds(5)))
        << files->rowCount(root);
    EXPECT_FALSE(chooser->sendButton()->isEnabled());
    chooser->selectNames({"sub", "a.txt", "b.txt"});
    EXPECT_TRUE(chooser->sendButton()->isEnabled());
    EXPECT_EQ(chooser->sendButton()->text().toStdString(), kxText("Send File"));
    chooser->sendButton()->click();
    loop.runPending();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sentSorted(0), (std::vector<std::string>{url + "/a.txt", url + "/b.txt", url + "/sub"}));

    // A folder alone is sent by the button.
    chooser = openChooser();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(kxtest::spinQtUntil([&] { return chooser->model()->rowCount(root) == 3; }, std::chrono::seconds(5)));
    chooser->selectNames({"sub"});
    chooser->sendButton()->click();
    loop.runPending();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (std::vector<std::string>{url + "/sub"}));

    // Typed into the name field: a folder's path and Return go into it; then
    // two quoted names and Return send both; a missing name sends nothing.
    chooser = openChooser();
    ASSERT_TRUE(chooser);
    QLineEdit* name = chooser->nameField();
    ASSERT_TRUE(name);
    QApplication::setActiveWindow(chooser);
    name->setFocus();
    ASSERT_TRUE(kxtest::spinQtUntil([&] { return name->hasFocus(); }, std::chrono::seconds(5)));
    name->setText(dir.filePath("sub"));
    chooser->accept();
    EXPECT_EQ(chooser->currentFolder(), dir.filePath("sub"));
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_TRUE(name->text().isEmpty());
    chooser->setCurrentFolder(dir.absolutePath());
    // A typed name that is not there: a sheet names it, nothing is sent.
    name->setText(QStringLiteral("\"a.txt\" \"nosuch.txt\""));
    chooser->accept();
    loop.runPending();
    auto* sheet = chooser->findChild<QMessageBox*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->text().contains(QStringLiteral("nosuch.txt"))) << sheet->text().toStdString();
    EXPECT_FALSE(sheet->text().contains(QStringLiteral("a.txt,"))) << sheet->text().toStdString();
    sheet->accept();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(chooser->isVisible());
    name->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
    chooser->accept();
    loop.runPending();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sentSorted(2), (std::vector<std::string>{url + "/a.txt", url + "/b.txt"}));

    // Going into a folder and choosing nothing sends nothing.
    chooser = openChooser();
    ASSERT_TRUE(chooser);
    chooser->setCurrentFolder(dir.filePath("sub"));
    EXPECT_EQ(chooser->currentFolder(), dir.filePath("sub"));
    chooser->reject();
    loop.runPending();
    EXPECT_EQ(sent.size(), 3u);
}

TEST(ChatFileChooser, StartsInDocumentsBesideThePlaces) {
    TempFolder home("kx-chooser-home");
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    const QDir dir(QString::fromStdString(home.path()));
    EXPECT_EQ(KXFileChooser::defaultFolder(), dir.absolutePath());
    ASSERT_TRUE(dir.mkdir("Documents"));
    ASSERT_TRUE(dir.mkdir("Downloads"));
    EXPECT_EQ(KXFileChooser::defaultFolder(), dir.filePath("Documents"));
    const QList<QUrl> places = KXFileChooser::places();
    qputenv("HOME", oldHome);
    EXPECT_EQ(places,
              (QList<QUrl>{QUrl::fromLocalFile(dir.absolutePath()), QUrl::fromLocalFile(dir.filePath("Documents")),
                           QUrl::fromLocalFile(dir.filePath("Downloads")), QUrl::fromLocalFile("/")}));
}

TEST(ChatHeaderImages, EveryNameIsDrawnAndDiffersFromTheOthers) {
    const QStringList names = kxChatHeaderImageNames();
    ASSERT_EQ(names.size(), 10);
    std::vector<QImage> images;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QPixmap pixmap = kxChatHeaderImage(name, 16, 2.0);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
        for (const QImage& other : images) EXPECT_NE(pixmap.toImage(), other);
        images.push_back(pixmap.toImage());
    }
    EXPECT_TRUE(kxChatHeaderImage("../busy_s", 16).isNull());
    EXPECT_TRUE(kxChatHeaderImage("busy_s", 0).isNull());
}

TEST(ChatHeaderImages, RepeatedCallsHandBackOnePixmapAndTheCacheStaysBounded) {
    const QStringList names = kxChatHeaderImageNames();
    // The cache is the process's and starts over when full: new sides until
    // it has, so the twenty pictures below fit beside what earlier tests
    // left in it.
    for (int side = 100; side < 150 && kxChatHeaderImageCacheSize() != 1; ++side) kxChatHeaderImage(names[0], side);
    ASSERT_EQ(kxChatHeaderImageCacheSize(), 1u);
    const QPixmap first = kxChatHeaderImage(names[3], 28, 1.0);
    // The same name, side and ratio: the same pixmap, a thousand times.
    for (int i = 0; i < 1000; ++i) {
        for (const QString& name : names) {
            kxChatHeaderImage(name, 28, 1.0);
            kxChatHeaderImage(name, 8, 1.0);
        }
    }
    EXPECT_EQ(kxChatHeaderImage(names[3], 28, 1.0).cacheKey(), first.cacheKey());
    EXPECT_LE(kxChatHeaderImageCacheSize(), kKXChatHeaderImageCacheBound);
    // Ever new sides and ratios (a window dragged between screens all day):
    // the cache stays within its bound and each picture is still the one
    // asked for.
    for (int i = 0; i < 1000; ++i) {
        const QPixmap pixmap = kxChatHeaderImage(names[i % names.size()], 8 + i % 13, 1.0 + (i % 5) * 0.25);
        ASSERT_LE(kxChatHeaderImageCacheSize(), kKXChatHeaderImageCacheBound);
        ASSERT_EQ(pixmap.devicePixelRatio(), 1.0 + (i % 5) * 0.25);
        ASSERT_EQ(pixmap.width(), qRound((8 + i % 13) * (1.0 + (i % 5) * 0.25))) << i;
    }
    // Starting over leaves earlier copies as they were.
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(28, 28));
}

}  // namespace

namespace {

TEST(ChatToolBar, ADownloadedBigPictureShowsAtOnceShadedByPresence) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    platform::NotificationCenter center;
    QImage stored;  // none until the download
    KXToolBarController::Services services;
    services.center = &center;
    services.contact = [](const std::string&, std::uint64_t) { return nullptr; };
    services.bigHeadImage = [&](const std::string&) { return stored; };
    services.currentJID = [] { return std::string("me@x"); };
    KXToolBarController controller(services);
    KXToolBar bar(controller);
    bar.resize(600, 60);

    for (std::int64_t status : {6, 1}) {
        SCOPED_TRACE(status);
        stored = QImage();
        platform::post(center, KXReflushToolBox{kxPaneWidgetSession("p@x", 0, status)});
        const QImage standIn = bar.userHeadbtn()->defaultImage().toImage();
        stored = QImage(40, 40, QImage::Format_ARGB32);
        stored.fill(QColor(220, 30, 30));
        platform::post(center, KXBigHeadPicDidDownload{"p@x"});
        const QImage shown = bar.userHeadbtn()->defaultImage().toImage();
        EXPECT_NE(shown, standIn);
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        if (status == 6) {
            EXPECT_EQ(centre.red(), centre.green());
        } else {
            EXPECT_GT(centre.red(), 150);
            EXPECT_LT(centre.green(), 80);
        }
    }
}

TEST(ChatToolBar, AStrangersLongNameIsShortenedBeforeItsMarkWhichStaysWhole) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    platform::NotificationCenter center;
    KXToolBarController::Services services;
    services.center = &center;
    services.contact = [](const std::string&, std::uint64_t) { return nullptr; };
    services.bigHeadImage = [](const std::string&) { return QImage(); };
    services.currentJID = [] { return std::string("me@x"); };
    KXToolBarController controller(services);
    KXToolBar bar(controller);
    bar.resize(600, 60);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    std::string chang;
    for (int i = 0; i < 5000; ++i) chang += "长";
    auto stranger = kxPaneWidgetSession("mallory@x", 0);
    stranger->setNickName(kxStrangerName(chang, "mallory@x"));
    stranger->setSign(std::string(3000, 's'));
    platform::post(center, KXReflushToolBox{stranger});
    const QString mark = QString::fromStdString(controller.state().nickParts.mark());
    for (const int width : {600, 420, 900}) {
        SCOPED_TRACE(width);
        bar.resize(width, 60);
        QApplication::processEvents();
        QLabel* nick = bar.userNickLabel();
        EXPECT_TRUE(nick->text().endsWith(mark)) << nick->text().toStdString();
        EXPECT_LE(nick->fontMetrics().horizontalAdvance(nick->text()), nick->contentsRect().width());
        EXPECT_LE(bar.usersignLabel()->fontMetrics().horizontalAdvance(bar.usersignLabel()->text()),
                  bar.usersignLabel()->contentsRect().width());
        EXPECT_LE(bar.sizeHint().width(), 900) << "the header does not grow with the name";
    }
    // A screen reader reads the whole name and signature.
    EXPECT_EQ(bar.userNickLabel()->accessibleName().toStdString(), *stranger->nickName());
    EXPECT_EQ(bar.usersignLabel()->accessibleName().toStdString(), std::string(3000, 's'));
}

}  // namespace
