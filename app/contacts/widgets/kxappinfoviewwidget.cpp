#include "app/contacts/widgets/kxappinfoviewwidget.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/contacts/widgets/kxcardwindow.h"
#include "app/shell/kxtext.h"

KXAppInfoViewWidget::KXAppInfoViewWidget(kxcontacts::KXAppInfoViewController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 30);
    layout->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSide, kIconSide);
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_name = new QLabel(this);
    m_name->setAlignment(Qt::AlignCenter);
    QFont big = m_name->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_name->setFont(big);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    m_detail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel* label : {m_name, m_detail}) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_name);
    layout->addWidget(m_detail, 1);
    m_click = kxCardChatButton(this);
    m_click->setFixedSize(140, 30);
    layout->addWidget(m_click, 0, Qt::AlignHCenter);
    connect(m_click, &QPushButton::clicked, this, [this] { m_controller.openApp(); });
    m_controller.setView(this);
}

KXAppInfoViewWidget::~KXAppInfoViewWidget() {
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

void KXAppInfoViewWidget::showAppInfo(const KXAppInfo& info) {
    m_shown = info;
    m_icon->setPixmap(kxCardPixmap(info.icon, kIconSide, devicePixelRatioF()));
    kxCardSetPlainText(m_name, info.name, true);
    kxCardSetPlainText(m_detail, info.detail, false);
}

void KXAppInfoViewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    kxCardSetPlainText(m_name, m_shown.name, true);
}

void KXAppInfoViewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::white);
}
