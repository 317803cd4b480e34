// A capture in the whole window: the real core signed in as zhangsan to the
// fake service (the shared window fixture), colleague lisi on a core peer,
// another program's red window over the chat. The input's capture button
// puts the picture in the input and on the clipboard, Return sends it
// through the picture service, and lisi's copy holds the region's pixels;
// the application menu's capture reaches the input through
// "insertInputTextImage".
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/chat/kxscreencaptureontroller.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/common/kxscreencapture.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/shell/widgets/kxdesktopwindowservices.h"
#include "platform/notice.h"
#include "tests/app/chat/capture/xvfb/kxcapturexvfbsupport.h"
#include "tests/app/xvfb/kxmainwindowxvfbfixture.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxcapturexvfb::xdotool;
using kxwindowtest::spinForPeerEvent;
using kxwindowtest::spinUntil;

const QColor kCaptureChatRed(0xdc, 0x1e, 0x1e);

int kxCaptureChatImages(const QTextDocument& document) {
    int images = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().charFormat().isImageFormat()) images += it.fragment().length();
    return images;
}

class CaptureChatTest : public kxwindowtest::MainWindowXvfbTest {
protected:
    std::string homeName() const override { return "kx-capturechat"; }

    void SetUp() override {
        windowServices = &desktopServices;
        MainWindowXvfbTest::SetUp();
        if (HasFatalFailure()) return;
        GlobalConfig::instance().setPicServer(service.httpServer());
        desktop = std::make_unique<KXScreenCaptureDesktopX11>(capture.snipToolBar());
        capture.setEnvironment({desktop.get(), &alerts});
        KXScreenCapture::install(&capture);
    }
    void TearDown() override {
        KXScreenCapture::install(nullptr);
        capture.setEnvironment({});
        desktop.reset();
        colours.stop();
        MainWindowXvfbTest::TearDown();
    }

    // Over the red window: hover, click, double click.
    void takeTheRedWindow() {
        ASSERT_TRUE(spinUntil([&] { return capture.isCapturing(); }, 5s)) << "no capture";
        // The pointer moves again until the capture window, which may still be
        // mapping on a loaded machine, has seen it over the red window.
        bool over = false;
        for (int attempt = 0; attempt < 20 && !over; ++attempt) {
            ASSERT_TRUE(xdotool({"mousemove", attempt % 2 ? "291" : "290", "290", "mousemove", "300", "300"}));
            over =
                spinUntil([&] { return capture.myWindow()->captureWindowRect() == QRectF(200, 440, 240, 160); }, 500ms);
        }
        ASSERT_TRUE(over) << "the red window is not highlighted: " << capture.myWindow()->captureWindowRect().x() << ","
                          << capture.myWindow()->captureWindowRect().y() << " "
                          << capture.myWindow()->captureWindowRect().width() << "x"
                          << capture.myWindow()->captureWindowRect().height();
        ASSERT_TRUE(xdotool({"click", "1"}));
        ASSERT_TRUE(
            spinUntil([&] { return capture.myWindow()->captureState() == KXScreenCaptureWindow::Selected; }, 5s));
        screenshot(shotName);
        ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        ASSERT_TRUE(spinUntil([&] { return !capture.isCapturing(); }, 5s));
    }

    KXDesktopWindowServices desktopServices;
    KXScreenCaptureontroller capture;
    std::unique_ptr<KXScreenCaptureDesktopX11> desktop;
    kxcapturexvfb::ColourWindows colours;
    std::string shotName = "capture-over-chat";
};

TEST_F(CaptureChatTest, ACaptureGoesIntoTheInputAndReachesAColleagueWithItsPixels) {
    auto lisi = startColleague("lisi");
    signInAndShow();
    if (HasFatalFailure()) return;
    std::shared_ptr<BaseNode> node = XmppProxy::instance()->findUserNode("lisi@" + service.domain());
    ASSERT_TRUE(node);
    platform::post(platform::NotificationCenter::defaultCenter(), KXOpenChat{node});
    auto* right = shell->window()->mainRightView();
    ASSERT_TRUE(spinUntil([&] {
        return right->currentView() == right->contentView(KXMainRightViewDisplay::Content::Chat);
    })) << "no chat pane";
    KXChatInputView* inputView = shell->window()->findChild<KXChatInputView*>();
    ASSERT_TRUE(inputView);
    KXMessageInputView* input = inputView->messageInputView();
    ASSERT_TRUE(colours.start({"200,200,240,160,dc1e1e"})) << "the red window did not show";
    // The chat pane on screen before the screenshot is taken, and the red
    // window above it whenever the main window's own raise reached the server.
    kxwindowtest::settle(300ms);
    ASSERT_TRUE(xdotool({"windowraise", std::to_string(colours.ids.at(0))}));
    kxwindowtest::settle(100ms);

    inputView->clickScreenCapture();
    ASSERT_NO_FATAL_FAILURE(takeTheRedWindow());
    ASSERT_TRUE(spinUntil([&] { return kxCaptureChatImages(*input->document()) == 1; }, 5s)) << "not in the input";
    EXPECT_TRUE(spinUntil([] { return QApplication::clipboard()->image().size() == QSize(240, 160); }, 5s))
        << "not on the clipboard";

    shell->window()->activateWindow();
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return input->document()->isEmpty(); })) << "the input kept the picture";
    const auto received = spinForPeerEvent(*lisi, "OnMessageRecved");
    ASSERT_TRUE(received) << "nothing reached lisi";
    const Json& message = (*received)["message"];
    ASSERT_EQ(message["picgids"].size(), 1u) << message.dump();
    const std::string id = message["picgids"][0].str();
    const auto done = spinForPeerEvent(*lisi, "OnPicDownload", [&](const Json& e) { return e["name"].str() == id; });
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["code"].integer(-9), 0);
    const QImage arrived(QString::fromStdString(lisi->userCacheFolder() + id + ".png"));
    ASSERT_EQ(arrived.size(), QSize(240, 160)) << lisi->userCacheFolder() + id + ".png";
    for (const QPoint point : {QPoint(0, 0), QPoint(239, 0), QPoint(120, 80), QPoint(0, 159), QPoint(239, 159)})
        EXPECT_EQ(arrived.pixelColor(point), kCaptureChatRed) << point.x() << "," << point.y();

    // The menu's capture: the picture reaches the input through the
    // notification.
    input->clear();
    shotName = "capture-from-menu";
    delegate->onScreenCapture();
    ASSERT_NO_FATAL_FAILURE(takeTheRedWindow());
    EXPECT_TRUE(spinUntil([&] { return kxCaptureChatImages(*input->document()) == 1; }, 5s))
        << "the menu's picture did not reach the input";
    EXPECT_TRUE(alerts.alerts.empty());
}

}  // namespace
