#include "app/filetransfer/widgets/kxfiletransferviews.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "app/main/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"

void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow) {
    KXFiletransferWindowController& transfers = controller.fileTransferWindowCtrl();
    if (transfers.window()) return;
    // Owned by the main window; it sets itself as the controller's window.
    new KXFileTransferWindowWidget(transfers, mainWindow);
    transfers.setOpenFile(
        [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))); });
    transfers.setRevealFile([](const std::string& path) {
        kxRevealFileInFileManager(path, [](const QUrl& folder) { QDesktopServices::openUrl(folder); });
    });
}

KXFileTransferViewController::KXFileTransferViewController() = default;
KXFileTransferViewController::~KXFileTransferViewController() = default;

QWidget* KXFileTransferViewController::view() {
    if (!m_view) m_view = std::make_unique<QWidget>();
    return m_view.get();
}
