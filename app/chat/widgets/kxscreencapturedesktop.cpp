/*
 * Connects the capture controller to an X11 desktop: it reads the screen, opens the full-screen
 * windows, fills the clipboard and runs the save dialog. One desktop object lives in a static
 * holder, filled by kxInstallScreenCapture() and emptied by kxUninstallScreenCapture(). It owns
 * the toolbar widget and lends it to the capture windows. showWindow() wraps each window in a host
 * object whose destruction ends that window, and runSavePanel() gets the same host back to hang
 * its dialog on. Screen positions are turned here from Qt's top-left coordinates into bottom-left
 * ones.
 */
#include "app/chat/widgets/kxscreencapturedesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>

#include "app/chat/widgets/kxsceencaptureviewwidget.h"
#include "app/chat/widgets/kxscreencapturewindowwidget.h"
#include "app/chat/widgets/kxsniptoolbarwidget.h"
#include "app/chat/widgets/kxx11windowlist.h"

namespace {

// Ties a capture window's life to the host's. Both members are QPointers because Qt may delete
// either object first: the dialog deletes itself when closed, and it is a child of the window.
class KXScreenCaptureWindowHostX11 : public KXScreenCaptureWindowHost {
public:
    explicit KXScreenCaptureWindowHostX11(KXScreenCaptureWindowWidget* widget) : widget(widget) {}
    ~KXScreenCaptureWindowHostX11() override {
        if (panel) {
            // Disconnecting comes before close(), which would otherwise emit finished() and run
            // the save callback while the capture is being torn down.
            panel->disconnect();
            panel->close();
            panel->deleteLater();
        }
        if (!widget) return;
        widget->releaseGrabs();
        widget->hide();
        // Not at once: the window may be inside one of its own handlers.
        widget->detach();
        widget->deleteLater();
    }
    QPointer<KXScreenCaptureWindowWidget> widget;
    QPointer<QFileDialog> panel;
};

// Returns a reference so that the callers can replace or reset the desktop in place. It holds null
// until the first install.
std::unique_ptr<KXScreenCaptureDesktopX11>& kxScreenCaptureDesktopInstalled() {
    static std::unique_ptr<KXScreenCaptureDesktopX11> desktop;
    return desktop;
}

}  // namespace

KXScreenCaptureDesktopX11::KXScreenCaptureDesktopX11(KXSnipToolBarController& toolbar)
    : m_windows(KXX11WindowList::create()), m_toolbar(std::make_unique<KXSnipToolBarWidget>(toolbar)) {}

// Defined here, where the window list and toolbar types are complete; the header just
// forward-declares them, and unique_ptr needs the full types to delete them.
KXScreenCaptureDesktopX11::~KXScreenCaptureDesktopX11() = default;

// Has to be true before captureScreen() is called, since that uses m_windows without testing it.
bool KXScreenCaptureDesktopX11::captureAvailable() const {
    return m_windows && QGuiApplication::platformName() == QLatin1String("xcb") && mainScreen();
}

QScreen* KXScreenCaptureDesktopX11::mainScreen() const {
    // The screen that holds the key window, else the primary one.
    if (QWidget* active = QApplication::activeWindow())
        if (QScreen* screen = active->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

// Returns a default KXCaptureScreen when there is no main screen.
KXCaptureScreen KXScreenCaptureDesktopX11::captureScreen() {
    KXCaptureScreen screen;
    QScreen* main = mainScreen();
    if (!main) return screen;
    const QRect geometry = main->geometry();
    const double primaryHeight = QGuiApplication::primaryScreen()->geometry().height();
    // The y axis is flipped against the primary screen's height, whichever screen is captured.
    // With a primary 1080 high, a 1280 by 720 screen at (1920, 200) gets y = 1080 - 200 - 720 =
    // 160.
    screen.frame =
        QRectF(geometry.x(), primaryHeight - geometry.y() - geometry.height(), geometry.width(), geometry.height());
    screen.windowList = m_windows->windowList();
    const QImage& desktop = m_windows->lastDesktop();
    // The window list's own desktop picture serves the primary screen alone. Another screen, or a
    // null picture, is grabbed through Qt, where window id 0 means the whole screen.
    if (main == QGuiApplication::primaryScreen() && !desktop.isNull()) {
        screen.screenshot = desktop;
    } else {
        // Device pixels of the main screen.
        screen.screenshot = main->grabWindow(0).toImage();
    }
    return screen;
}

// Uses the same origin as the frame in captureScreen(), so the two can be compared: on a primary
// 1080 high, a pointer at y 100 from the top becomes 980.
QPointF KXScreenCaptureDesktopX11::mouseLocation() const {
    const QPoint global = QCursor::pos();
    QScreen* primary = QGuiApplication::primaryScreen();
    const double height = primary ? primary->geometry().height() : 0;
    return QPointF(global.x(), height - global.y());
}

std::unique_ptr<KXScreenCaptureWindowHost> KXScreenCaptureDesktopX11::showWindow(KXScreenCaptureWindow& window,
                                                                                 KXSnipToolBarController&) {
    QScreen* main = mainScreen();
    // The toolbar is this desktop's shared one; the controller passed in is not used.
    auto* widget = new KXScreenCaptureWindowWidget(window, m_toolbar.get(), main ? main->geometry() : QRect());
    widget->showAndGrab();
    return std::make_unique<KXScreenCaptureWindowHostX11>(widget);
}

std::unique_ptr<KXSceenCaptureViewWidget> KXScreenCaptureDesktopX11::showSceenCaptureView(
    KXDrawScreenViewDelegate* delegate) {
    // Also guarantees that mainScreen() is not null on the next line.
    if (!captureAvailable()) return nullptr;
    auto widget = std::make_unique<KXSceenCaptureViewWidget>(m_windows.get(), mainScreen()->geometry());
    widget->sceenCaptureView().drawScreenView().setDelegate(delegate);
    widget->drawScreenViewWidget()->setToolbarWidget(m_toolbar.get());
    widget->showAndGrab();
    return widget;
}

void KXScreenCaptureDesktopX11::writePasteboard(const QImage& image) {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setImage(image);
}

void KXScreenCaptureDesktopX11::runSavePanel(KXScreenCaptureWindowHost& window, const KXCaptureSavePanel& panel,
                                             std::function<void(std::optional<std::string> path)> done) {
    // The cast holds just for hosts made by showWindow(). If the window is already gone, the
    // function returns without calling `done`.
    auto& host = static_cast<KXScreenCaptureWindowHostX11&>(window);
    if (!host.widget) return;
    // Without this the capture window would keep the grabbed mouse and keyboard away from the
    // dialog.
    host.widget->releaseGrabs();
    auto* dialog = new QFileDialog(host.widget, QString::fromStdString(panel.message));
    dialog->setObjectName(QStringLiteral("KXScreenCaptureSavePanel"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::LookIn, QString::fromStdString(panel.message));
    const QString type = QString::fromStdString(panel.allowedFileType);
    QStringList filters = {QStringLiteral("PNG (*.%1)").arg(type)};
    if (panel.allowsOtherFileTypes) filters << QStringLiteral("All files (*)");
    dialog->setNameFilters(filters);
    // A name typed without an extension gets this one: with type "png", "shot" is saved as
    // "shot.png".
    dialog->setDefaultSuffix(type);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(QString::fromStdString(panel.nameFieldStringValue));
    host.panel = dialog;
    // The callback sits behind a shared pointer so that the handler, whose captures are const, can
    // still move it out and run it once.
    auto answer = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::optional<std::string> path;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().first().toStdString();
        // The path is already copied and the callback moved to a local before it runs, because the
        // callback may destroy the window host and close this dialog with it. A cancelled dialog
        // passes no path.
        dialog->disconnect();
        auto callback = std::move(*answer);
        if (callback) callback(path);
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

void kxInstallScreenCapture(KXShellAlerts* alerts) {
    KXScreenCaptureontroller& controller = KXScreenCaptureontroller::shareInstances();
    auto& desktop = kxScreenCaptureDesktopInstalled();
    desktop = std::make_unique<KXScreenCaptureDesktopX11>(controller.snipToolBar());
    // The environment is complete before the controller is installed as the application's capture.
    controller.setEnvironment({desktop.get(), alerts});
    KXScreenCapture::install(&controller);
}

void kxUninstallScreenCapture() {
    KXScreenCaptureontroller& controller = KXScreenCaptureontroller::shareInstances();
    // Another capture installed in the meantime is left in place. The environment is cleared
    // before the desktop is destroyed, so that the controller does not keep a pointer to it.
    if (KXScreenCapture::shared() == &controller) KXScreenCapture::install(nullptr);
    controller.setEnvironment({});
    kxScreenCaptureDesktopInstalled().reset();
}
