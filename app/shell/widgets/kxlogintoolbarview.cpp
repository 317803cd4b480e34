/*
 * Sets two check boxes at the left and a flat button at the right, over a band the widget paints
 * itself. It connects no signals of its own; users of the bar reach the controls through the
 * accessors.
 */
#include "app/shell/widgets/kxlogintoolbarview.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxbaseview.h"

KXLoginToolBarView::KXLoginToolBarView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    m_remeberbtn = new QCheckBox(QString::fromStdString(kxText("rember password")), this);
    m_autologinbtn = new QCheckBox(QString::fromStdString(kxText("auto login")), this);
    m_networkSetting = new QPushButton(QString::fromStdString(kxText("network")), this);
    m_networkSetting->setObjectName("networkSetting");
    m_networkSetting->setFlat(true);
    row->addWidget(m_remeberbtn);
    row->addWidget(m_autologinbtn);
    // The stretch takes up the spare width, which keeps the button at the right edge.
    row->addStretch();
    row->addWidget(m_networkSetting);
}

void KXLoginToolBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // All four corners curved, then the upper half filled square again.
    QPainterPath band;
    band.addRoundedRect(bounds, KXBaseView::kCornerRadius, KXBaseView::kCornerRadius);
    painter.fillPath(band, bandColor());
    // Both fills use the same opaque colour, so their overlap leaves no seam. In a bar 40 high
    // this covers the top 20, squaring the upper corners and leaving the lower curves alone.
    painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width(), bounds.height() / 2), bandColor());
}
