#include "app/chat/kxsniptoolbarcontroller.h"

#include "app/chat/kxchatnotices.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

KXSnipToolBarImages KXSnipToolBarController::imagesOf(Button button) {
    switch (button) {
    case Button::Ellipse: return {"snip_ellipse", "snip_ellipse_click"};
    case Button::Rect: return {"snip_rect", "snip_rect_click"};
    case Button::Save: return {"snip_save", "snip_save_click"};
    case Button::Cancel: return {"snip_cancel", "snip_cancel_click"};
    case Button::Accept: return {"snip_accept", "snip_accept_click"};
    }
    return {"", ""};
}

template <class Notice>
void KXSnipToolBarController::act(Button button) {
    if (m_view) m_view->setHighlighted(button, false);
    platform::MainLoop::instance().post(
        [] { platform::post(platform::NotificationCenter::defaultCenter(), Notice{}); });
}

void KXSnipToolBarController::savetoFile() { act<KXScreenCaptureSave>(Button::Save); }

void KXSnipToolBarController::cancelSnip() { act<KXScreenCaptureCancelled>(Button::Cancel); }

void KXSnipToolBarController::FinishedSnip() { act<KXScreenCaptureFinished>(Button::Accept); }

void KXSnipToolBarController::onEllipse() {
    if (m_annotationTarget) m_annotationTarget(Button::Ellipse);
}

void KXSnipToolBarController::onRect() {
    if (m_annotationTarget) m_annotationTarget(Button::Rect);
}
