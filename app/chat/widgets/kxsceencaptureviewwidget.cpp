/*
 * Shows a screen picture with a selection drawn over it and passes mouse and keys on to the
 * capture views. The outer widget paints the picture and owns the view; a child covering it paints
 * the selection and receives the input. The views measure y upwards from the bottom edge, so
 * rectangles, toolbar origins and drag movements are turned over here. The child holds a plain
 * pointer to the drawing view, which is therefore linked after both exist and unlinked before
 * either goes.
 */
#include "app/chat/widgets/kxsceencaptureviewwidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "app/chat/widgets/kxscreencapturewindowwidget.h"
#include "app/common/kxguard.h"

// Lets the view size, hide and move the toolbar without knowing about widgets. The toolbar is held
// by a QPointer, so once it is deleted elsewhere the calls do nothing and the size is an invalid
// one.
class KXDrawScreenViewWidget::Toolbar : public KXDrawScreenToolbar {
public:
    Toolbar(KXDrawScreenViewWidget* owner, QWidget* widget) : m_owner(owner), m_widget(widget) {}
    QWidget* widget() const { return m_widget; }

    QSizeF size() const override { return m_widget ? QSizeF(m_widget->size()) : QSizeF(); }
    void setHidden(bool hidden) override {
        if (m_widget) m_widget->setVisible(!hidden);
    }
    void setOrigin(const QPointF& origin) override {
        if (!m_widget) return;
        // The origin is the toolbar's lower left corner: in an owner 600 high, y = 100 and a
        // toolbar 40 high give a top of 460, so its bottom edge lies 100 above the owner's.
        m_widget->move(KXGuard::toPoint(QPointF(origin.x(), m_owner->height() - origin.y() - m_widget->height())));
        m_widget->raise();
    }

private:
    KXDrawScreenViewWidget* m_owner;
    QPointer<QWidget> m_widget;
};

KXDrawScreenViewWidget::KXDrawScreenViewWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KXDrawScreenView"));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
}

KXDrawScreenViewWidget::~KXDrawScreenViewWidget() {
    // The adapter dies with this widget, so the view must let go of it first.
    if (m_view) m_view->setToolbar(nullptr);
    // The toolbar is borrowed: it is handed back, hidden.
    if (m_toolbar && m_toolbar->widget() && m_toolbar->widget()->parentWidget() == this) {
        m_toolbar->widget()->hide();
        // Without this QWidget would delete the toolbar as its child. A toolbar that has since
        // moved to another parent is left alone.
        m_toolbar->widget()->setParent(nullptr);
    }
}

// The view is not owned, and null detaches it. View and toolbar may be set in either order; the
// later call connects them.
void KXDrawScreenViewWidget::setDrawScreenView(KXDrawScreenView* view) {
    m_view = view;
    if (m_view && m_toolbar) m_view->setToolbar(m_toolbar.get());
    update();
}

void KXDrawScreenViewWidget::setToolbarWidget(QWidget* toolbar) {
    if (m_toolbar && m_toolbar->widget() && m_toolbar->widget() != toolbar &&
        m_toolbar->widget()->parentWidget() == this) {
        m_toolbar->widget()->hide();
        m_toolbar->widget()->setParent(nullptr);
    }
    auto next = toolbar ? std::make_unique<Toolbar>(this, toolbar) : nullptr;
    // A change of parent hides a widget, so the toolbar stays unseen until it is shown through the
    // adapter.
    if (toolbar) toolbar->setParent(this);
    // The view gets the new adapter before the assignment below destroys the old one, so it is not
    // left with a deleted pointer in between.
    if (m_view) m_view->setToolbar(next.get());
    m_toolbar = std::move(next);
}

// The pointer's place on the desktop, y counted up from the bottom of the primary screen: 200 from
// the top of a screen 1080 high becomes 880.
QPointF KXDrawScreenViewWidget::mouseLocation() const {
    const QPoint global = QCursor::pos();
    const QScreen* primary = QGuiApplication::primaryScreen();
    return QPointF(global.x(), (primary ? primary->geometry().height() : 0) - global.y());
}

void KXDrawScreenViewWidget::paintDrawing(QPainter& painter, const KXDrawScreenView::Drawing& drawing,
                                          const QImage& image, double height) {
    // Null means that both sides are zero; a rectangle with only one zero side is still drawn.
    if (drawing.rect.isNull()) return;
    const QRectF& rect = drawing.rect;
    // At a height of 600, a rectangle with y = 100 and 200 high has its top at 600 - 100 - 200 =
    // 300.
    const QRectF target(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (drawing.hasImage && !image.isNull())
        painter.drawImage(target, image);
    else
        painter.fillRect(target, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.6f));
    QPen outline(QColor(36, 168, 245), 2.0);
    outline.setCapStyle(Qt::RoundCap);
    outline.setJoinStyle(drawing.hasImage ? Qt::BevelJoin : Qt::MiterJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);
    painter.restore();
}

void KXDrawScreenViewWidget::paintEvent(QPaintEvent*) {
    if (!m_view) return;
    QPainter painter(this);
    paintDrawing(painter, m_view->drawing(), m_view->selectImage(), height());
}

void KXDrawScreenViewWidget::mousePressEvent(QMouseEvent* event) {
    if (!m_view) return;
    if (event->button() == Qt::RightButton) {
        m_view->rightMouseDown();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    m_leftDown = true;
    m_clickCount = 1;
    m_lastDrag = event->position();
    m_view->mouseDown(toView(event->position()));
}

// Qt delivers the second press of a double click as this event alone, so it is replayed as a
// press. The count is set afterwards because the press resets it to 1; the release that follows
// then reports 2.
void KXDrawScreenViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton) m_clickCount = 2;
}

void KXDrawScreenViewWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!m_view) return;
    // A move counts as a drag only when the press arrived here and the button is still held;
    // otherwise it is plain hovering.
    if (!m_leftDown || !(event->buttons() & Qt::LeftButton)) {
        m_view->mouseMoved();
        return;
    }
    // The movement since the previous event, upwards positive as the view's
    // coordinates run.
    const QPointF delta(event->position().x() - m_lastDrag.x(), m_lastDrag.y() - event->position().y());
    // Moving the reference on each time makes every delta cover one step: from (10, 50) to (14,
    // 40) it is (4, 10).
    m_lastDrag = event->position();
    m_view->mouseDragged(toView(event->position()), delta);
}

void KXDrawScreenViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_view || event->button() != Qt::LeftButton || !m_leftDown) return;
    m_leftDown = false;
    m_view->mouseUp(toView(event->position()), m_clickCount);
}

void KXDrawScreenViewWidget::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Keys that produce no text, such as the arrows, go to the base class. Of longer text only the
    // first UTF-16 unit is handed on.
    if (!m_view || text.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    m_view->keyDown(text.at(0).unicode());
}

KXSceenCaptureViewWidget::KXSceenCaptureViewWidget(KXWindowListSource* source, const QRect& geometry, QWidget* parent)
    : QWidget(parent, parent ? Qt::Widget : kxCaptureWindowFlags), m_drawWidget(new KXDrawScreenViewWidget(this)) {
    setObjectName(QStringLiteral("KXSceenCaptureView"));
    // This promises Qt that every pixel gets painted, which the black fill in paintEvent()
    // fulfils.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(geometry);
    m_drawWidget->setGeometry(rect());
    m_view =
        std::make_unique<KXSceenCaptureView>(QRectF(0, 0, geometry.width(), geometry.height()), source, m_drawWidget);
    m_drawWidget->setDrawScreenView(&m_view->drawScreenView());
    setFocusProxy(m_drawWidget);
}

KXSceenCaptureViewWidget::~KXSceenCaptureViewWidget() {
    releaseGrabs();
    // The drawing widget goes first: it still talks to the view.
    m_drawWidget->setDrawScreenView(nullptr);
    // Members are destroyed before QWidget deletes its children, so leaving the child to QWidget
    // would let it outlive m_view.
    delete m_drawWidget;
}

void KXSceenCaptureViewWidget::showAndGrab() { kxShowCaptureWindowAndGrab(this, m_drawWidget); }

void KXSceenCaptureViewWidget::releaseGrabs() { kxReleaseCaptureGrabs(this); }

void KXSceenCaptureViewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    // The picture is blended over black, so its opacity sets how dark it looks: at 0.6, white 255
    // shows as 153.
    painter.fillRect(rect(), Qt::black);
    painter.setOpacity(m_view->imageOpacity());
    painter.drawImage(QRectF(rect()), m_view->imageViewImage());
}

void KXSceenCaptureViewWidget::resizeEvent(QResizeEvent*) { m_drawWidget->setGeometry(rect()); }
