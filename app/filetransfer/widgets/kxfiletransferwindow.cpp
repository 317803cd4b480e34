/*
 * Shows the list of transfers and passes the user's clicks to the controller, which owns the rows
 * and decides what happens. The delegate paints a line from the controller's row and, on a click,
 * computes the same content and rectangles again to find the button under the mouse. The table
 * gathers changed rows and repaints them together on a timer. The window ties toolbar, table and
 * two context menus to the controller and registers itself there, so the controller has to outlive
 * it. A free function at the end shows a file in the desktop's file manager over D-Bus.
 */
#include "app/filetransfer/widgets/kxfiletransferwindow.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolBar>
#include <QUrl>

#include <cmath>

#include "app/common/kxdesktopbus.h"
#include "app/common/kxguard.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxfocusmark.h"
#include "app/common/widgets/kxrowclip.h"
#include "app/common/widgets/kxwindowplacement.h"
#include "app/filetransfer/kxfiletransfercellview.h"
#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"
#include "app/filetransfer/widgets/kxfiletransferimages.h"

namespace {

constexpr int kKXTransferButtonSide = 24;
// Serves both as the icon's rectangle and as the size asked of the image functions, so the picture
// is not scaled.
constexpr int kKXTransferIconSide = 40;

QString kxTransferText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- layout ----

KXFileTransferRowLayout KXFileTransferRowLayout::of(const QRect& line) {
    KXFileTransferRowLayout layout;
    const int x = line.x();
    const int y = line.y();
    const int w = line.width();
    layout.icon = QRect(x + 12, y + (kHeight - kKXTransferIconSide) / 2, kKXTransferIconSide, kKXTransferIconSide);
    const int textLeft = x + 64;
    const int buttonsLeft = x + w - 2 * kKXTransferButtonSide - 24;
    // The floor keeps the width positive when a very narrow rectangle is passed in. The 8 is the
    // gap before the buttons.
    const int textWidth = qMax(40, buttonsLeft - textLeft - 8);
    layout.direction = QRect(textLeft, y + 6, textWidth / 2, 16);
    // The right half takes the rest instead of a second division, so an odd width loses no pixel:
    // 357 splits into 178 and 179.
    layout.status = QRect(textLeft + textWidth / 2, y + 6, textWidth - textWidth / 2, 16);
    layout.name = QRect(textLeft, y + 22, textWidth, 16);
    layout.progress = QRect(textLeft, y + 41, textWidth, 6);
    layout.size = QRect(textLeft, y + 47, textWidth / 2, 14);
    layout.speed = QRect(textLeft + textWidth / 2, y + 47, textWidth - textWidth / 2, 14);
    // Both buttons are centred on the line's height, like the icon.
    const int buttonTop = y + (kHeight - kKXTransferButtonSide) / 2;
    layout.actionButton = QRect(buttonsLeft, buttonTop, kKXTransferButtonSide, kKXTransferButtonSide);
    layout.finderButton =
        QRect(buttonsLeft + kKXTransferButtonSide + 10, buttonTop, kKXTransferButtonSide, kKXTransferButtonSide);
    return layout;
}

// ---- the delegate ----

KXFileTransferRowDelegate::KXFileTransferRowDelegate(KXFiletransferWindowController& controller, QObject* parent)
    : QStyledItemDelegate(parent), m_controller(controller) {}

QSize KXFileTransferRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The viewport's width: a line wider than it would hide its buttons
    // behind a horizontal scroll.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Outside an item view there is no viewport to ask, so the given rectangle has to do.
    const int width = view ? view->viewport()->width() : option.rect.width();
    // A line does not shrink below 360, which leaves 216 pixels for the text. The height is fixed,
    // and nothing here depends on the index; the table's uniform sizes rely on that.
    return QSize(qMax(width, 360), KXFileTransferRowLayout::kHeight);
}

void KXFileTransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const KXRowClip clip(*painter, option.rect);
    const platform::Array& rows = m_controller.shownRows();
    // The index comes from the model but the row from the controller's list. A number outside that
    // list draws nothing instead of reading past its end.
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) return;
    const KXFileTransferCellView::Content content = KXFileTransferCellView::setContent(
        rows[static_cast<std::size_t>(index.row())], m_controller.offersRetry(index.row()));
    const KXFileTransferRowLayout layout = KXFileTransferRowLayout::of(option.rect);
    // A painter without a device counts as ratio 1. The ratio goes into the image cache's key, so
    // each screen scale gets its own sharp picture.
    const qreal ratio = KXGuard::devicePixelRatio(painter->device() ? painter->device()->devicePixelRatioF() : 1.0);

    // Paired with the restore at the end: the painter goes on to other lines and must not carry
    // over this one's font, pen and brush. Leave no early return in between.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    // The background is filled on each paint, selected or not, so text from an earlier state
    // cannot show through.
    painter->fillRect(option.rect, selected ? QColor(0xe4, 0xee, 0xfb) : QColor(Qt::white));
    painter->setPen(QColor(0xe6, 0xe6, 0xe6));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    if (content.icon == KXFileTransferCellView::Icon::Folder)
        painter->drawPixmap(layout.icon, kxFileTransferImage("NSFolder", kKXTransferIconSide, ratio));
    else
        kxFileTypeIcon(kxTransferText(content.iconExtension), kKXTransferIconSide).paint(painter, layout.icon);

    QFont small = option.font;
    small.setPixelSize(11);
    QFont bold = option.font;
    bold.setPixelSize(13);
    bold.setBold(true);
    const QColor grey(0x70, 0x75, 0x7c);
    // Sets font and colour on each call, so the order of the calls does not matter. The text is
    // shortened with the metrics of the font it is drawn in, and in the middle, so that a long
    // file name keeps its beginning and its extension.
    auto text = [&](const QRect& rect, const std::string& value, const QFont& font, const QColor& colour,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        painter->setFont(font);
        painter->setPen(colour);
        const QFontMetrics metrics(font);
        painter->drawText(rect, align, metrics.elidedText(kxTransferText(value), Qt::ElideMiddle, rect.width()));
    };
    text(layout.direction, content.directionText, small, grey);
    text(layout.status, content.statusText, small, grey, Qt::AlignRight | Qt::AlignVCenter);
    text(layout.name, content.nameText, bold, QColor(0x22, 0x22, 0x22));
    if (content.progressVisible) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xdd, 0xe2, 0xe8));
        painter->drawRoundedRect(layout.progress, 3, 3);
        const double fill = KXFileTransferCellView::progressFill(content.progress);
        if (fill > 0) {
            // The filled part is a copy of the track's rectangle with another width, so both share
            // left edge, height and rounding.
            QRect done = layout.progress;
            // Rounded down, so the bar looks full only when it is: at width 356, a fill of 0.999
            // gives 355. Anything above zero shows at least 3 pixels, so a transfer that has just
            // begun can be seen; 0.001 would otherwise give none.
            done.setWidth(qMax(3, KXGuard::toInt(std::floor(layout.progress.width() * fill))));
            painter->setBrush(QColor(0x2f, 0x7c, 0xd6));
            painter->drawRoundedRect(done, 3, 3);
        }
    }
    text(layout.size, content.sizeText, small, grey);
    if (content.speedVisible) text(layout.speed, content.speedText, small, grey, Qt::AlignRight | Qt::AlignVCenter);
    // The reason uses the speed's rectangle. The two would be printed over each other if the
    // content carried both.
    if (!content.reasonText.empty())
        text(layout.speed, content.reasonText, small, QColor(0xb0, 0x3a, 0x2e), Qt::AlignRight | Qt::AlignVCenter);
    if (content.actionVisible)
        painter->drawPixmap(layout.actionButton,
                            kxFileTransferImage(kxTransferText(content.actionImage), kKXTransferButtonSide, ratio));
    if (content.finderVisible)
        painter->drawPixmap(layout.finderButton,
                            kxFileTransferImage(kxTransferText(content.finderImage), kKXTransferButtonSide, ratio));
    painter->restore();
}

bool KXFileTransferRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) {
    // Buttons act on the release of the left button. Returning false leaves the event to the
    // view's usual handling.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const platform::Array& rows = m_controller.shownRows();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) return false;
    // Content and layout are computed exactly as in paint(), so a click meets the button that was
    // drawn there. A change to one of the two functions has to be made in the other.
    const KXFileTransferCellView::Content content = KXFileTransferCellView::setContent(
        rows[static_cast<std::size_t>(index.row())], m_controller.offersRetry(index.row()));
    const KXFileTransferRowLayout layout = KXFileTransferRowLayout::of(option.rect);
    const QPoint at = KXGuard::toPoint(mouse->position());
    // A button that is not shown takes no clicks, though its rectangle still exists.
    if (content.actionVisible && layout.actionButton.contains(at)) {
        // The action may change the controller's list, so nothing may use the row reference after
        // this call.
        m_controller.mainAction(index.row());
        return true;
    }
    if (content.finderVisible && layout.finderButton.contains(at)) {
        m_controller.showFileInFinder(index.row());
        return true;
    }
    return false;
}

// ---- the table ----

KXFileTransferTableView::KXFileTransferTableView(KXFiletransferWindowController& controller, QWidget* parent)
    : QListView(parent), m_controller(controller), m_repaintTimer(new QTimer(this)) {
    m_repaintTimer->setSingleShot(true);
    // Changes that arrive within one interval are drawn in a single repaint.
    m_repaintTimer->setInterval(kRepaintInterval);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] { repaintChangedLines(); });
    // A bar that came and went with the number of rows would change the viewport's width, and with
    // it the width of each line.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the lines out again when the table is resized, since their width follows the viewport.
    setResizeMode(QListView::Adjust);
    // A click on a line's button would otherwise scroll that line into
    // view a moment later: rows listed on top in between were pushed out
    // of sight. The lines act on their buttons only, so nothing needs it.
    setAutoScroll(false);
    kxMarkFocusAround(this);
}

void KXFileTransferTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                          const QList<int>& roles) {
    // The base class is not called: it would repaint at once, for each progress report. The rows
    // are only noted here, and the set keeps one entry for a row that changes many times.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) m_changedRows.insert(row);
    // A running timer is left alone. Starting it anew on each change would push the repaint back
    // for as long as reports kept coming.
    if (!m_repaintTimer->isActive()) m_repaintTimer->start();
    (void)roles;
}

void KXFileTransferTableView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Rows move: the lines to draw again are found anew.
    m_changedRows.clear();
    // The noted numbers are void once rows move up, so the whole viewport is drawn again in their
    // place.
    viewport()->update();
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void KXFileTransferTableView::rowsInserted(const QModelIndex& parent, int start, int end) {
    // The base class goes first, so the view knows the new rows before it is scrolled.
    QListView::rowsInserted(parent, start, end);
    // The newest transfer is listed on top: that is where the user looks.
    if (start == 0) scrollToTop();
}

void KXFileTransferTableView::reset() {
    // After a reset the old row numbers say nothing about the new content.
    m_changedRows.clear();
    QListView::reset();
}

void KXFileTransferTableView::repaintChangedLines() {
    // The set is emptied before the work, so a change noted from now on belongs to the next round.
    const QSet<int> rows = std::exchange(m_changedRows, {});
    // Rows may have gone since they were noted; the bounds test below drops those numbers.
    const int count = model() ? model()->rowCount() : 0;
    for (int row : rows)
        if (row >= 0 && row < count) viewport()->update(visualRect(model()->index(row, 0)));
}

void KXFileTransferTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A line opens nothing on a double click; its buttons take every click,
    // as buttons do (the controller lets a cancel that comes right after a
    // start pass). The view would forget the press before it, and the
    // release that follows (a retry soon after the start of a download that
    // failed at once) would reach no button.
    event->accept();
}

void KXFileTransferTableView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton) return;
    // Stored before the controller is told, because popUpMenu() opens the menu at this point. It
    // is in screen coordinates, as a popup needs, while the row lookup below uses the viewport's.
    m_lastRightClick = KXGuard::toPoint(event->globalPosition());
    const QModelIndex under = indexAt(KXGuard::toPoint(event->position()));
    // A click below the last line is passed on as -1, so the controller hears of it too.
    m_controller.rightMouseUp(under.isValid() ? under.row() : -1);
}

// ---- the window ----

KXFileTransferWindowWidget::KXFileTransferWindowWidget(KXFiletransferWindowController& controller, QWidget* parent)
    : QMainWindow(parent, Qt::Window), m_controller(controller) {
    setObjectName(QStringLiteral("fileTransferWindow"));
    setWindowTitle(kxTransferText(kxText("File Transfer")));
    resize(520, 420);

    m_toolBar = addToolBar(kxTransferText(kxText("File Transfer")));
    m_toolBar->setMovable(false);
    m_toolBar->setIconSize(QSize(28, 28));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_current = m_toolBar->addAction(kxTransferText(kxText("currentTransfer")));
    // Object names carry the untranslated key, while the visible text comes from kxText.
    m_current->setObjectName(QStringLiteral("currentTransfer"));
    m_current->setCheckable(true);
    m_recent = m_toolBar->addAction(kxTransferText(kxText("recentTransfer")));
    m_recent->setObjectName(QStringLiteral("recentTransfer"));
    m_recent->setCheckable(true);
    // Connected to triggered, which setChecked() does not emit, so marking an item from code never
    // calls back into the controller.
    connect(m_current, &QAction::triggered, this, [this] { m_controller.showCurrent(); });
    connect(m_recent, &QAction::triggered, this, [this] { m_controller.showRecent(); });

    m_table = new KXFileTransferTableView(m_controller, this);
    m_table->setObjectName(QStringLiteral("fileTransferTable"));
    // The view does not take ownership of the model; it remains the controller's.
    m_table->setModel(&m_controller.model());
    // A view does not own its delegate either, so the table is made its parent and deletes it.
    m_table->setItemDelegate(new KXFileTransferRowDelegate(m_controller, m_table));
    // One size hint then serves all lines, so a long list is not measured line by line.
    m_table->setUniformItemSizes(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setMouseTracking(true);
    setCentralWidget(m_table);

    // An empty key list from the controller falls back to the built-in one. The menu for the
    // current list has "stop" in addition.
    m_sessionMenu = makeMenu(m_controller.sessionMenuKeys().empty()
                                 ? std::vector<std::string>{"open", "showInFinder", "removeFromeList", "removeAllList"}
                                 : m_controller.sessionMenuKeys());
    m_currentMenu =
        makeMenu(m_controller.currentMenuKeys().empty()
                     ? std::vector<std::string>{"open", "showInFinder", "stop", "removeFromeList", "removeAllList"}
                     : m_controller.currentMenuKeys());
    setToolbarImages(!m_controller.isRecent());
    // Hands over a function and not a number, so the desktop's setting is read when it is needed.
    // It captures nothing and stays valid after the window is gone.
    m_controller.setDoubleClickInterval(
        [] { return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()); });
    // Last, so that a call from the controller finds actions, table and menus in place.
    m_controller.setWindow(this);
}

KXFileTransferWindowWidget::~KXFileTransferWindowWidget() {
    // Another window may have registered in the meantime, and its entry must not be wiped.
    if (m_controller.window() == this) m_controller.setWindow(nullptr);
}

QMenu* KXFileTransferWindowWidget::makeMenu(const std::vector<std::string>& keys) {
    auto* menu = new QMenu(this);
    for (const std::string& key : keys) {
        QAction* item = menu->addAction(kxTransferText(kxText(key)));
        // popUpMenu() finds the items again by this name, so it has to stay the plain key.
        item->setObjectName(kxTransferText(key));
        // The key decides the command. One that is not in this chain still gets an item, but
        // choosing it does nothing.
        if (key == "open")
            connect(item, &QAction::triggered, this, [this] { m_controller.openFile(); });
        else if (key == "showInFinder")
            connect(item, &QAction::triggered, this, [this] { m_controller.openWithFinder(); });
        else if (key == "stop")
            connect(item, &QAction::triggered, this,
                    [this] { m_controller.stopTransfer(KXFiletransferWindowController::Sender::MenuItem); });
        else if (key == "removeFromeList")
            connect(item, &QAction::triggered, this, [this] { m_controller.removeFromeList(); });
        else if (key == "removeAllList")
            connect(item, &QAction::triggered, this, [this] { m_controller.removeAllList(); });
    }
    return menu;
}

void KXFileTransferWindowWidget::showWindow() {
    // The first time centred on the main window and wholly on its screen;
    // later where the user left it.
    if (!m_placed) kxPlaceOver(this, parentWidget() ? parentWidget()->window() : nullptr);
    m_placed = true;
    // While a dialog holds the user (a chooser open over the main window,
    // whose windows it blocks, this one among them), the window comes up
    // without taking the focus: given to a blocked window, the keys and
    // clicks went nowhere from then on, the dialog's own included.
    const bool held = QApplication::activeModalWidget() != nullptr;
    // Written on each call, in both directions, because the attribute stays set: without the
    // reset, a window once shown during a dialog would not take the focus later either.
    setAttribute(Qt::WA_ShowWithoutActivating, held);
    show();
    if (held) return;
    // An already visible window is not brought forward by show() alone.
    raise();
    activateWindow();
}

void KXFileTransferWindowWidget::setToolbarImages(bool currentShown) {
    const qreal ratio = KXGuard::devicePixelRatio(devicePixelRatioF());
    // Picture and check mark are set together from one flag, so one item is highlighted and the
    // other plain.
    m_current->setIcon(
        QIcon(kxFileTransferImage(currentShown ? "currentTransfer_hightlight" : "currentTransfer_normal", 28, ratio)));
    m_recent->setIcon(
        QIcon(kxFileTransferImage(currentShown ? "recentTransfer_normal" : "recentTransfer_hightlight", 28, ratio)));
    m_current->setChecked(currentShown);
    m_recent->setChecked(!currentShown);
}

void KXFileTransferWindowWidget::setSelectedToolbarItem(const std::string& identifier) {
    // Marks the item only; the shown list switches by the items' commands.
    m_current->setChecked(identifier == "currentTransfer");
    m_recent->setChecked(identifier == "recentTransfer");
}

void KXFileTransferWindowWidget::popUpMenu(const MenuState& state) {
    QMenu* menu = state.menu == Menu::Current ? m_currentMenu : m_sessionMenu;
    // The menus are built once and used again, so each known item gets its state anew on each
    // opening; otherwise it would keep the one from the last row clicked.
    for (QAction* item : menu->actions()) {
        const QString key = item->objectName();
        if (key == QLatin1String("open"))
            item->setEnabled(state.open);
        else if (key == QLatin1String("showInFinder"))
            item->setEnabled(state.showInFinder);
        else if (key == QLatin1String("stop"))
            item->setEnabled(state.stop);
        else if (key == QLatin1String("removeFromeList"))
            item->setEnabled(state.removeFromeList);
        else if (key == QLatin1String("removeAllList"))
            item->setEnabled(state.removeAllList);
    }
    m_lastMenu = menu;
    // Returns at once, without waiting for a choice; the commands arrive later through the
    // connections made in makeMenu().
    menu->popup(m_table->lastRightClick());
}

// ---- revealing a file ----

void kxRevealFileInFileManager(const std::string& path, std::function<void(const QUrl&)> openUrl) {
    // Asks the file manager to show the file itself. If there is no session bus, or the call
    // fails, the folder is opened through openUrl instead, without pointing at the file.
    const QString file = QString::fromStdString(path);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    // Captures copies, since the reply arrives after this function has returned.
    auto fallback = [openUrl, folder] {
        if (openUrl) openUrl(folder);
    };
    QDBusConnection bus = KXDesktopBus::session();
    if (!bus.isConnected()) {
        fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // The call does not block the window. No answer within 5000 ms counts as an error and leads to
    // the fallback. The application is the parent, so closing the transfer window does not lose
    // the reply.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, fallback] {
        if (watcher->isError()) fallback();
        // Deleted later and not at once, because the watcher is still sending the signal that runs
        // this code.
        watcher->deleteLater();
    });
}
