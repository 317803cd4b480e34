// The three global hot keys without a display: defaults on a first start,
// what is stored and found again after a restart, cleared recorders,
// refusals, the actions, and the download folder of the hot-key page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxscreencapture.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/app/shell/kxsettingstestsupport.h"
#include "tests/support/temphome.h"

namespace {

using kxsettingstest::FakeHotKeyService;
using kxsettingstest::FakeHotKeyView;
using kxsettingstest::FakeScreenCapture;

// Builds the plain stored form: two 64-bit integers and no "characters" entry. The tests compare
// whole values, so a stored default must match this entry for entry, while a recorder's own value,
// which carries "characters", has to be compared with what was recorded.
platform::Value kxHotKeyTestDictionary(std::int64_t keyCode, std::int64_t flags) {
    return platform::Value(
        platform::Dictionary{{"keyCode", platform::Value(keyCode)}, {"modifierFlags", platform::Value(flags)}});
}

// The controller gets raw pointers to the defaults, centre, service, capture and view, and its
// handlers capture the fixture. TearDown() drops it by hand because captureShortcut and
// broughtForward are declared after it and would otherwise be destroyed before it.
class KXHotKeyViewControllerTest : public ::testing::Test {
protected:
    // The centre takes a reference to the defaults, so these are made first. The folder is new, so
    // the start() at the end is a first start, and every test body begins with the three default
    // hot keys in place.
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(path());
        center = std::make_unique<KXServiceCenter>(*defaults);
        start();
    }
    void TearDown() override { controller.reset(); }
    std::string path() const { return home.root() + "/config/kx.plist"; }

    // A start of the program: a new controller on the stored defaults, the
    // page's view, enableHotkey() as the main window calls it.
    void start() {
        // The old controller goes before the view is blanked and the new one is built, so two
        // never hold registrations in the service at once.
        controller.reset();
        view = FakeHotKeyView();
        controller = std::make_unique<KXHotKeyViewController>(defaults.get(), center.get(), &service, &capture);
        controller->setMainWindowHandlers([this] { return mainWindowVisible; }, [this] { ++broughtForward; });
        controller->setScreenCaptureShortcutHandler([this](const std::string& text) { captureShortcut = text; });
        // The page is attached before the controller wakes, and enableHotkey() comes last. When
        // start() returns, the hot keys have been asked for and the recorders filled.
        controller->setView(&view);
        controller->awakeFromNib();
        controller->enableHotkey();
    }
    // Null when the service holds no hot key of that name, which is how the tests see a cleared or
    // refused one.
    const KXHotKey* registered(const char* identifier) const { return service.find(identifier); }

    TempHomeFolder home{"kx-hotkeys"};
    // Work posted for a later turn waits here until a test calls runPending().
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<KXServiceCenter> center;
    FakeHotKeyService service;
    FakeScreenCapture capture;
    FakeHotKeyView view;
    std::unique_ptr<KXHotKeyViewController> controller;
    bool mainWindowVisible = true;
    int broughtForward = 0;
    // Neither a shortcut nor empty, so a test can tell a handler that was called with an empty
    // text from one that was not called.
    std::string captureShortcut = "untouched";
};

TEST_F(KXHotKeyViewControllerTest, FirstStartRegistersAndStoresTheDefaults) {
    struct Case {
        KXHotKeyRecorder recorder;
        const char* key;
        std::int64_t keyCode;
        const char* shortcut;
    };
    // 0x120000 is the Command bit 0x100000 plus the Shift bit 0x20000. Command is shown as
    // Ctrl+Alt here, so key code 1 with these flags reads Ctrl+Alt+Shift+S.
    const Case cases[] = {
        {KXHotKeyRecorder::Snip, "snip", 1, "Ctrl+Alt+Shift+S"},
        {KXHotKeyRecorder::ShowNextMsg, "showNextMsg", 8, "Ctrl+Alt+Shift+C"},
        {KXHotKeyRecorder::ShowMain, "showMain", 13, "Ctrl+Alt+Shift+W"},
    };
    ASSERT_EQ(service.registered.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const KXHotKey* hotKey = registered(c.key);
        ASSERT_NE(hotKey, nullptr);
        EXPECT_EQ(hotKey, controller->hotKey(c.recorder));
        EXPECT_EQ(hotKey->combination(), (KXKeyCombination{c.keyCode, 0x120000}));
        EXPECT_EQ(hotKey->shortcutText(), c.shortcut);
        // Stored as a dictionary of two integers, and shown in the recorder.
        EXPECT_EQ(defaults->objectForKey(c.key), kxHotKeyTestDictionary(c.keyCode, 0x120000));
        EXPECT_EQ(view.recorders[static_cast<int>(c.recorder)], kxHotKeyTestDictionary(c.keyCode, 0x120000));
    }
    EXPECT_EQ(captureShortcut, "Ctrl+Alt+Shift+S");
    // Registered in the order capture, next message, show main.
    EXPECT_EQ(service.registered[0]->identifier(), "snip");
    EXPECT_EQ(service.registered[1]->identifier(), "showNextMsg");
    EXPECT_EQ(service.registered[2]->identifier(), "showMain");
}

TEST_F(KXHotKeyViewControllerTest, ARecordedCombinationReplacesTheHotKeyAndSurvivesARestart) {
    const platform::Value recorded(kxRecorderValue({0x0E, kKXModifierCommand}));  // Ctrl+Alt+E
    controller->recorderDidChange(KXHotKeyRecorder::ShowNextMsg, recorded);
    // Exactly one: the new hot key takes the place of the default instead of joining it.
    EXPECT_EQ(service.count("showNextMsg"), 1u);
    EXPECT_EQ(registered("showNextMsg")->shortcutText(), "Ctrl+Alt+E");
    EXPECT_EQ(defaults->objectForKey("showNextMsg"), recorded);  // with its "characters", as given
    // The restart reads a new object from the same file, so the values must be on disk first.
    ASSERT_TRUE(defaults->synchronize());

    service.registered.clear();
    defaults = std::make_unique<platform::UserDefaults>(path());
    start();
    EXPECT_EQ(view.recorders[static_cast<int>(KXHotKeyRecorder::ShowNextMsg)], recorded);
    ASSERT_NE(registered("showNextMsg"), nullptr);
    EXPECT_EQ(registered("showNextMsg")->combination(), (KXKeyCombination{0x0E, kKXModifierCommand}));
    EXPECT_EQ(registered("showMain")->combination(), (KXKeyCombination{13, 0x120000}));
}

TEST_F(KXHotKeyViewControllerTest, AClearedCaptureRecorderStaysClearedAfterARestart) {
    // A negative key code is a valid stored value meaning no key. Storing it, rather than removing
    // the entry, keeps the next start from taking "snip" for missing and giving back the default.
    controller->recorderDidChange(KXHotKeyRecorder::Snip, kxHotKeyTestDictionary(-1, 0));
    EXPECT_EQ(registered("snip"), nullptr);
    EXPECT_EQ(controller->hotKey(KXHotKeyRecorder::Snip), nullptr);
    EXPECT_EQ(captureShortcut, "");  // the menu item loses its shortcut
    EXPECT_EQ(defaults->objectForKey("snip")["keyCode"], platform::Value(std::int64_t{-1}));
    ASSERT_TRUE(defaults->synchronize());

    service.registered.clear();
    // Reset, so the empty text below proves that the start itself called the handler.
    captureShortcut = "untouched";
    defaults = std::make_unique<platform::UserDefaults>(path());
    start();
    EXPECT_EQ(registered("snip"), nullptr);
    EXPECT_EQ(captureShortcut, "");
    EXPECT_EQ(view.recorders[static_cast<int>(KXHotKeyRecorder::Snip)]["keyCode"], platform::Value(std::int64_t{-1}));
    EXPECT_NE(registered("showMain"), nullptr);  // the others stay
}

TEST_F(KXHotKeyViewControllerTest, ARefusedHotKeyIsIgnoredButStoredAndTriedAgain) {
    service.registered.clear();
    service.refused = {{13, 0x120000}};
    // SetUp() has already stored the default, so it is removed to show that a start writes it
    // again even when the service refuses the key.
    defaults->removeObjectForKey("showMain");
    start();
    EXPECT_EQ(registered("showMain"), nullptr);
    EXPECT_NE(registered("snip"), nullptr);
    EXPECT_EQ(defaults->objectForKey("showMain"), kxHotKeyTestDictionary(13, 0x120000));
    const int before = service.registrations;
    start();  // the next start asks again
    // The fake counts refused attempts too: three hot keys are asked for, though only two are
    // accepted.
    EXPECT_EQ(service.registrations, before + 3);
    EXPECT_EQ(registered("showMain"), nullptr);
}

TEST_F(KXHotKeyViewControllerTest, StoredValuesThatAreNoCombinationGiveTheDefaults) {
    struct Case {
        const char* name;
        platform::Value stored;
    };
    const Case cases[] = {
        {"text", platform::Value("Ctrl+Alt+W")},
        {"number", platform::Value(13)},
        {"dictionary without key code", platform::Value(platform::Dictionary{{"modifierFlags", platform::Value(1)}})},
        {"negative flags", kxHotKeyTestDictionary(13, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.registered.clear();
        defaults->setObject(c.stored, "showMain");
        start();
        ASSERT_NE(registered("showMain"), nullptr);
        EXPECT_EQ(registered("showMain")->combination(), (KXKeyCombination{13, 0x120000}));
        EXPECT_EQ(defaults->objectForKey("showMain"), kxHotKeyTestDictionary(13, 0x120000));
    }
}

TEST_F(KXHotKeyViewControllerTest, HotKeyActions) {
    // Show main brings the window forward; show next message does nothing.
    registered("showMain")->pressed();
    EXPECT_EQ(broughtForward, 1);
    registered("showNextMsg")->pressed();
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(capture.starts, 0);

    int inserted = 0;
    QImage insertedImage;
    // The observer writes to locals of this test by reference, so the token is removed before they
    // go.
    const auto token = platform::observe<KXInsertInputImage>(platform::NotificationCenter::defaultCenter(),
                                                             [&](const KXInsertInputImage& notice) {
                                                                 ++inserted;
                                                                 insertedImage = notice.image;
                                                             });
    QImage shot(4, 3, QImage::Format_ARGB32);
    shot.fill(Qt::red);

    // Window visible: the image goes to the chat input on a later turn.
    registered("snip")->pressed();
    ASSERT_EQ(capture.starts, 1);
    EXPECT_TRUE(controller->isActive());
    // capture.last is the completion of the latest start; calling it plays a capture that has
    // finished. The image is posted, not delivered, so nothing arrives before the loop runs.
    capture.last(shot);
    EXPECT_EQ(inserted, 0);
    loop.runPending();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(insertedImage.size(), QSize(4, 3));

    // Window hidden: the capture runs, the image goes nowhere.
    mainWindowVisible = false;
    registered("snip")->pressed();
    ASSERT_EQ(capture.starts, 2);
    EXPECT_FALSE(controller->isActive());
    capture.last(shot);
    loop.runPending();
    EXPECT_EQ(inserted, 1);

    // A completion arriving after the controller went is dropped.
    mainWindowVisible = true;
    registered("snip")->pressed();
    // Copied here and called once the controller is destroyed, so the completion has to notice
    // that its controller is gone.
    KXScreenCapture::Completion late = capture.last;
    controller.reset();
    late(shot);
    loop.runPending();
    EXPECT_EQ(inserted, 1);
    EXPECT_TRUE(service.registered.empty());  // unregistered when it went
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(KXHotKeyViewControllerTest, DownloadFolderChooser) {
    EXPECT_EQ(view.rowTitles, "Show main window|Screen capture|Show next message|Save downloads to");
    EXPECT_EQ(view.current, "Downloads");
    EXPECT_EQ(view.other, "Other...");
    EXPECT_EQ(view.currentSelected, 1);

    // Cancelled: the folder stays, the chooser goes back to it.
    controller->getDownloadPath();
    EXPECT_EQ(view.chooserStart, home.root() + "/home");
    ASSERT_TRUE(view.pendingChoice);
    // No value plays the Cancel button. currentSelected counts calls: one from the start, one
    // here, one after the choice below.
    view.pendingChoice(std::nullopt);
    EXPECT_EQ(center->downloadDir(), home.root() + "/home/Downloads");
    EXPECT_EQ(view.currentSelected, 2);

    controller->getDownloadPath();
    // The path is stored as given, trailing slash included, while the page shows its last part,
    // "incoming".
    view.pendingChoice(std::string("/srv/shared/incoming/"));
    EXPECT_EQ(center->downloadDir(), "/srv/shared/incoming/");
    EXPECT_EQ(defaults->stringForKey("downloadPath"), "/srv/shared/incoming/");
    EXPECT_EQ(view.current, "incoming");
    EXPECT_EQ(view.currentSelected, 3);
}

}  // namespace
