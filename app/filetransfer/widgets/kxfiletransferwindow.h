#pragma once
// The transfer window: a toolbar with the current and the recent list, and
// the table of rows, each line drawn by KXFileTransferRowDelegate from
// KXFileTransferCellView's content. It shows what its controller holds and
// sends it the clicks: the two toolbar items, the two buttons of a line,
// the right click and the context menus' items.
#include <QListView>
#include <QMainWindow>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <string>

#include "app/filetransfer/kxfiletransferwindowcontroller.h"

class QAction;
class QMenu;
class QToolBar;

// Where the parts of one line sit inside its rectangle.
struct KXFileTransferRowLayout {
    static constexpr int kHeight = 64;
    QRect icon;
    QRect direction;
    QRect name;
    QRect status;
    QRect progress;
    QRect size;
    QRect speed;
    QRect actionButton;
    QRect finderButton;

    static KXFileTransferRowLayout of(const QRect& line);
};

class KXFileTransferRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    KXFileTransferRowDelegate(KXFiletransferWindowController& controller, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A left click released on a shown button sends its command.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    KXFiletransferWindowController& m_controller;
};

// The table. A changed line is repainted at most every kRepaintInterval:
// transfers report far more often than a person reads, and only the lines
// that changed are drawn again. Lines are as wide as the viewport (the
// vertical scroll bar is always there, so it never narrows them), and a
// transfer listed on top brings the list back to the top, where it is,
// also right after a click on a line.
class KXFileTransferTableView : public QListView {
    Q_OBJECT
public:
    static constexpr int kRepaintInterval = 200;  // ms

    explicit KXFileTransferTableView(KXFiletransferWindowController& controller, QWidget* parent = nullptr);
    QPoint lastRightClick() const { return m_lastRightClick; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    void repaintChangedLines();

    KXFiletransferWindowController& m_controller;
    QPoint m_lastRightClick;
    QTimer* m_repaintTimer = nullptr;
    QSet<int> m_changedRows;
};

class KXFileTransferWindowWidget : public QMainWindow, public KXFiletransferWindow {
    Q_OBJECT
public:
    // Sets itself as the controller's window; unsets it when destroyed.
    explicit KXFileTransferWindowWidget(KXFiletransferWindowController& controller, QWidget* parent = nullptr);
    ~KXFileTransferWindowWidget() override;

    KXFileTransferTableView* tableView() const { return m_table; }
    QToolBar* toolBar() const { return m_toolBar; }
    QAction* currentItem() const { return m_current; }
    QAction* recentItem() const { return m_recent; }
    QMenu* sessionMenu() const { return m_sessionMenu; }
    QMenu* currentMenu() const { return m_currentMenu; }
    // The menu popped up last (null: none yet).
    QMenu* lastMenu() const { return m_lastMenu; }

    // ---- KXFiletransferWindow ----
    void showWindow() override;
    void setToolbarImages(bool currentShown) override;
    void setSelectedToolbarItem(const std::string& identifier) override;
    void popUpMenu(const MenuState& menu) override;

private:
    QMenu* makeMenu(const std::vector<std::string>& keys);

    KXFiletransferWindowController& m_controller;
    QToolBar* m_toolBar = nullptr;
    QAction* m_current = nullptr;
    QAction* m_recent = nullptr;
    KXFileTransferTableView* m_table = nullptr;
    QMenu* m_sessionMenu = nullptr;
    QMenu* m_currentMenu = nullptr;
    QMenu* m_lastMenu = nullptr;
    bool m_placed = false;
};

// Shows a file in the desktop's file manager: the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus, else (no such
// service, or it answers with an error) the file's folder opened by
// `openUrl`.
void kxRevealFileInFileManager(const std::string& path, std::function<void(const QUrl&)> openUrl);
