#include "app/contacts/widgets/kxbuddyinfoviewwidget.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/widgets/kxcardwindow.h"
#include "app/shell/kxtext.h"

KXBuddyInfoViewWidget::KXBuddyInfoViewWidget(kxcontacts::KXBuddyInfoViewController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 30);
    layout->setSpacing(12);
    m_photo = new QLabel(this);
    m_photo->setFixedSize(kPhotoSide, kPhotoSide);
    layout->addWidget(m_photo, 0, Qt::AlignHCenter);
    m_nick = new QLabel(this);
    m_nick->setAlignment(Qt::AlignCenter);
    QFont big = m_nick->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_nick->setFont(big);
    m_sign = new QLabel(this);
    m_sign->setAlignment(Qt::AlignCenter);
    m_info = new QLabel(this);
    m_info->setWordWrap(true);
    m_info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_info->setTextFormat(Qt::PlainText);
    for (QLabel* label : {m_nick, m_sign, m_info}) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_nick);
    layout->addWidget(m_sign);
    layout->addWidget(m_info, 1);
    m_chat = kxCardChatButton(this);
    m_chat->setFixedSize(140, 30);
    layout->addWidget(m_chat, 0, Qt::AlignHCenter);
    connect(m_chat, &QPushButton::clicked, this, [this] { m_controller.onOpenChat(); });
    m_controller.setView(this);
}

KXBuddyInfoViewWidget::~KXBuddyInfoViewWidget() {
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

void KXBuddyInfoViewWidget::showBuddyInfo(const KXBuddyInfo& info) {
    m_shown = info;
    m_photo->setPixmap(kxCardPixmap(info.picture, kPhotoSide, devicePixelRatioF()));
    kxCardSetPlainText(m_nick, info.nickName, true);
    kxCardSetPlainText(m_sign, info.siginText, true);
    kxCardSetPlainText(m_info, info.contactInfo, false);
}

void KXBuddyInfoViewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The one-line texts are cut to the new width.
    kxCardSetPlainText(m_nick, m_shown.nickName, true);
    kxCardSetPlainText(m_sign, m_shown.siginText, true);
}

void KXBuddyInfoViewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
}
