/*
 * Both functions take a sub-controller that the main window controller already holds and build the
 * widget that shows it; the controllers stay where they are and the widgets only refer to them.
 */
#include "app/main/widgets/kxmainwindowpanes.h"

#include <QUrl>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxchatviews.h"
#include "app/common/kxdesktopopener.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/filetransfer/widgets/kxfiletransferwindow.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/widgets/kxmainrightviewwidget.h"
#include "app/main/widgets/kxmainwindow.h"

void kxInstallChatViews(KXMainWindow& window, KXMainWindowController& controller) {
    KXMainRightViewWidget* right = window.mainRightView();
    // The cast is needed because the chat view is built over a KXChattingViewController. With
    // another kind of controller, or without a right pane, the window stays as it was.
    auto* pane = dynamic_cast<KXChattingViewController*>(&controller.chattingViewController());
    if (!pane || !right) return;
    right->setContentView(KXMainRightViewDisplay::Content::Chat, kxMakeChattingView(*pane, right));
}

void kxInstallFileTransferWindow(KXMainWindowController& controller, QWidget* mainWindow) {
    KXFiletransferWindowController& transfers = controller.fileTransferWindowCtrl();
    // A controller that already has a window keeps it, so a second call adds nothing.
    if (transfers.window()) return;
    // Owned by the main window; it sets itself as the controller's window.
    new KXFileTransferWindowWidget(transfers, mainWindow);
    // Through the desktop's opener: a file or folder no program takes is
    // named in a sheet.
    transfers.setOpenFile([](const std::string& path) { kxOpenFileOnDesktop(path); });
    // The inner callback receives a folder as a URL; it is turned into a local path because the
    // opener takes paths.
    transfers.setRevealFile([](const std::string& path) {
        kxRevealFileInFileManager(path,
                                  [](const QUrl& folder) { kxOpenFileOnDesktop(folder.toLocalFile().toStdString()); });
    });
}
