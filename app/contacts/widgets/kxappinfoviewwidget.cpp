/*
 * Fills a card pane with an application's icon, name and description, and passes button clicks to
 * the controller.
 */
#include "app/contacts/widgets/kxappinfoviewwidget.h"

#include <QPushButton>

KXAppInfoViewWidget::KXAppInfoViewWidget(KXAppInfoViewController& controller, QWidget* parent)
    : KXCardPane(kIconSide, parent), m_controller(controller) {
    m_detail = addBlock(Qt::AlignHCenter);
    connect(button(), &QPushButton::clicked, this, [this] { m_controller.openApp(); });
    m_controller.setView(this);
}

KXAppInfoViewWidget::~KXAppInfoViewWidget() {
    // Another view may have taken over since, and its registration must not be cleared.
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

void KXAppInfoViewWidget::showAppInfo(const KXAppInfo& info) {
    setPicture(info.icon);
    setLine(nameLabel(), info.name);
    setBlock(m_detail, info.detail);
}
