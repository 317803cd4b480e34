// Revealing a transferred file: the file manager's ShowItems on the session
// bus (a scripted file manager on a private bus), else the file's folder
// opened as a URL.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/common/kxdesktopbus.h"
#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "tests/support/dbusmockcalls.h"
#include "tests/support/privatebuses.h"

namespace {

using Bus = kxtest::PrivateBuses::Bus;

// The ShowItems calls the scripted file manager received: their URI lists.
std::vector<QStringList> kxRevealShowItemsCalls(const std::string& address) {
    std::vector<QStringList> calls;
    for (const kxtest::DBusMockCall& received : kxtest::dbusMockCalls(
             address, QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
             QStringLiteral("kx-reveal-test-reader"))) {
        const QString& method = received.method;
        const QVariantList& arguments = received.arguments;
        if (method != QStringLiteral("ShowItems") || arguments.empty()) continue;
        QVariant uris = arguments[0];
        if (uris.userType() == qMetaTypeId<QDBusVariant>()) uris = uris.value<QDBusVariant>().variant();
        QStringList list;
        if (uris.userType() == qMetaTypeId<QDBusArgument>())
            uris.value<QDBusArgument>() >> list;
        else
            list = uris.toStringList();
        calls.push_back(list);
    }
    return calls;
}

void kxRevealWait(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(KXFileTransferRevealTest, TheFileManagerShowsTheFileElseItsFolderOpens) {
    kxtest::PrivateBuses buses;
    ASSERT_TRUE(buses.start()) << buses.error();
    KXDesktopBus::useAddresses(QString::fromStdString(buses.sessionAddress()),
                               QString::fromStdString(buses.systemAddress()));
    struct Restore {
        ~Restore() { KXDesktopBus::useAddresses({}, {}); }
    } restore;
    std::vector<QUrl> opened;
    auto openUrl = [&](const QUrl& url) { opened.push_back(url); };

    // No file manager on the bus: the folder opens.
    kxRevealFileInFileManager("/home/u/Downloads/report (1).pdf", openUrl);
    kxRevealWait([&] { return !opened.empty(); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/home/u/Downloads"));

    // With one, it shows the file selected and nothing is opened.
    ASSERT_TRUE(buses.startMock(KX_FILEMANAGER1_TEMPLATE, Bus::Session)) << buses.error();
    kxRevealFileInFileManager("/home/u/Downloads/report (1).pdf", openUrl);
    std::vector<QStringList> calls;
    kxRevealWait([&] {
        calls = kxRevealShowItemsCalls(buses.sessionAddress());
        return !calls.empty();
    });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].join(QLatin1Char('|')).toStdString(), "file:///home/u/Downloads/report%20(1).pdf");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
