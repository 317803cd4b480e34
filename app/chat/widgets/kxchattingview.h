#pragma once
// The chat pane's view: the header (KXToolBar), and tabs whose bar hides
// while one tab exists: "chat" with the log above and the input below in a
// split view that keeps each at least 160 pixels high, and, for groups and
// discussions, "member" with the member list. Keys reach the shown tab
// only. Files dropped on the log go
// to the main window as one "sendFileNotification" (their paths in the
// drag's order, on a later turn).
#include <QSplitter>
#include <QWidget>

#include <limits>
#include <memory>
#include <vector>

#include "app/chat/kxchatpanes.h"

class KXChatMemberView;
class KXToolBar;
class QTabWidget;

class KXChattingViewController;
namespace platform {
class NotificationCenter;
}

// The split view between log and input: a 1-pixel divider, neither pane
// collapsible or shorter than its minimum. The input has the height it was
// first shown with, at most a third of the pane (never below its minimum);
// the split is never shorter than three inputs at their minimum, so that at
// the window's smallest the log is at least twice as high as the input.
// Made larger again, the window gives the input its height back. A height a
// person gives the input with the divider stays as long as the pane is not
// shorter than it was then.
class KXChatSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit KXChatSplitView(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The input's height as shown first or set with the divider (-1 before
    // the view was first shown), and the pane's height from which it stands
    // as it is (the pane's height when a person set it).
    int m_inputHeight = -1;
    int m_paneHeight = std::numeric_limits<int>::max();
};

class KXChattingView : public QWidget, public KXChattingWindow {
    Q_OBJECT
public:
    KXChattingView(KXChattingViewController& controller, platform::NotificationCenter& center,
                   QWidget* parent = nullptr);
    ~KXChattingView() override;

    // The log's and the input's widgets, put into their panes (owned from
    // then on).
    void setChatTextView(QWidget* log);
    void setChatInputView(QWidget* input);
    // How the pane controller reaches them; kept and handed to it until the
    // view goes.
    void setChatPanes(std::unique_ptr<KXChatLogPane> log, std::unique_ptr<KXChatInputPane> input);
    // Objects behind the panes (the log's controller): they go before the
    // widgets do, so they can still let go of them.
    void adopt(std::unique_ptr<QObject> object) { m_owned.push_back(std::move(object)); }

    KXToolBar* toolBar() const { return m_toolBar; }
    QTabWidget* tabview() const { return m_tabview; }
    KXChatSplitView* chatView() const { return m_chatView; }
    QWidget* logPane() const { return m_logPane; }
    QWidget* inputPane() const { return m_inputPane; }
    KXChatMemberView* memberView() const { return m_memberView; }

    // KXChattingWindow
    void showMemberTab() override;
    void removeMemberTab() override;
    bool hasMemberTab() const override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The chat tab's log and input take keys only while that tab is shown;
    // shown again, the input has the focus.
    void followShownTab();
    // The tab bar takes the keyboard only while it shows (two tabs).
    void followTabCount();

    KXChattingViewController& m_controller;
    platform::NotificationCenter& m_center;
    KXToolBar* m_toolBar = nullptr;
    QTabWidget* m_tabview = nullptr;
    KXChatSplitView* m_chatView = nullptr;
    QWidget* m_logPane = nullptr;
    QWidget* m_inputPane = nullptr;
    KXChatMemberView* m_memberView = nullptr;
    std::vector<std::unique_ptr<QObject>> m_owned;
    std::unique_ptr<KXChatLogPane> m_logAdapter;
    std::unique_ptr<KXChatInputPane> m_inputAdapter;
};
