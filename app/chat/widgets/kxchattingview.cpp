#include "app/chat/widgets/kxchattingview.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxsendfiles.h"
#include "app/chat/widgets/kxtoolbar.h"
#include "app/common/kxtext.h"
#include "app/contacts/widgets/kxchatmemberview.h"
#include "app/contacts/widgets/kxmembergridview.h"

namespace {

QWidget* kxChattingPane(QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pane->setMinimumHeight(KXChattingViewController::kMinimumPaneHeight);
    return pane;
}

void kxChattingPaneSet(QWidget* pane, QWidget* content) {
    QLayout* layout = pane->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (content) layout->addWidget(content);
}

// The local files a drag carries, in its order.
QStringList kxChattingDraggedFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

KXChatSplitView::KXChatSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    setHandleWidth(1);
    setChildrenCollapsible(false);
    // The window's smallest height follows: the log twice the input there.
    setMinimumHeight(3 * KXChattingViewController::kMinimumPaneHeight + handleWidth());
    // The handle is the line between log and input.
    setStyleSheet(QStringLiteral("QSplitter::handle { background: #dcdde0; }"));
    connect(this, &QSplitter::splitterMoved, this, [this] {
        const QList<int> shown = sizes();
        if (shown.size() != 2) return;
        m_inputHeight = shown[1];
        m_paneHeight = shown[0] + shown[1];
    });
}

void KXChatSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    // The sizes a view passes through before it is shown do not count.
    if (!isVisible()) return;
    const QList<int> shown = sizes();
    if (shown.size() != 2 || !widget(1)) return;
    const int total = shown[0] + shown[1];
    if (m_inputHeight < 0) m_inputHeight = shown[1];
    // The input's height follows the pane's alone: a window made smaller and
    // larger again shows it as it was.
    int input = m_inputHeight;
    if (total < m_paneHeight) input = std::min(input, std::max(widget(1)->minimumHeight(), total / 3));
    if (shown[1] != input) setSizes({total - input, input});
}

KXChattingView::KXChattingView(KXChattingViewController& controller, platform::NotificationCenter& center,
                               QWidget* parent)
    : QWidget(parent), m_controller(controller), m_center(center) {
    m_toolBar = new KXToolBar(controller.toolBarCtrl(), this);
    m_tabview = new QTabWidget(this);
    m_tabview->setDocumentMode(true);
    m_tabview->setTabsClosable(false);
    m_tabview->tabBar()->setAutoHide(true);
    m_tabview->tabBar()->setExpanding(false);
    m_tabview->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 60px; }"));

    m_chatView = new KXChatSplitView(m_tabview);
    m_logPane = kxChattingPane(m_chatView);
    m_inputPane = kxChattingPane(m_chatView);
    m_chatView->addWidget(m_logPane);
    m_chatView->addWidget(m_inputPane);
    m_chatView->setStretchFactor(0, 1);
    m_chatView->setStretchFactor(1, 0);
    m_tabview->addTab(m_chatView, QString::fromStdString(kxText("chat")));
    m_memberView = new KXChatMemberView(controller.chatMemberCtrl());
    m_memberView->hide();
    followTabCount();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_tabview, 1);
    setAcceptDrops(true);
    connect(m_tabview, &QTabWidget::currentChanged, this, [this] { followShownTab(); });
    m_controller.setChattingWindow(this);
}

KXChattingView::~KXChattingView() {
    // The tabs go with the children, after this object has become a plain
    // widget: no tab change reaches it from then on.
    disconnect(m_tabview, nullptr, this, nullptr);
    m_controller.setChattingWindow(nullptr);
    if (m_logAdapter) m_controller.setLogPane(nullptr);
    if (m_inputAdapter) m_controller.setInputPane(nullptr);
    if (!hasMemberTab()) delete m_memberView;
}

void KXChattingView::setChatTextView(QWidget* log) { kxChattingPaneSet(m_logPane, log); }

void KXChattingView::setChatInputView(QWidget* input) { kxChattingPaneSet(m_inputPane, input); }

void KXChattingView::setChatPanes(std::unique_ptr<KXChatLogPane> log, std::unique_ptr<KXChatInputPane> input) {
    m_logAdapter = std::move(log);
    m_inputAdapter = std::move(input);
    m_controller.setLogPane(m_logAdapter.get());
    m_controller.setInputPane(m_inputAdapter.get());
}

void KXChattingView::showMemberTab() {
    if (!hasMemberTab()) m_tabview->addTab(m_memberView, QString::fromStdString(kxText("member")));
    followTabCount();
}

void KXChattingView::removeMemberTab() {
    const int index = m_tabview->indexOf(m_memberView);
    if (index < 0) return;
    m_tabview->removeTab(index);
    m_memberView->setParent(nullptr);
    m_memberView->hide();
    followTabCount();
}

void KXChattingView::followTabCount() {
    // The tabs pass the keyboard to their bar, which hides while one tab
    // exists: Tab would then stop there for good (Qt gives the focus to no
    // hidden widget, so it stayed where it was, on the header's file
    // button, and so did every later Tab). The bar is a stop only while it
    // shows.
    m_tabview->tabBar()->setFocusPolicy(m_tabview->count() > 1 ? Qt::TabFocus : Qt::NoFocus);
}

bool KXChattingView::hasMemberTab() const { return m_tabview->indexOf(m_memberView) >= 0; }

void KXChattingView::followShownTab() {
    // A widget that Qt hides keeps the keyboard focus it has or is given,
    // so the input behind the member tab would take what is typed there
    // and send it. The chat tab takes keys only while it is shown.
    const bool chatShown = m_tabview->currentWidget() == m_chatView;
    if (chatShown) {
        m_chatView->setEnabled(true);
        if (m_inputAdapter) m_inputAdapter->focusMessageInputView();
        return;
    }
    // The member grid takes the focus the chat tab had (its keys move
    // through the members).
    QWidget* focused = QApplication::focusWidget();
    if (!focused || m_chatView->isAncestorOf(focused)) m_memberView->collectionView()->setFocus();
    m_chatView->setEnabled(false);
}

void KXChattingView::dragEnterEvent(QDragEnterEvent* event) {
    if (kxChattingDraggedFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

void KXChattingView::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }

void KXChattingView::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    const QPoint inLog = m_logPane->mapFrom(this, event->position().toPoint());
    if (!data || !data->hasUrls() || !m_logPane->isVisible() || !m_logPane->rect().contains(inLog)) {
        event->ignore();
        return;
    }
    std::vector<std::string> paths;
    for (const QString& path : kxChattingDraggedFiles(data)) paths.push_back(path.toStdString());
    kxPostSendFiles(m_center, std::move(paths));
    event->acceptProposedAction();
}

void KXChattingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
