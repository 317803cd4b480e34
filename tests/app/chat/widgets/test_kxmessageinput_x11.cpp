// Copy in one program and paste in another through a real X server's
// clipboard: the same test program runs twice more on a private display,
// once as the copier (it owns the clipboard until told to quit) and once as
// the paster.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/chat/kxattributestring.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxtextattachment.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "tests/app/chat/kxrichtexttestsupport.h"
#include "tests/support/temphome.h"
#include "tests/support/xvfbdisplay.h"

namespace {

constexpr char kxX11PictureVariable[] = "KX_INPUT_X11_PICTURE";

void kxX11Fill(KXMessageInputView& input, const QString& picture) {
    input.insertPlainText(QStringLiteral("Hi "));
    input.insertEmoticon(*KXEmoticon::emoticonForCode(QStringLiteral("(H)")));
    input.insertfileImage(picture);
    QImage pasted(7, 3, QImage::Format_ARGB32);
    pasted.fill(qRgb(10, 20, 30));
    input.insertImage(pasted);
    input.insertPlainText(QStringLiteral("end"));
}

// The copier: copies, says so, and serves the clipboard until its standard
// input has a line or ends.
TEST(KXInputX11Child, DISABLED_Copy) {
    KXMessageInputView input;
    input.show();
    kxX11Fill(input, QString::fromLocal8Bit(qgetenv(kxX11PictureVariable)));
    input.selectAll();
    input.copy();
    QApplication::processEvents();
    std::cout << "copied " << kxRichTextTestDescribe(*input.document(), true).toStdString() << std::endl;
    for (;;) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, 10) > 0) break;
    }
}

// The paster: pastes what another program copied and reports it.
TEST(KXInputX11Child, DISABLED_Paste) {
    KXMessageInputView input;
    input.show();
    const QMimeData* mimeData = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mimeData);
    EXPECT_TRUE(input.readFromPasteboard(mimeData));
    std::cout << "pasted " << kxRichTextTestDescribe(*input.document(), true).toStdString() << std::endl;
}

TEST(KXInputX11ClipboardTest, RichTextCrossesTheClipboardBetweenProgrammes) {
    TempFolder folder("kx-x11-clipboard");
    const std::string picture = folder.path() + "/picture.png";
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(qRgb(200, 100, 0));
    ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));

    kxtest::XvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    kxtest::PeerProcess::Launch launch;
    launch.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                   "--gtest_filter=KXInputX11Child.DISABLED_Copy"};
    launch.environment = xvfb.environment();
    launch.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    launch.environment.emplace_back(kxX11PictureVariable, picture);
    // The children run one test each, whatever shard this program runs.
    launch.environment.emplace_back("GTEST_TOTAL_SHARDS", "1");
    launch.environment.emplace_back("GTEST_SHARD_INDEX", "0");
    launch.outputFile = folder.path() + "/copier.log";
    launch.captureStdout = true;
    launch.feedStdin = true;

    kxtest::PeerProcess copier;
    ASSERT_TRUE(copier.start(launch)) << copier.error();
    std::optional<std::string> copied;
    while ((copied = copier.readLine(std::chrono::seconds(30))) && copied->rfind("copied ", 0) != 0) {
    }
    ASSERT_TRUE(copied) << "the copier never copied";

    launch.argv.back() = "--gtest_filter=KXInputX11Child.DISABLED_Paste";
    launch.outputFile = folder.path() + "/paster.log";
    launch.feedStdin = false;
    kxtest::PeerProcess paster;
    ASSERT_TRUE(paster.start(launch)) << paster.error();
    std::optional<std::string> pasted;
    while ((pasted = paster.readLine(std::chrono::seconds(30))) && pasted->rfind("pasted ", 0) != 0) {
    }
    ASSERT_TRUE(pasted) << "the paster never pasted";
    EXPECT_EQ(pasted->substr(7), copied->substr(7));
    EXPECT_EQ(copied->substr(7), "text:Hi |emoticon:(H)|file:" + picture + "|text:\\n|picture:7x3|text:\\nend");

    const auto pasterStatus = paster.wait(std::chrono::seconds(30));
    ASSERT_TRUE(pasterStatus);
    EXPECT_EQ(kxtest::PeerProcess::exitCode(*pasterStatus), 0);
    copier.writeLine("quit");
    const auto copierStatus = copier.wait(std::chrono::seconds(30));
    if (!copierStatus) copier.stop();
}

}  // namespace
