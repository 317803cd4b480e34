/*
 * Turns a presence menu model into a QMenu under a button and sends the chosen action back through
 * the callback of the latest popUp call.
 */
#include "app/main/widgets/kxpresencemenupopup.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

KXPresenceMenuPopup::KXPresenceMenuPopup(QWidget* button, std::function<QIcon(const std::string&)> icon)
    : m_button(button), m_icon(std::move(icon)) {}

KXPresenceMenuPopup::~KXPresenceMenuPopup() = default;

void KXPresenceMenuPopup::popUp(const std::shared_ptr<const KXPresenceMenu>& model,
                                std::function<void(KXPresenceMenuItem::Action)> choose) {
    if (!model) return;
    // Replaced even when the menu is reused: the actions read m_choose when triggered, so they
    // reach the newest callback.
    m_choose = std::move(choose);
    // Holding the shown model keeps its address from being taken by a new one, so comparing
    // pointers is enough.
    if (!m_menu || m_shownModel != model) {
        m_menu = std::make_unique<QMenu>();
        m_shownModel = model;
        for (const KXPresenceMenuItem& item : model->items()) {
            QAction* action = m_menu->addAction(QString::fromStdString(item.title));
            if (m_icon) action->setIcon(m_icon(item.imageName));
            action->setData(item.tag);
            const KXPresenceMenuItem::Action chosen = item.action;
            QObject::connect(action, &QAction::triggered, m_menu.get(), [this, chosen] {
                if (m_choose) m_choose(chosen);
            });
        }
    }
    // If the button has been deleted, the menu opens at the screen's origin.
    const QPoint at = m_button ? m_button->mapToGlobal(QPoint(0, m_button->height())) : QPoint();
    m_menu->popup(at);
}
