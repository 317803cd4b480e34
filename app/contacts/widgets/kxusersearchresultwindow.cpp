#include "app/contacts/widgets/kxusersearchresultwindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/common/kxtext.h"
#include "app/contacts/widgets/kxhightlightmenuview.h"

KXUserSearchResultWindowWidget::KXUserSearchResultWindowWidget(KXUserSearchResultWindowController& controller,
                                                               QLineEdit* field)
    : KXCustomMenuWindow(QRect(0, 0, 20, KXUserSearchResultWindowController::kRowHeight),
                         field ? field->window() : nullptr),
      m_controller(&controller),
      m_field(field) {
    setObjectName(QStringLiteral("searchResultWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_listView = new QListView(this);
    m_listView->setObjectName(QStringLiteral("searchResultList"));
    m_listView->setAccessibleName(QString::fromStdString(kxText("Search Results")));
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setFlow(QListView::TopToBottom);
    m_listView->setUniformItemSizes(true);
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listView->setFocusPolicy(Qt::NoFocus);
    // The controller scrolls; the selection follows the highlight only.
    m_listView->setAutoScroll(false);
    m_listView->setMouseTracking(true);
    m_listView->viewport()->setMouseTracking(true);
    m_listView->viewport()->installEventFilter(this);
    m_rowPainter = new KXHightlightMenuView(m_listView);
    m_listView->setItemDelegate(m_rowPainter);
    m_listView->setModel(&controller);
    layout->addWidget(m_listView);
    connect(&controller, &KXUserSearchResultWindowController::highlightChanged, this,
            &KXUserSearchResultWindowWidget::mirrorHighlight);
    connect(&controller, &QAbstractItemModel::modelReset, this, [this] {
        if (m_controller) mirrorHighlight(m_controller->selectedView());
    });
    // An accessibility client selecting a row highlights it.
    connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList selected = m_listView->selectionModel()->selectedIndexes();
        if (m_controller && selected.size() == 1) m_controller->userSetSelectedView(selected.first().row());
    });
}

KXUserSearchResultWindowWidget::~KXUserSearchResultWindowWidget() {
    watch(false);
    if (m_controller && m_controller->window() == this) m_controller->setWindow(nullptr);
}

void KXUserSearchResultWindowWidget::placeUnderField() {
    if (!m_field) return;
    const QPoint topLeft = m_field->mapToGlobal(QPoint(0, m_field->height())) +
                           QPoint(0, KXUserSearchResultWindowController::kOffsetBelowField);
    setGeometry(QRect(topLeft, QSize(m_field->width(), height())));
}

void KXUserSearchResultWindowWidget::orderFront(KXSearchFieldView*) {
    placeUnderField();
    show();
    raise();
    watch(true);
}

bool KXUserSearchResultWindowWidget::event(QEvent* event) {
    // The popup never keeps the activation: the field goes on being edited.
    if (event->type() == QEvent::WindowActivate && m_field) m_field->window()->activateWindow();
    return KXCustomMenuWindow::event(event);
}

void KXUserSearchResultWindowWidget::orderOut() {
    hide();
    watch(false);
}

void KXUserSearchResultWindowWidget::setWindowHeight(int height) { resize(width(), std::max(height, 1)); }

void KXUserSearchResultWindowWidget::scrollToY(int y) { m_listView->verticalScrollBar()->setValue(y); }

void KXUserSearchResultWindowWidget::mirrorHighlight(int row) {
    QItemSelectionModel* selection = m_listView->selectionModel();
    if (!selection || !m_controller) return;
    if (row < 0) {
        selection->clear();
        return;
    }
    selection->setCurrentIndex(m_controller->index(row), QItemSelectionModel::ClearAndSelect);
}

void KXUserSearchResultWindowWidget::watch(bool on) {
    if (on == m_watching) return;
    m_watching = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool KXUserSearchResultWindowWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listView->viewport() && m_controller) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const QModelIndex index = m_listView->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (index.isValid()) m_controller->mouseEntered(index.row());
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: return true;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) m_controller->mouseUp();
            return true;
        default: break;
        }
    }
    if (m_watching && applicationEvent(watched, event)) return true;
    return KXCustomMenuWindow::eventFilter(watched, event);
}

bool KXUserSearchResultWindowWidget::applicationEvent(QObject* watched, QEvent* event) {
    if (!m_controller) return false;
    // Losing the activation to the popup itself (on a platform that ignores
    // its not-focusable hint) is no leaving of the window.
    if (event->type() == QEvent::WindowDeactivate && m_field && watched == m_field->window()) {
        if (QApplication::activeWindow() != this) m_controller->parentWindowDidResignKey();
        return false;
    }
    // It hangs under the field wherever the window goes.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_field && watched == m_field->window()) {
        placeUnderField();
        return false;
    }
    // A press on another widget takes the field's focus before the widget
    // sees the press: the field was being edited all the same.
    if (event->type() == QEvent::FocusOut && m_field && watched == m_field &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason) {
        m_fieldLostFocusToPress = true;
        return false;
    }
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (!press && event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Left and right presses and right releases.
    if (press ? mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton
              : mouse->button() != Qt::RightButton)
        return false;

    // Decided at the window when the press comes through it (before any
    // widget took the focus); else at the first widget it reaches.
    QWidget* hit = nullptr;
    if (auto* window = qobject_cast<QWindow*>(watched)) {
        for (QWidget* topLevel : QApplication::topLevelWidgets())
            if (topLevel->windowHandle() == window) {
                hit = topLevel->childAt(mouse->position().toPoint());
                if (!hit) hit = topLevel;
                break;
            }
        if (!hit) return false;
        m_windowPressTimestamp = mouse->timestamp();
    } else if (auto* widget = qobject_cast<QWidget*>(watched)) {
        if (m_windowPressTimestamp && *m_windowPressTimestamp == mouse->timestamp()) return false;
        hit = widget;
    } else {
        return false;
    }
    const bool editing = m_field && (m_field->hasFocus() || m_fieldLostFocusToPress);
    m_fieldLostFocusToPress = false;

    using Target = KXUserSearchResultWindowController::ClickTarget;
    Target target = Target::OtherWindow;
    if (hit->window() == this)
        target = Target::Popup;
    else if (m_field && (hit == m_field || m_field->isAncestorOf(hit)))
        target = Target::Field;
    else if (m_field && hit->window() == m_field->window())
        target = Target::FieldWindow;
    const bool swallow = m_controller->mouseDown(target, editing);
    // The click has no other effect: the field keeps being edited.
    if (swallow && m_field && !m_field->hasFocus()) m_field->setFocus(Qt::OtherFocusReason);
    return swallow;
}
