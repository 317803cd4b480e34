/*
 * Shows a drop-down list under a text field without taking the keyboard from it. showAccountList()
 * remembers the field and its window and hands the controller a screen position; openWindow() then
 * places the list and starts an application-wide event filter, which runs until closeWindow() or
 * destruction. The filter reports clicks, arrow keys and loss of activation to the controller. The
 * rows keep no copy of the data: they read the controller at each paint, so a change needs only a
 * repaint, plus a resize when the content's size changes.
 */
#include "app/shell/widgets/kxaccountlistwindowwidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "app/common/kxguard.h"
#include "app/shell/kxaccountlistwindowcontroller.h"

// The rows, drawn from the controller: the highlighted one in the highlight
// colour, the account name at (5, 10) in each.
class KXAccountListRowsWidget final : public QWidget {
public:
    explicit KXAccountListRowsWidget(KXAccountListWindowController* controller) : m_controller(controller) {
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto& rows = m_controller->visibleViews();
        const auto selected = m_controller->selectedView();
        const QFontMetrics metrics(font());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const QRect rowRect(0, rows[i].y, width(), rows[i].height);
            // The selection can be absent, so it is tested before its index is compared.
            const bool highlighted = selected && *selected == i;
            painter.fillRect(rowRect, palette().color(highlighted ? QPalette::Highlight : QPalette::Base));
            painter.setPen(palette().color(highlighted ? QPalette::HighlightedText : QPalette::Text));
            const QString name = QString::fromStdString(rows[i].record.account).left(512);
            painter.drawText(QRect(5, rows[i].y + 10, width() - 10, 20), Qt::AlignLeft | Qt::AlignTop,
                             metrics.elidedText(name, Qt::ElideMiddle, width() - 10));
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Entering a row highlights it; leaving one changes nothing.
        const int y = KXGuard::toPoint(event->position()).y();
        // Negative positions are caught first because integer division rounds toward zero: with
        // rows 40 high, -5 would land in row 0, while 85 rightly gives row 2.
        const int row = y < 0 ? -1 : y / KXAccountListWindowController::kRowHeight;
        // Each row is reported once on entry, so small movements inside it do not pull back a
        // highlight that the arrow keys have since moved.
        if (row >= 0 && row != m_lastEntered && std::size_t(row) < m_controller->visibleViews().size()) {
            m_lastEntered = row;
            m_controller->mouseEntered(std::size_t(row));
        }
        QWidget::mouseMoveEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        // Forgotten so that coming back to the same row reports it again.
        m_lastEntered = -1;
        QWidget::leaveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // No position is passed, so which row is meant rests on the controller's own state.
        m_controller->mouseUp();
    }

private:
    KXAccountListWindowController* m_controller;
    int m_lastEntered = -1;
};

KXAccountListWindowWidget::KXAccountListWindowWidget(KXAccountListWindowController* controller)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_controller(controller),
      m_scroll(new QScrollArea(this)),
      m_rows(new KXAccountListRowsWidget(controller)) {
    // Together with the no-focus window flag this keeps typing in the text field, whose arrow keys
    // eventFilter() picks up.
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership of the rows, which were created without a parent.
    m_scroll->setWidget(m_rows);
    // The rows keep the size given in rowsChanged(), so content taller than the window scrolls
    // instead of being squeezed.
    m_scroll->setWidgetResizable(false);
    resize(KXAccountListWindowController::kInitialWidth, KXAccountListWindowController::kRowHeight);
    m_scroll->setGeometry(rect());
    m_controller->setWindow(this);
}

KXAccountListWindowWidget::~KXAccountListWindowWidget() {
    stopWatching();
    if (m_controller->window() == this) m_controller->setWindow(nullptr);
}

QWidget* KXAccountListWindowWidget::rowsWidget() const { return m_rows; }

void KXAccountListWindowWidget::showAccountList(QWidget* textField) {
    if (!textField) return;
    // Both are set before the controller is called, because openWindow() needs the parent window.
    m_field = textField;
    m_parentWindow = textField->window();
    // The point just below the field's left edge: a field at (100, 200) on screen and 30 high
    // gives (100, 230).
    const QPoint bottomLeft = textField->mapToGlobal(QPoint(0, textField->height()));
    m_controller->showAccountList(bottomLeft.x(), bottomLeft.y());
}

void KXAccountListWindowWidget::openWindow(int x, int y, int width, int height) {
    // A child window of the field's window, kept above it.
    if (m_parentWindow && m_parentWindow->windowHandle()) {
        // Forces the native window into being; before that windowHandle() can be null.
        winId();
        windowHandle()->setTransientParent(m_parentWindow->windowHandle());
    }
    setGeometry(x, y, width, qMax(height, 0));
    // No layout manages the scroll area, so it must follow each change of the window's size by
    // hand.
    m_scroll->setGeometry(rect());
    rowsChanged();
    show();
    raise();
    // The list can be opened again while already open; the flag keeps installing and removing the
    // filter in step.
    if (!m_watching) {
        qApp->installEventFilter(this);
        m_watching = true;
    }
}

void KXAccountListWindowWidget::closeWindow() {
    stopWatching();
    hide();
}

void KXAccountListWindowWidget::stopWatching() {
    if (!m_watching) return;
    qApp->removeEventFilter(this);
    m_watching = false;
}

void KXAccountListWindowWidget::setWindowHeight(int height) {
    // The top edge stays.
    setGeometry(x(), y(), width(), qMax(height, 0));
    m_scroll->setGeometry(rect());
}

void KXAccountListWindowWidget::rowsChanged() {
    m_rows->resize(m_controller->windowWidth(), m_controller->contentHeight());
    m_rows->update();
}

void KXAccountListWindowWidget::highlightChanged() { m_rows->update(); }

void KXAccountListWindowWidget::scrollContentTo(int y) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // With a maximum of 120, a request for 200 scrolls to 120. The range follows from the rows'
    // size, so new rows need rowsChanged() first.
    bar->setValue(qBound(bar->minimum(), y, bar->maximum()));
}

// Sees the events of all the application's objects on this thread before they do; returning true
// would swallow one.
bool KXAccountListWindowWidget::eventFilter(QObject* watched, QEvent* event) {
    using Place = KXAccountListWindowController::ClickPlace;
    if (!m_watching) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        // Widgets only: each click also reaches its QWindow first.
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Presses count for the left and right buttons, releases for the right one only.
        const bool watchedClick = event->type() == QEvent::MouseButtonPress
                                      ? (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)
                                      : mouse->button() == Qt::RightButton;
        if (!watchedClick) return false;
        QWidget* window = target->window();
        // Comparing top-level windows makes a click on the rows and one on the scroll bar both
        // count as the list.
        if (window == this) {
            m_controller->mouseDownEvent(Place::List, false, false);
        } else if (m_parentWindow && window == m_parentWindow) {
            const bool edited = m_field && m_field->hasFocus();
            // Widgets nested inside the field count as the field too.
            const bool onField = m_field && (target == m_field || m_field->isAncestorOf(target));
            m_controller->mouseDownEvent(Place::ParentWindow, edited, onField);
        } else {
            m_controller->mouseDownEvent(Place::OtherWindow, false, false);
        }
        return false;  // the click goes on unchanged
    }
    case QEvent::WindowDeactivate:
        // Other windows losing activation are ignored.
        if (watched == m_parentWindow) m_controller->parentWindowDidResignKey();
        return false;
    case QEvent::KeyPress:
        if (watched == m_field) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up) {
                m_controller->moveUp();
                // Swallowed, so the arrow moves the highlight and not the field's cursor; other
                // keys pass through for typing.
                return true;
            }
            if (key == Qt::Key_Down) {
                m_controller->moveDown();
                return true;
            }
        }
        return false;
    default: return false;
    }
}
