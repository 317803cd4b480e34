/*
 * Keeps the resting, hover and pressed pictures of a close button in step with its window.
 * updateImages() makes all three anew at the current device pixel ratio; it runs at construction,
 * at each show, and when the window's activation or the application's focus window changes.
 */
#include "app/common/widgets/kxwindowclosebutton.h"

#include <QEvent>
#include <QGuiApplication>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxdrawnpixmap.h"

KXWindowCloseButton::KXWindowCloseButton(QWidget* parent) : KXHoverImageButton(parent) {
    setGeometry(QRect(kOrigin, kSize));
    kxSetIconButtonText(this, kxText("close"));
    raise();
    // Any window of kx becoming active, or kx losing the keyboard to
    // another program, changes the resting picture.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { updateImages(); });
    updateImages();
}

QString KXWindowCloseButton::restingImageName() const {
    // Asked first, because the wider test below can also be true while this button's own window is
    // active.
    if (window()->isActiveWindow()) return QStringLiteral("close_active_color");
    if (QGuiApplication::focusWindow()) return QStringLiteral("close_activenokey_color");
    return QStringLiteral("close_inactive_disabled_color");
}

void KXWindowCloseButton::updateImages() {
    const qreal ratio = devicePixelRatioF();
    setDefaultImage(kxCloseButtonPixmap(restingImageName(), kSize, ratio));
    setHoverImage(kxCloseButtonPixmap(QStringLiteral("close_rollover_color"), kSize, ratio));
    setPressedImage(kxCloseButtonPixmap(QStringLiteral("close_pd_color"), kSize, ratio));
    update();
}

void KXWindowCloseButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) updateImages();
    KXHoverImageButton::changeEvent(event);
}

void KXWindowCloseButton::showEvent(QShowEvent* event) {
    // The state or pixel ratio may have changed while the button was hidden.
    updateImages();
    KXHoverImageButton::showEvent(event);
}
