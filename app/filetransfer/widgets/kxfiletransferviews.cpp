#include "app/filetransfer/widgets/kxfiletransferviews.h"

#include <QUrl>
#include <QWidget>

#include "app/common/kxdesktopopener.h"
#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "app/main/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"

void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow) {
    KXFiletransferWindowController& transfers = controller.fileTransferWindowCtrl();
    if (transfers.window()) return;
    // Owned by the main window; it sets itself as the controller's window.
    new KXFileTransferWindowWidget(transfers, mainWindow);
    // Through the desktop's opener: a file or folder no program takes is
    // named in a sheet.
    transfers.setOpenFile([](const std::string& path) { kxOpenFileOnDesktop(path); });
    transfers.setRevealFile([](const std::string& path) {
        kxRevealFileInFileManager(path,
                                  [](const QUrl& folder) { kxOpenFileOnDesktop(folder.toLocalFile().toStdString()); });
    });
}

KXFileTransferViewController::KXFileTransferViewController() = default;
KXFileTransferViewController::~KXFileTransferViewController() = default;

QWidget* KXFileTransferViewController::view() {
    if (!m_view) m_view = std::make_unique<QWidget>();
    return m_view.get();
}
