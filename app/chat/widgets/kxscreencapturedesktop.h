#pragma once
// The capture's desktop on X11: the screenshot and window list of the main
// screen (KXX11WindowList), the capture window widget with the shared
// toolbar, the clipboard and a save panel (QFileDialog, a window-modal child
// of the capture window, in front of it; the capture window lets go of mouse
// and keyboard meanwhile).
//
// Capture is available only where Qt runs on X11: Wayland does not show
// other programs' windows or the screen to a client, and the offscreen
// platform has no screen to read.
//
// kxInstallScreenCapture() gives the process's capture controller this
// desktop and the alerts, and installs it as the application's capture
// (KXScreenCapture::install); kxUninstallScreenCapture() undoes it.
#include <memory>

#include "app/chat/kxscreencaptureontroller.h"

class KXSceenCaptureViewWidget;
class KXSnipToolBarWidget;
class KXX11WindowList;
class KXShellAlerts;
class QScreen;

class KXScreenCaptureDesktopX11 : public KXScreenCaptureDesktop {
public:
    explicit KXScreenCaptureDesktopX11(KXSnipToolBarController& toolbar);
    ~KXScreenCaptureDesktopX11() override;

    bool captureAvailable() const override;
    KXCaptureScreen captureScreen() override;
    QPointF mouseLocation() const override;
    std::unique_ptr<KXScreenCaptureWindowHost> showWindow(KXScreenCaptureWindow& window,
                                                          KXSnipToolBarController& toolbar) override;
    void writePasteboard(const QImage& image) override;
    void runSavePanel(KXScreenCaptureWindowHost& window, const KXCaptureSavePanel& panel,
                      std::function<void(std::optional<std::string> path)> done) override;

    KXSnipToolBarWidget* toolbarWidget() const { return m_toolbar.get(); }

    // The newer capture views shown as the capture window is: over the main
    // screen, above other windows, with mouse and keyboard, the shared
    // toolbar beside a selection; `delegate` hears of the finish and the
    // cancel. Null where capture is not available. Nothing in the client
    // opens them: the capture users reach is the controller's.
    std::unique_ptr<KXSceenCaptureViewWidget> showSceenCaptureView(KXDrawScreenViewDelegate* delegate);

private:
    QScreen* mainScreen() const;

    std::unique_ptr<KXX11WindowList> m_windows;
    std::unique_ptr<KXSnipToolBarWidget> m_toolbar;
};

void kxInstallScreenCapture(KXShellAlerts* alerts);
void kxUninstallScreenCapture();
