/*
 * Paints a grid of account heads with names and turns mouse positions into cell tags. Painting and
 * hit testing both take their geometry from the controller's static functions. reloadItems() fills
 * two caches indexed by tag, and paintEvent() draws from these alone, so changed accounts show
 * only after another reload. Hovered and pressed cells are kept as separate tags, -1 meaning none.
 */
#include "app/shell/widgets/kxaccountlistviewwidget.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "app/common/kxguard.h"
#include "app/common/widgets/kxroundedheadimage.h"
#include "app/shell/kxaccountlistviewcontroller.h"

namespace {
QRect kxAccountCellRect(int tag) {
    const auto r = KXAccountListViewController::cellRect(tag);
    return QRect(r.x, r.y, r.width, r.height);
}
}  // namespace

KXAccountListViewWidget::KXAccountListViewWidget(KXAccountListViewController* controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    // Without tracking, Qt sends moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    const auto layout = KXAccountListViewController::layoutFor(0);
    resize(layout.viewWidth, layout.viewHeight);
    m_controller->setView(this);
    reloadItems();
}

KXAccountListViewWidget::~KXAccountListViewWidget() {
    // Another view may have been set since; only this widget's own registration is cleared.
    if (m_controller->view() == this) m_controller->setView(nullptr);
}

void KXAccountListViewWidget::setHeadImageProvider(std::function<QImage(const std::string&)> provider) {
    m_headImageProvider = std::move(provider);
    reloadItems();
}

void KXAccountListViewWidget::openIn(QWidget* panel) {
    // setParent() hides the widget, so show() has to come after it.
    if (parentWidget() != panel) setParent(panel);
    move(0, 0);
    raise();
    show();
}

void KXAccountListViewWidget::reloadItems() {
    const auto cells = m_controller->cells();
    const int side = KXAccountListViewController::cellSize();
    const qreal ratio = devicePixelRatioF();
    m_images.assign(cells.size(), QPixmap());
    // Kept as long as m_images, since paintEvent() uses one index for both. A cell without an
    // account keeps an empty name and gets no caption.
    m_names.assign(cells.size(), QString());
    // Discs, the stand-ins too: the default head for a cell without a
    // record, the name's letter for a record without a picture.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        QImage image;
        if (cells[i].account) {
            m_names[i] = QString::fromStdString(*cells[i].account);
            if (m_headImageProvider) image = m_headImageProvider(*cells[i].account);
        }
        m_images[i] = KXRoundedHeadImage::discOrPlaceholder(image, m_names[i], side, ratio);
    }
    update();
}

QSize KXAccountListViewWidget::sizeHint() const {
    const auto layout = KXAccountListViewController::layoutFor(0);
    return {layout.viewWidth, layout.viewHeight};
}

void KXAccountListViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(QRectF(rect()), 5.0, 5.0);

    const auto layout = KXAccountListViewController::layoutFor(0);
    // Wider than the cell but 4 short of cell plus spacing, so neighbouring names do not touch: a
    // cell of 64 and a spacing of 20 give 80.
    const int nameWidth = layout.cellSize + layout.columnSpacing - 4;
    const QFontMetrics metrics(font());
    for (int tag = 0; tag < int(m_images.size()); ++tag) {
        const QRect cell = kxAccountCellRect(tag);
        painter.drawPixmap(cell, m_images[std::size_t(tag)]);
        if (tag == m_hoveredTag) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            // The path runs 2 pixels outside the cell, so the 2 pixel pen covers 1 to 3 pixels out
            // and leaves the head uncovered.
            painter.drawRoundedRect(QRectF(cell).adjusted(-2, -2, 2, 2), 6, 6);
            painter.setPen(Qt::NoPen);
        }
        const QString& name = m_names[std::size_t(tag)];
        if (name.isEmpty()) continue;
        // Long names are cut in the middle to the cell's width and spacing.
        const QRect nameRect(cell.center().x() - nameWidth / 2, cell.bottom() + 4, nameWidth, metrics.height());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop,
                         metrics.elidedText(name.left(512), Qt::ElideMiddle, nameWidth));
        painter.setPen(Qt::NoPen);
    }
}

void KXAccountListViewWidget::setHoveredTag(int tag) {
    // Moves within one cell end here, without a repaint.
    if (tag == m_hoveredTag) return;
    m_hoveredTag = tag;
    const int shown = int(m_controller->results().size());
    // The tag comes from geometry, not from the list, so it is checked against both the results
    // and the cached names before indexing. Otherwise the tooltip is emptied.
    setToolTip(tag >= 0 && tag < shown && tag < int(m_names.size()) ? m_names[std::size_t(tag)].left(512) : QString());
    update();
}

void KXAccountListViewWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = KXGuard::toPoint(event->position());
    setHoveredTag(KXAccountListViewController::cellAt(at.x(), at.y()));
    QWidget::mouseMoveEvent(event);
}

void KXAccountListViewWidget::leaveEvent(QEvent* event) {
    setHoveredTag(-1);
    QWidget::leaveEvent(event);
}

void KXAccountListViewWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPoint at = KXGuard::toPoint(event->position());
    m_pressedTag = KXAccountListViewController::cellAt(at.x(), at.y());
    event->accept();
}

void KXAccountListViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const QPoint at = KXGuard::toPoint(event->position());
    const int tag = KXAccountListViewController::cellAt(at.x(), at.y());
    const int pressed = m_pressedTag;
    // Cleared before the controller is called, so no old press is left whatever the click sets
    // off.
    m_pressedTag = -1;
    event->accept();
    // Like a button: the release must end on the cell that was pressed.
    if (tag >= 0 && tag == pressed) m_controller->itemClicked(tag);
}
