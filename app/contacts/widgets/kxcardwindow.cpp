/*
 * Draws card pictures and texts for the panes and windows that show them, and provides the
 * frameless card window. With no title bar to drag, the window moves itself from its mouse events:
 * a press stores the grip point, moves follow it and a release ends the drag.
 */
#include "app/contacts/widgets/kxcardwindow.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRect>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxbaseview.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/common/widgets/kxwindowplacement.h"
#include "app/common/widgets/nsimageextension.h"
#include "app/contacts/widgets/kxcontactimages.h"

QPixmap kxCardPixmap(const KXCardPicture& picture, int side, qreal devicePixelRatio) {
    if (picture.image.isNull()) {
        const QPixmap named = kxContactImage(QString::fromStdString(picture.name), side, devicePixelRatio);
        return picture.rounded && !named.isNull() ? KXRoundedHeadImage::disc(named.toImage(), side, devicePixelRatio)
                                                  : named;
    }
    QImage image = picture.gray ? NSImageExtension::grayImage(picture.image) : picture.image;
    // If greying yields no image, the card shows the coloured one instead of nothing.
    if (image.isNull()) image = picture.image;
    if (picture.rounded) return KXRoundedHeadImage::disc(image, side, devicePixelRatio);
    // The image is scaled in device pixels and then tagged with the ratio: side 100 at ratio 2
    // gives up to 200 pixels, drawn at 100 points.
    QPixmap pixmap = QPixmap::fromImage(
        image.scaled(QSize(side, side) * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void kxCardSetPlainText(QLabel* label, const std::string& text, bool elide) {
    const QString value = QString::fromStdString(text);
    label->setTextFormat(Qt::PlainText);
    if (!elide) {
        label->setText(value);
        label->setToolTip(QString());
        return;
    }
    // One line: line breaks and the like would break the card's layout.
    QString line = value;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    label->setText(label->fontMetrics().elidedText(line, Qt::ElideRight, qMax(label->width(), 1)));
    // A tooltip appears only when the line was cut. Tooltips may be read as rich text, so the text
    // is escaped to show its markup literally.
    label->setToolTip(label->text() == line ? QString() : value.toHtmlEscaped());
}

QPushButton* kxCardChatButton(QWidget* parent) {
    auto* button = new QPushButton(QString::fromStdString(kxText("Chat")), parent);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #3c8ce6; border: none; border-radius: 4px; }"));
    return button;
}

KXCardWindow::KXCardWindow(QSize size, QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(size);
    m_content = new KXBaseView(this);
    m_content->setGeometry(rect());
    // Created after the content view, which fills the window, so that the button is stacked above
    // it.
    m_closeButton = new KXWindowCloseButton(this);
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
    kxCloseOnEscape(this);
}

void KXCardWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Pressing at (300, 200) in a window at (250, 150) stores (50, 50); moving to (310, 205)
        // then puts the window at (260, 155).
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void KXCardWindow::mouseMoveEvent(QMouseEvent* event) {
    // The button state is tested as well, so a release that never arrived here does not leave the
    // window following the mouse.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void KXCardWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

// Centring is requested only until the first showing has set m_placed.
void KXCardWindow::showInFront() {
    // Transient for the window it belongs to (its parent, the main window).
    kxShowOver(this, parentWidget() ? parentWidget()->window() : nullptr, !m_placed);
    m_placed = true;
}
