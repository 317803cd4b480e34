#pragma once
// The presence menu popped up under the main window's presence button. The
// QMenu is made for the first menu shown and reused while the same menu
// comes back (the controller builds it once); a choice reaches the
// controller's callback with the item's action.
#include <QIcon>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "app/main/kxmainwindowpresence.h"

class QMenu;
class QWidget;

class KXPresenceMenuPopup : public KXPresenceMenuPresenter {
public:
    // `button` is not owned; the menu pops up at its lower left corner.
    // `icon` gives the picture of an image name (empty: no pictures).
    explicit KXPresenceMenuPopup(QWidget* button, std::function<QIcon(const std::string&)> icon = {});
    ~KXPresenceMenuPopup() override;

    void popUp(const std::shared_ptr<const KXPresenceMenu>& menu,
               std::function<void(KXPresenceMenuItem::Action)> choose) override;

    // The menu as last popped up (null before the first).
    QMenu* menu() const { return m_menu.get(); }

private:
    QPointer<QWidget> m_button;
    std::function<QIcon(const std::string&)> m_icon;
    std::unique_ptr<QMenu> m_menu;
    std::shared_ptr<const KXPresenceMenu> m_shownModel;
    std::function<void(KXPresenceMenuItem::Action)> m_choose;
};
