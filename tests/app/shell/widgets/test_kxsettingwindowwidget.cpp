// The settings window offscreen: opened from the login panel's network
// button with the server page alone, then in full as the main window opens
// it; typing into the server page, the alert boxes, the shortcut recorders
// and the download folder dialog; pictures of the four pages.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxserverviewcontroller.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/widgets/kxaboutviewwidget.h"
#include "app/shell/widgets/kxalertviewwidget.h"
#include "app/shell/widgets/kxhotkeyviewwidget.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/shell/widgets/kxserverviewwidget.h"
#include "app/shell/widgets/kxsettingwindowwidget.h"
#include "app/shell/widgets/kxshortcutrecorder.h"
#include "app/storage/kxuserstorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxuserdbservice.h"
#include "core/bridge/globalconfig.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxlogintestsupport.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/screenshot.h"
#include "tests/support/temphome.h"

namespace {

// Drives the real settings window over fake login, alert and hot key services, with its
// preferences in a temporary folder. The fixture builds one chain: the defaults feed the service
// center, both feed the hot key controller, and all three feed the settings controller, which is
// handed to the login window. The login panel and the tests therefore share one controller, and a
// window opened from either side is found through it. The tests act with clicks, keys and toolbar
// actions, then compare the widgets with the stored defaults and with the live objects that use
// them.
class KXSettingWindowWidgetTest : public ::testing::Test {
protected:
    // Order matters: the objects take plain pointers or references to the ones built before them,
    // so the defaults come first and the login view last.
    void SetUp() override {
        platform::MainLoop::install(&loop);
        defaults = std::make_unique<platform::UserDefaults>(path());
        defaults->setBool(true, "switchAccount");  // no auto-login here
        defaults->setObject(platform::Value("127.0.0.1"), "server");
        defaults->setInteger(5300, "port");
        center = std::make_unique<KXServiceCenter>(*defaults);
        storage = KXUserStorage::openInFolder(home.root());
        userDB = std::make_unique<KXUserDBService>(storage.get());
        hotKeyCtrl = std::make_unique<KXHotKeyViewController>(defaults.get(), center.get(), &hotKeys);
        hotKeyCtrl->enableHotkey();
        settings = std::make_unique<KXSettingWindowController>(defaults.get(), center.get(), hotKeyCtrl.get());
        KXLoginWindow::Environment env =
            kxshelltest::loginWindowEnvironment(core, userDB.get(), center.get(), defaults.get(), alerts);
        // The same controller the tests hold, so a window opened by the panel's network button is
        // the one shownWindow() gets from settings.
        env.settings = settings.get();
        window = std::make_unique<KXLoginWindow>(env);
        view = std::make_unique<KXloginView>(window.get(), [](const std::string&) { return QImage(); });
        window->setView(view.get());
        window->awakeFromNib();
        view->move(200, 150);
        view->show();
        // A fatal failure here makes googletest skip the test body, so no test runs against a
        // panel that never appeared; TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Takes down users before what they point to: the view before its window, the window before
    // the settings, those before the hot key controller. The loop is uninstalled only once these
    // are gone; the remaining members go with the fixture.
    void TearDown() override {
        view.reset();
        window.reset();
        settings.reset();
        hotKeyCtrl.reset();
        platform::MainLoop::uninstall(&loop);
    }
    std::string path() const { return home.root() + "/config/kx.plist"; }
    // Clicks the network button; the settings window it opened.
    KXSettingWindowWidget* openFromLogin() {
        QTest::mouseClick(view->networkSetting(), Qt::LeftButton);
        return shownWindow();
    }
    // As the main window opens it: network-only off, then shown.
    KXSettingWindowWidget* openFromMainWindow() {
        // A click on the network button leaves this flag on, so it has to be cleared before
        // showing or a window first opened from the login panel would stay in that mode.
        settings->setIsOnlyNetWorkSetting(false);
        settings->showWindow();
        return shownWindow();
    }
    KXSettingWindowWidget* shownWindow() {
        // The cast gives null both when there is no window and when it is of another type, so
        // callers check the result before using it. They only borrow the pointer.
        auto* shown = dynamic_cast<KXSettingWindowWidget*>(settings->window());
        if (shown) {
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(shown));
        }
        return shown;
    }
    // Object names in toolbar order, so comparing the list checks which pages are offered and also
    // their sequence.
    static std::vector<std::string> toolbarItems(KXSettingWindowWidget* shown) {
        std::vector<std::string> items;
        for (QAction* action : shown->toolbar()->actions()) items.push_back(action->objectName().toStdString());
        return items;
    }
    // Replaces the text by real key events, which pass through the field's validator as setText()
    // would not. Backspace removes the selection first, otherwise the new text would mix with the
    // old. Editing is left open: the caller decides how it ends, by Return, closing or
    // destruction.
    static void retype(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }

    // Declared first and so destroyed last, after the defaults and the storage that work inside
    // this folder.
    TempHomeFolder home{"kx-settingwindow"};
    KXQtMainLoop loop;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    std::unique_ptr<KXUserStorage> storage;
    std::unique_ptr<KXUserDBService> userDB;
    kxshelltest::FakeLoginCore core;
    kxshelltest::FakeAlerts alerts;
    // Stands before the hot key controller, which is given its address and must not outlive it.
    kxsettingstest::FakeHotKeyService hotKeys;
    std::unique_ptr<KXHotKeyViewController> hotKeyCtrl;
    std::unique_ptr<KXSettingWindowController> settings;
    std::unique_ptr<KXLoginWindow> window;
    std::unique_ptr<KXloginView> view;
};

// A server page destroyed while its field is edited: closing it ends the
// editing, which must not save the page through the half-destroyed view.
TEST_F(KXSettingWindowWidgetTest, AServerPageDestroyedWhileEditedSavesNothingThroughItself) {
    // A controller of the test's own, apart from the one in settings, so that the page can be
    // destroyed at a chosen moment. It is declared before the page and so outlives it even if an
    // assertion returns early.
    KXServerViewController controller(defaults.get());
    auto page = std::make_unique<KXServerViewWidget>(&controller);
    controller.setView(page.get());
    page->show();
    page->activateWindow();
    // A widget has keyboard focus only in an active window; without this wait the field might not
    // be under edit when the page is destroyed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    retype(page->serverTextField(), "127.0.0.7");
    ASSERT_TRUE(page->serverTextField()->hasFocus());
    page.reset();
    // The controller still points to the destroyed page until this is cleared.
    controller.setView(nullptr);
    // Still the value from SetUp; a save during destruction would have left 127.0.0.7.
    EXPECT_EQ(defaults->stringForKey("server"), "127.0.0.1");
}

TEST_F(KXSettingWindowWidgetTest, NetworkButtonShowsTheServerPageAloneAndEditsAreSaved) {
    KXSettingWindowWidget* shown = openFromLogin();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(settings->isOnlyNetWorkSetting());
    EXPECT_EQ(toolbarItems(shown), (std::vector<std::string>{"server", "about"}));
    EXPECT_TRUE(shown->toolbarAction("server")->isChecked());
    KXServerViewWidget* page = shown->serverPage();
    EXPECT_EQ(shown->shownPage(), page);
    EXPECT_EQ(page->serverTextField()->text(), "127.0.0.1");
    EXPECT_EQ(page->portTextField()->text(), "5300");

    // Return ends the editing: saved at once.
    retype(page->serverTextField(), "  127.0.0.9 ");
    QTest::keyClick(page->serverTextField(), Qt::Key_Return);
    EXPECT_EQ(defaults->stringForKey("server"), "127.0.0.9");
    // Saving reaches the running configuration as well as the stored defaults.
    EXPECT_EQ(GlobalConfig::instance().loginServer(), "127.0.0.9");
    // The field is rewritten with the saved value: the two leading spaces and the trailing one are
    // gone.
    EXPECT_EQ(page->serverTextField()->text(), "127.0.0.9");

    // The letter is refused; closing the window saves what is typed.
    retype(page->portTextField(), "70a000");
    // Typing drops only the "a", and the five digits stay although 70000 is no valid port; the
    // range is judged when the page is saved.
    EXPECT_EQ(page->portTextField()->text(), "70000");
    shown->close();
    EXPECT_FALSE(shown->isVisible());
    // An out-of-range port becomes 5222; it is neither clamped to 65535 nor returned to the
    // earlier 5300.
    EXPECT_EQ(defaults->integerForKey("port"), 5222);  // above 65535
    EXPECT_EQ(GlobalConfig::instance().port(), 5222);
    QTest::qWait(50);  // the next turn writes the file
    // A second object on the same path reads what is on disk, not the values the first one holds
    // in memory.
    EXPECT_EQ(platform::UserDefaults(path()).stringForKey("server"), "127.0.0.9");

    // A second time from the login window: the same window, nothing more
    // taken out; reset saves the defaults.
    ASSERT_EQ(openFromLogin(), shown);
    EXPECT_EQ(toolbarItems(shown), (std::vector<std::string>{"server", "about"}));
    QTest::mouseClick(page->resetbtn(), Qt::LeftButton);
    EXPECT_EQ(page->serverTextField()->text().toStdString(), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(defaults->stringForKey("server"), GlobalConfig::defaultLoginServer());
    EXPECT_EQ(defaults->integerForKey("port"), 5222);
}

TEST_F(KXSettingWindowWidgetTest, TheMainWindowOpensAllPagesAndTheAlertBoxesWork) {
    // Opened twice in network-only mode first, so the full window must bring back the hotkey and
    // alert pages that were left out.
    ASSERT_NE(openFromLogin(), nullptr);
    openFromLogin();
    KXSettingWindowWidget* shown = openFromMainWindow();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(toolbarItems(shown), (std::vector<std::string>{"hotkey", "alert", "server", "about"}));
    EXPECT_EQ(shown->shownPage(), shown->hotKeyPage());
    EXPECT_TRUE(shown->toolbarAction("hotkey")->isChecked());

    shown->toolbarAction("alert")->trigger();
    EXPECT_EQ(shown->shownPage(), shown->alertPage());
    QCheckBox* sound = shown->alertPage()->box(KXAlertSwitch::Sound);
    QCheckBox* groupSound = shown->alertPage()->box(KXAlertSwitch::GroupSound);
    EXPECT_EQ(sound->text(), "Message sound");
    ASSERT_TRUE(sound->isChecked());
    ASSERT_TRUE(groupSound->isChecked());
    // A check box reacts only on its indicator and label, not on the empty space beside them, so
    // the click goes near the left edge rather than to the centre.
    QTest::mouseClick(sound, Qt::LeftButton, Qt::NoModifier, QPoint(6, sound->height() / 2));
    EXPECT_FALSE(center->isSoundOn());
    // Switching the sound off takes the group sound with it; switching it on again, below, does
    // not bring the group sound back.
    EXPECT_FALSE(center->isGroupSoundOn());
    EXPECT_FALSE(groupSound->isChecked());
    QTest::mouseClick(sound, Qt::LeftButton, Qt::NoModifier, QPoint(6, sound->height() / 2));
    EXPECT_TRUE(center->isSoundOn());
    EXPECT_FALSE(groupSound->isChecked());
    EXPECT_FALSE(defaults->boolForKey("GroupSound"));

    shown->toolbarAction("about")->trigger();
    EXPECT_EQ(shown->shownPage(), shown->aboutPage());
    EXPECT_EQ(shown->aboutPage()->aboutTextField()->text(), "VelaKX");
}

TEST_F(KXSettingWindowWidgetTest, RecordersRecordClearAndRefuse) {
    KXSettingWindowWidget* shown = openFromMainWindow();
    ASSERT_NE(shown, nullptr);
    KXShortcutRecorder* next = shown->hotKeyPage()->recorder(KXHotKeyRecorder::ShowNextMsg);
    EXPECT_EQ(next->displayText(), "Ctrl+Alt+Shift+C");

    // A click near the left edge starts recording, while one in clearRect(), used further down,
    // clears the shortcut.
    QTest::mouseClick(next, Qt::LeftButton, Qt::NoModifier, QPoint(20, next->height() / 2));
    ASSERT_TRUE(next->isRecording());
    QTest::keyClick(next, Qt::Key_E);  // a bare letter would take typing: not taken
    EXPECT_TRUE(next->isRecording());
    QTest::keyClick(next, Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(next->isRecording());
    EXPECT_EQ(next->displayText(), "Ctrl+Alt+E");
    // Kept whole, so that the Esc step below can show that nothing in the entry changed.
    const platform::Value stored = defaults->objectForKey("showNextMsg");
    EXPECT_EQ(stored["keyCode"], platform::Value(std::int64_t{0x0E}));
    EXPECT_EQ(stored["modifierFlags"], platform::Value(std::int64_t{0x100000}));
    EXPECT_EQ(stored["characters"], platform::Value("e"));
    ASSERT_NE(hotKeys.find("showNextMsg"), nullptr);
    // The hot key service already has the new combination, with the same text as the recorder
    // shows.
    EXPECT_EQ(hotKeys.find("showNextMsg")->shortcutText(), "Ctrl+Alt+E");

    // Esc stops recording and keeps the value.
    QTest::mouseClick(next, Qt::LeftButton, Qt::NoModifier, QPoint(20, next->height() / 2));
    QTest::keyClick(next, Qt::Key_Escape);
    EXPECT_FALSE(next->isRecording());
    EXPECT_EQ(defaults->objectForKey("showNextMsg"), stored);

    // The clear mark and Backspace while recording both clear.
    KXShortcutRecorder* snip = shown->hotKeyPage()->recorder(KXHotKeyRecorder::Snip);
    QTest::mouseClick(snip, Qt::LeftButton, Qt::NoModifier, snip->clearRect().center());
    // A cleared shortcut keeps its entry with a key code of -1, while its hot key is gone from the
    // service.
    EXPECT_EQ(defaults->objectForKey("snip")["keyCode"], platform::Value(std::int64_t{-1}));
    EXPECT_EQ(hotKeys.find("snip"), nullptr);
    EXPECT_EQ(snip->displayText(), "Click to record");
    QTest::mouseClick(next, Qt::LeftButton, Qt::NoModifier, QPoint(20, next->height() / 2));
    // Unlike the bare E above, a bare Backspace is acted on while recording: it clears the
    // Ctrl+Alt+E that Esc had kept.
    QTest::keyClick(next, Qt::Key_Backspace);
    EXPECT_EQ(defaults->objectForKey("showNextMsg")["keyCode"], platform::Value(std::int64_t{-1}));
    EXPECT_EQ(hotKeys.find("showNextMsg"), nullptr);
}

TEST_F(KXSettingWindowWidgetTest, TheDownloadFolderDialogDoesNotBlockAndCancelKeepsTheFolder) {
    KXSettingWindowWidget* shown = openFromMainWindow();
    ASSERT_NE(shown, nullptr);
    KXHotKeyViewWidget* page = shown->hotKeyPage();
    QComboBox* pop = page->popButton();
    EXPECT_EQ(pop->itemText(0), "Downloads");
    EXPECT_EQ(pop->itemText(1), "Other...");

    const std::string chosen = home.root() + "/home/Incoming";
    // The folder has to exist before the dialog can pick it below.
    std::filesystem::create_directories(chosen);
    pop->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so the
    // test emits it itself.
    emit pop->activated(1);  // returns with the dialog open
    QFileDialog* dialog = page->folderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // The dialog starts in the parent of the current folder: for home/Downloads that is home.
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), home.root() + "/home");
    dialog->reject();
    EXPECT_EQ(center->downloadDir(), home.root() + "/home/Downloads");
    // Cancelling also moves the box from "Other..." back to the folder entry.
    EXPECT_EQ(pop->currentIndex(), 0);

    emit pop->activated(1);
    // Asked for again, since the pointer from the cancelled dialog need not be the one now open.
    dialog = page->folderDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(home.root() + "/home"));
    dialog->selectFile(QString::fromStdString(chosen));
    // accept() is protected in QFileDialog but public in QDialog; being virtual, the call through
    // the base still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept(), as its button does
    EXPECT_EQ(center->downloadDir(), chosen);
    EXPECT_EQ(defaults->stringForKey("downloadPath"), chosen);
    // The first entry shows just the last part of the path: home/Incoming becomes "Incoming".
    EXPECT_EQ(pop->itemText(0), "Incoming");
    EXPECT_EQ(pop->currentIndex(), 0);
}

TEST_F(KXSettingWindowWidgetTest, PicturesOfThePages) {
    KXSettingWindowWidget* shown = openFromMainWindow();
    ASSERT_NE(shown, nullptr);
    const std::string folder = home.root();
    for (const char* identifier : {"hotkey", "alert", "server", "about"}) {
        SCOPED_TRACE(identifier);
        shown->toolbarAction(identifier)->trigger();
        // Lets the events queued by the page switch, such as layout and repaint, run before the
        // picture is taken.
        QApplication::processEvents();
        const std::string saved = kxtest::saveWidgetScreenshot(*shown, folder, std::string("settings-") + identifier);
        ASSERT_FALSE(saved.empty());
        std::cerr << "[picture] " << saved << '\n';
    }
}

}  // namespace
