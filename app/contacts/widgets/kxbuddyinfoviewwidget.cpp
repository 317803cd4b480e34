/*
 * Fills a card pane with a contact's picture, name, signature line and detail block, and passes
 * button clicks to the controller.
 */
#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"

#include <QPushButton>

KXBuddyInfoViewWidget::KXBuddyInfoViewWidget(KXBuddyInfoViewController& controller, QWidget* parent)
    : KXCardPane(kPhotoSide, parent), m_controller(controller) {
    m_sign = addLine();
    m_info = addBlock(Qt::AlignLeft);
    connect(button(), &QPushButton::clicked, this, [this] { m_controller.onOpenChat(); });
    m_controller.setView(this);
}

KXBuddyInfoViewWidget::~KXBuddyInfoViewWidget() {
    // Only its own registration is withdrawn; a view set later stays in place.
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

void KXBuddyInfoViewWidget::showBuddyInfo(const KXBuddyInfo& info) {
    setPicture(info.picture);
    setLine(nickName(), info.nickName);
    setLine(m_sign, info.siginText);
    setBlock(m_info, info.contactInfo);
}
