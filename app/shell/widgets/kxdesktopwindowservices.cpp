/*
 * Answers the window services from shared objects and Qt's screen list, turning whatever is absent
 * into an empty answer: a null reference without a capture or picture, no size without a screen.
 */
#include "app/shell/widgets/kxdesktopwindowservices.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/common/kxscreencapture.h"
#include "app/shell/kxmenuaboutwindowcontroller.h"

void KXDesktopWindowServices::showMenuAbout() { KXMenuAboutWindowController::shareInstance().showWindow(); }

void KXDesktopWindowServices::capture(std::function<void(platform::ObjectRef image)> done) {
    KXScreenCapture* capture = KXScreenCapture::shared();
    if (!capture) {
        if (done) done(nullptr);
        return;
    }
    // The callback owns `done`, so it stays valid if the picture arrives after this call has
    // returned.
    capture->capture([done = std::move(done)](const QImage& image) {
        if (!done) return;
        done(image.isNull() ? nullptr : std::make_shared<KXImageObject>(image));
    });
}

std::optional<KXAppWindowServices::Size> KXDesktopWindowServices::lastScreenVisibleSize() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    // The available size leaves out the space the desktop reserves, such as panels.
    const QSize size = screens.last()->availableSize();
    return Size{static_cast<double>(size.width()), static_cast<double>(size.height())};
}
