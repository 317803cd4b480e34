#include "app/main/widgets/kxappitemview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/common/widgets/kxappimages.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/widgets/kxappgridview.h"
#include "core/model/saasappnode.h"

KXAppItemView::KXAppItemView(QWidget* parent) : QWidget(parent) {
    const QSize tile = KXAppItempPrototype::tileSize();
    resize(tile);
    const int side = KXAppImages::kSide;
    m_imageView = new QLabel(this);
    m_imageView->setGeometry((tile.width() - side) / 2, 8, side, side);
    m_imageView->setScaledContents(true);
    m_textField = new QLabel(this);
    m_textField->setGeometry(2, 8 + side + 6, tile.width() - 4, tile.height() - side - 16);
    m_textField->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Presses on the labels are the tile's.
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textField->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KXAppItemView::paintEvent(QPaintEvent*) {
    if (!m_selected) return;
    QPainter painter(this);
    painter.fillRect(rect(), selectedColor());
}

void KXAppItemView::setName(const QString& name) {
    m_name = name;
    m_textField->setText(name);
    m_textField->setToolTip(name);
    m_nameElided = false;
    if (isVisible()) elideName();
}

void KXAppItemView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_nameElided) elideName();
}

void KXAppItemView::elideName() {
    m_nameElided = true;
    m_textField->setText(m_textField->fontMetrics().elidedText(m_name, Qt::ElideRight, m_textField->width()));
}

void KXAppItemView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_delegate) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    m_delegate->collectionView()->setSelectionIndexes({m_delegate->index()});
    if (event->type() == QEvent::MouseButtonDblClick) m_delegate->doubleClick();
}

KXAppItempPrototype::KXAppItempPrototype(KXAppGridView* grid, std::size_t index)
    : m_grid(grid), m_index(index), m_view(new KXAppItemView(grid)) {
    m_view->setDelegate(this);
}

void KXAppItempPrototype::setSelected(bool selected) {
    m_view->setSelected(selected);
    m_view->update();
}

void KXAppItempPrototype::setRepresentedObject(std::shared_ptr<SAASAppNode> node) {
    m_node = std::move(node);
    if (!m_node) return;
    m_view->setName(QString::fromStdString(KXAppListController::tileName(*m_node)));
    const KXAppTileIcon icon = KXAppListController::tileIcon(*m_node);
    if (!icon.local) {
        m_view->imageView()->setPixmap(KXAppImages::named(QString::fromStdString(icon.name)));
        return;
    }
    const QImage local = m_grid->loadIcon(icon.name);
    if (local.isNull())
        m_view->imageView()->setPixmap(KXAppImages::named(QStringLiteral("app_default_small")));
    else
        setIcon(local);
}

void KXAppItempPrototype::setIcon(const QImage& image) {
    if (image.isNull())
        m_view->imageView()->clear();
    else
        m_view->imageView()->setPixmap(QPixmap::fromImage(image));
}

void KXAppItempPrototype::doubleClick() {
    if (auto* controller = m_grid->delegate()) controller->doubleClick();
}
