#pragma once
// The screen capture: one capture at a time, from capture() to its end.
//
//   capture(completion)   keeps the completion, ends a running capture
//                         without calling its completion, opens the capture
//                         window in front and observes the three capture
//                         notifications
//   "finishedScreenCapture"  the window's picture goes to the clipboard (on
//                         a later turn) and to the completion (at once, a
//                         null image when the selection gave none); the
//                         capture ends
//   "cancelScreenCapture" the capture ends; the completion is not called
//   "saveScreenCapture"   a save panel on the capture window ("Untitle.png");
//                         a chosen path gets the picture as PNG, written
//                         whole or not at all, and a failed write is shown
//                         in an alert naming the file; the capture ends
//                         either way without calling the completion
//
// An empty completion is allowed: the picture then goes to nobody. Where the
// desktop cannot show other programs' windows to us (Wayland, offscreen) an
// alert says capture is unavailable and the completion gets a null image.
//
// The desktop (KXScreenCaptureDesktop) takes the screenshot and the window
// list, shows the window, reaches the clipboard and runs the save panel;
// widgets/kxscreencapturedesktop.h is the X11 one, tests give fakes. Main
// thread only.
#include <QImage>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/chat/kxdrawscreenview.h"
#include "app/chat/kxscreencapturewindow.h"
#include "app/chat/kxsniptoolbarcontroller.h"
#include "app/common/kxscreencapture.h"
#include "platform/notificationcenter.h"

class KXShellAlerts;

// The window on screen; destroying it closes the window.
class KXScreenCaptureWindowHost {
public:
    virtual ~KXScreenCaptureWindowHost() = default;
};

struct KXCaptureSavePanel {
    std::string nameFieldStringValue = "Untitle.png";
    std::string allowedFileType = "png";
    bool allowsOtherFileTypes = true;
    std::string message = "Choose the path to save the image";
    bool extensionHidden = true;
    bool canCreateDirectories = true;
};

class KXScreenCaptureDesktop {
public:
    virtual ~KXScreenCaptureDesktop() = default;
    virtual bool captureAvailable() const = 0;
    // The main screen, its picture and the windows on it, now.
    virtual KXCaptureScreen captureScreen() = 0;
    // The mouse in screen coordinates (bottom left).
    virtual QPointF mouseLocation() const = 0;
    // Shows the window in front of everything, taking mouse and keyboard;
    // gives it its display before returning.
    virtual std::unique_ptr<KXScreenCaptureWindowHost> showWindow(KXScreenCaptureWindow& window,
                                                                  KXSnipToolBarController& toolbar) = 0;
    virtual void writePasteboard(const QImage& image) = 0;
    // A save panel over the window; done gets the chosen path, or nothing
    // when the user cancelled. done may be called later or never (the panel
    // closed with the window).
    virtual void runSavePanel(KXScreenCaptureWindowHost& window, const KXCaptureSavePanel& panel,
                              std::function<void(std::optional<std::string> path)> done) = 0;
};

class KXScreenCaptureontroller : public KXScreenCapture, public KXDrawScreenViewDelegate {
public:
    struct Environment {
        KXScreenCaptureDesktop* desktop = nullptr;
        KXShellAlerts* alerts = nullptr;
    };

    KXScreenCaptureontroller();
    explicit KXScreenCaptureontroller(Environment environment);
    ~KXScreenCaptureontroller() override;

    // The process's controller (made on first use).
    static KXScreenCaptureontroller& shareInstances();
    void setEnvironment(Environment environment);

    void capture(Completion completion) override;
    void cancelCapture() override;
    void FinishCapture(const QImage& image) override;
    void stopCapture();
    void handlecancelScreenCapture();
    void handlesaveScreenCapture();
    void handlefinishedScreenCapture();
    // The newer capture view's selection message: no effect.
    void drawMouseView(KXDrawScreenView* view, const QRectF& selectRect) override;

    bool isCapturing() const { return m_myWindow != nullptr; }
    KXScreenCaptureWindow* myWindow() { return m_myWindow.get(); }
    KXSnipToolBarController& snipToolBar() { return m_snipToolBar; }
    const Completion& completion() const { return m_completion; }

    // Writes the picture as PNG, whole or not at all; false with the reason.
    static bool writePng(const QImage& image, const std::string& path, std::string* error);

private:
    void observe();
    void unobserve();
    void alert(const std::string& message, const std::string& informative);

    Environment m_environment;
    Completion m_completion;
    KXSnipToolBarController m_snipToolBar;
    std::unique_ptr<KXScreenCaptureWindow> m_myWindow;
    std::unique_ptr<KXScreenCaptureWindowHost> m_host;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::uint64_t m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
