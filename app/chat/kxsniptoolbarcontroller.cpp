#include "app/chat/kxsniptoolbarcontroller.h"

#include "platform/mainloop.h"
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

void KXSnipToolBarController::act(Button button, const char* notification) {
    if (m_view) m_view->setHighlighted(button, false);
    std::string name(notification);
    platform::MainLoop::instance().post([name] { platform::NotificationCenter::defaultCenter().post(name); });
}

void KXSnipToolBarController::savetoFile() { act(Button::Save, "saveScreenCapture"); }

void KXSnipToolBarController::cancelSnip() { act(Button::Cancel, "cancelScreenCapture"); }

void KXSnipToolBarController::FinishedSnip() { act(Button::Accept, "finishedScreenCapture"); }

void KXSnipToolBarController::onEllipse() {
    if (m_annotationTarget) m_annotationTarget(Button::Ellipse);
}

void KXSnipToolBarController::onRect() {
    if (m_annotationTarget) m_annotationTarget(Button::Rect);
}
