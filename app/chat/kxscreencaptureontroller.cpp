/*
 * Runs one screen capture at a time, from the screenshot to a picture for the clipboard, the
 * completion or a PNG file. capture() opens the window and its host and subscribes to three
 * notifications; the handlers for these choose the outcome, and stopCapture() takes window, host
 * and subscriptions down again. A non-null m_myWindow means a capture is running. m_generation
 * tells one capture from the next, and m_alive tells late callbacks whether the controller still
 * exists.
 */
#include "app/chat/kxscreencaptureontroller.h"

#include <QBuffer>
#include <QSaveFile>

#include <iostream>
#include <mutex>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxlocalized.h"
#include "app/common/kxshellalerts.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

KXScreenCaptureontroller::KXScreenCaptureontroller() = default;

KXScreenCaptureontroller::KXScreenCaptureontroller(Environment environment) : m_environment(environment) {}

// m_alive goes first, so a closure still queued on the main loop finds it expired and does not
// touch the members. The host was given a reference to the window, so it is destroyed before the
// window.
KXScreenCaptureontroller::~KXScreenCaptureontroller() {
    m_alive.reset();
    unobserve();
    m_snipToolBar.setAnnotationTarget(nullptr);
    m_host.reset();
    m_myWindow.reset();
}

KXScreenCaptureontroller& KXScreenCaptureontroller::shareInstances() {
    // Made once, never destroyed: closures and hot keys may reach it late.
    static KXScreenCaptureontroller* instance = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { instance = new KXScreenCaptureontroller(); });
    return *instance;
}

// A running capture ends first, because its host came from the desktop being replaced. Its
// completion is not called.
void KXScreenCaptureontroller::setEnvironment(Environment environment) {
    stopCapture();
    m_environment = environment;
}

// Only `message` is looked up for translation; `informative` is shown as given, since it may hold
// a path or a system error.
void KXScreenCaptureontroller::alert(const std::string& message, const std::string& informative) {
    if (m_environment.alerts)
        m_environment.alerts->showAlert(KXLocalized::text(message), informative, KXShellAlerts::AlertIcon::Warning);
    else
        std::cerr << "kx: " << message << ' ' << informative << std::endl;
}

void KXScreenCaptureontroller::capture(Completion completion) {
    m_completion = std::move(completion);
    stopCapture();
    // Counted even when no capture can start below, so callbacks tied to the previous capture see
    // that it is over.
    ++m_generation;
    KXScreenCaptureDesktop* desktop = m_environment.desktop;
    if (!desktop || !desktop->captureAvailable()) {
        alert("Screen capture is not available on this desktop",
              "Capturing the screen needs an X11 session; Wayland and offscreen sessions do not offer it.");
        if (m_completion) m_completion(QImage());
        return;
    }
    // The screenshot is taken before the window is shown, so the window is not in its own picture.
    m_myWindow = std::make_unique<KXScreenCaptureWindow>(desktop->captureScreen());
    m_snipToolBar.setAnnotationTarget([this](KXSnipToolBarController::Button button) {
        if (!m_myWindow) return;
        if (button == KXSnipToolBarController::Button::Ellipse)
            m_myWindow->onEllipse();
        else
            m_myWindow->onRect();
    });
    m_host = desktop->showWindow(*m_myWindow, m_snipToolBar);
    // Preselects the window under the mouse at once, without waiting for the first mouse move.
    m_myWindow->captureAppScreen(desktop->mouseLocation());
    observe();
}

void KXScreenCaptureontroller::observe() {
    // A second call replaces the subscriptions; two sets would run each handler twice for one
    // notification.
    unobserve();
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = m_alive;
    m_observers.push_back(
        platform::observe<KXScreenCaptureCancelled>(center, [this, alive](const KXScreenCaptureCancelled&) {
            if (!alive.expired()) handlecancelScreenCapture();
        }));
    m_observers.push_back(platform::observe<KXScreenCaptureSave>(center, [this, alive](const KXScreenCaptureSave&) {
        if (!alive.expired()) handlesaveScreenCapture();
    }));
    m_observers.push_back(
        platform::observe<KXScreenCaptureFinished>(center, [this, alive](const KXScreenCaptureFinished&) {
            if (!alive.expired()) handlefinishedScreenCapture();
        }));
}

void KXScreenCaptureontroller::unobserve() {
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

void KXScreenCaptureontroller::cancelCapture() { stopCapture(); }

void KXScreenCaptureontroller::FinishCapture(const QImage& image) {
    // A null image leaves the clipboard as it is but still reaches the completion, which learns
    // that the selection gave nothing.
    if (!image.isNull() && m_environment.desktop) {
        // The desktop is looked up when the write runs: the environment may
        // have been replaced, and its desktop destroyed, in between.
        std::weak_ptr<bool> alive = m_alive;
        platform::MainLoop::instance().post([this, alive, image] {
            if (!alive.expired() && m_environment.desktop) m_environment.desktop->writePasteboard(image);
        });
    }
    // The completion may start another capture: that one stays.
    const std::uint64_t generation = m_generation;
    // Called through a copy: the completion may call capture(), which assigns m_completion, and a
    // function object must not be replaced while it runs.
    Completion completion = m_completion;
    if (completion) completion(image);
    // If the completion started another capture, say generation 3 became 4, the numbers differ and
    // the new window is left open.
    if (generation == m_generation) stopCapture();
}

// Does nothing when no capture is running, so it can be called at any time. Subscriptions and the
// toolbar's target go before the window they act on, and the host before the window it shows.
void KXScreenCaptureontroller::stopCapture() {
    if (!m_myWindow) return;
    unobserve();
    m_snipToolBar.setAnnotationTarget(nullptr);
    m_host.reset();
    m_myWindow.reset();
}

void KXScreenCaptureontroller::handlecancelScreenCapture() { cancelCapture(); }

void KXScreenCaptureontroller::handlefinishedScreenCapture() {
    if (!m_myWindow) return;
    FinishCapture(m_myWindow->captureImage());
}

void KXScreenCaptureontroller::handlesaveScreenCapture() {
    if (!m_myWindow || !m_host || !m_environment.desktop) return;
    KXCaptureSavePanel panel;
    panel.message = KXLocalized::text(panel.message);
    // Kept to recognise the capture when the panel answers, and used only after it proved equal to
    // m_myWindow. The generation is compared too, because a later window could be allocated at the
    // same address.
    KXScreenCaptureWindow* window = m_myWindow.get();
    const std::uint64_t generation = m_generation;
    std::weak_ptr<bool> alive = m_alive;
    m_environment.desktop->runSavePanel(
        *m_host, panel, [this, alive, window, generation](std::optional<std::string> path) {
            // The capture may have ended meanwhile (another capture began).
            if (alive.expired() || generation != m_generation || m_myWindow.get() != window) return;
            std::string failure;
            std::string failedPath;
            if (path && !path->empty()) {
                const QImage image = window->captureImage();
                if (!image.isNull() && !writePng(image, *path, &failure)) failedPath = *path;
            }
            // The capture window lies in front of everything, so it is closed before the alert
            // appears. `window` must not be used after this.
            cancelCapture();
            if (!failedPath.empty()) alert("The image could not be saved", failedPath + ": " + failure);
        });
}

void KXScreenCaptureontroller::drawMouseView(KXDrawScreenView*, const QRectF&) {}

// QSaveFile writes to a temporary file that replaces `path` only on commit, so a file already
// there survives every failure. `error` may be null.
bool KXScreenCaptureontroller::writePng(const QImage& image, const std::string& path, std::string* error) {
    // Encoded first, so a short write is seen as one.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        if (error) *error = "the picture could not be encoded";
        return false;
    }
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    const qint64 written = file.write(bytes);
    // write() may only fill a buffer; flush() brings out an error such as a full disk while it can
    // still be reported.
    if (written != bytes.size() || !file.flush()) {
        // A short write need not set an error on the file, hence the text of our own.
        if (error)
            *error = file.error() != QFileDevice::NoError ? file.errorString().toStdString()
                                                          : std::string("the file was written only in part");
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    return true;
}
