// The capture where Qt runs without X11 (the offscreen platform): starting
// one shows the alert and hands the starter no picture; the toolbar's
// widgets and pictures.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/kxscreencaptureontroller.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/chat/widgets/kxsnipimages.h"
#include "app/chat/widgets/kxsniptoolbarwidget.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxshellalerts.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxdesktopwindowservices.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"

namespace {

// Records only the message of a plain alert. Sheets and free-standing alerts are dropped and their
// completion handlers are not called, so code that used one of those would leave `messages`
// unchanged and fail the counts below.
class OffscreenAlerts : public KXShellAlerts {
public:
    std::vector<std::string> messages;
    void showSheetModalForWindow(const std::string&, const std::string&, const std::string&, const std::string&,
                                 AlertCompletionHanlder) override {}
    void showFreeStandingAlert(const std::string&, const std::string&, const std::string&, const std::string&,
                               AlertCompletionHanlder) override {}
    void showAlert(const std::string& message, const std::string&, AlertIcon) override { messages.push_back(message); }
};

class CaptureOffscreenTest : public ::testing::Test {
protected:
    // The capture is installed after the main loop and removed before it, so a loop is in place
    // for as long as the capture is installed. Both are given pointers to fixture members, which
    // outlive TearDown.
    void SetUp() override {
        platform::MainLoop::install(&loop);
        kxInstallScreenCapture(&alerts);
    }
    void TearDown() override {
        kxUninstallScreenCapture();
        platform::MainLoop::install(nullptr);
    }
    KXQtMainLoop loop;
    OffscreenAlerts alerts;
};

TEST_F(CaptureOffscreenTest, StartersGetTheAlertAndNoPicture) {
    // Checks first that the installed capture is the controller queried below; otherwise the
    // isCapturing check could pass on an object that took no part.
    ASSERT_EQ(KXScreenCapture::shared(), &KXScreenCaptureontroller::shareInstances());
    // The chat input's button.
    KXChatInputView input;
    input.clickScreenCapture();
    EXPECT_FALSE(KXScreenCaptureontroller::shareInstances().isCapturing());
    ASSERT_EQ(alerts.messages.size(), 1u);
    EXPECT_EQ(alerts.messages[0], "Screen capture is not available on this desktop");
    EXPECT_TRUE(input.messageInputView()->document()->isEmpty());

    // The application menu's path: done with no picture.
    KXDesktopWindowServices services;
    int answers = 0;
    // Starts as a real object so that the null check below proves the callback delivered null,
    // rather than the variable never having been set.
    platform::ObjectRef picture = std::make_shared<platform::Object>();
    services.capture([&](platform::ObjectRef image) {
        ++answers;
        picture = image;
    });
    // No events are processed between the call and this check, so the answer has to arrive before
    // capture() returns.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(picture, nullptr);
    // One alert from the input's button and one from this path: the second attempt alerts again.
    EXPECT_EQ(alerts.messages.size(), 2u);
}

TEST_F(CaptureOffscreenTest, ToolbarButtonsShowTheirPicturesAndPostLater) {
    for (const char* name : {"snip_ellipse", "snip_rect", "snip_save", "snip_cancel", "snip_accept"}) {
        SCOPED_TRACE(name);
        const QImage normal = kxSnipImage(QString::fromLatin1(name), 28, 1.0).toImage();
        const QImage hover = kxSnipImage(QString::fromLatin1(name) + QStringLiteral("_click"), 28, 1.0).toImage();
        ASSERT_FALSE(normal.isNull());
        ASSERT_FALSE(hover.isNull());
        // Guards against a hover name that merely falls back to the normal picture.
        EXPECT_NE(normal, hover);
    }
    EXPECT_TRUE(kxSnipImage(QStringLiteral("snip_other"), 28, 1.0).isNull());

    KXSnipToolBarController controller;
    KXSnipToolBarWidget toolbar(controller);
    toolbar.show();
    std::vector<std::string> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::NotificationCenter::ObserverToken> tokens;
    for (const char* name : {"saveScreenCapture", "cancelScreenCapture", "finishedScreenCapture"})
        tokens.push_back(center.addObserver(name, [&](const platform::Notification& n) { posted.push_back(n.name); }));
    int annotations = 0;
    controller.setAnnotationTarget([&](KXSnipToolBarController::Button) { ++annotations; });
    using Button = KXSnipToolBarController::Button;
    // The first two buttons go to the annotation target during the click, hence the count of 2
    // with no waiting. The other three each post a notification, which appears only once the event
    // loop turns.
    for (Button button : {Button::Ellipse, Button::Rect, Button::Save, Button::Cancel, Button::Accept})
        QTest::mouseClick(toolbar.button(button), Qt::LeftButton);
    EXPECT_EQ(annotations, 2);
    EXPECT_TRUE(posted.empty()) << "posted on a later turn";
    // Runs the event loop so the queued posts are delivered; they are expected in click order,
    // with Accept giving finishedScreenCapture.
    QTest::qWait(50);
    EXPECT_EQ(posted, (std::vector<std::string>{"saveScreenCapture", "cancelScreenCapture", "finishedScreenCapture"}));
    // The center is shared beyond this test and the observers hold references to the local
    // `posted`, so they must go before it does. The checks after registration are all EXPECTs, so
    // a failed one still reaches this line.
    for (auto token : tokens) center.removeObserver(token);
}

}  // namespace
