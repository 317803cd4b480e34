#pragma once
// The main window: the system's frame around a side bar (sessions and
// contacts tabs, mail with its badge, settings, the own picture, the
// presence button with its spinner), a 40-pixel bar holding the search
// field, and a split of the left pane (KXMainLeftView: the session list or
// the contacts side) kept at 280 pixels and the right pane at least 520
// wide. It shows what KXMainWindowController holds and hands the buttons'
// clicks to it.
#include <QMainWindow>
#include <QStyle>

#include <functional>
#include <string>

#include "app/main/kxmainwindowview.h"

class KXHoverImageButton;
class KXMainLeftView;
class KXMainRightViewWidget;
class KXMainWindowController;
class QLabel;
class QLineEdit;
class QColor;
class QSplitter;
class QVBoxLayout;
class QTabWidget;
class QWidget;

class KXMainWindow : public QMainWindow, public KXMainWindowView {
public:
    explicit KXMainWindow(KXMainWindowController& controller, QWidget* parent = nullptr);
    ~KXMainWindow() override;

    KXMainLeftView* mainLeftView() const { return m_mainLeftView; }
    KXMainRightViewWidget* mainRightView() const { return m_mainRightView; }
    QSplitter* vertDividerSplitView() const { return m_splitView; }
    QWidget* titleBarView() const { return m_titleBar; }
    QLineEdit* searchField() const { return m_searchField; }
    KXHoverImageButton* sessionBtn() const { return m_sessionBtn; }
    KXHoverImageButton* organzationBtn() const { return m_organzationBtn; }
    KXHoverImageButton* mailBtn() const { return m_mailBtn; }
    KXHoverImageButton* settingBtn() const { return m_settingBtn; }
    KXHoverImageButton* userBtn() const { return m_userBtn; }
    KXHoverImageButton* statusBtn() const { return m_statusBtn; }
    QWidget* statusBtnIndicator() const { return m_statusBtnIndicator; }

    // Whether a tray icon shows the application: closing the window then
    // only hides it (the tray opens it again); without one the close
    // button minimises it, since a hidden window could not be found again.
    // Unset: no tray.
    void setTrayShown(std::function<bool()> trayShown) { m_trayShown = std::move(trayShown); }
    // Whether something beside the window (a tray icon, a launcher entry)
    // shows the unread total; otherwise the title carries it. Unset: nothing.
    void setUnreadShownBeside(std::function<bool()> shownBeside);
    // The line along the window's foot while messages cannot be saved, with
    // the warning sign; hidden when the text is empty.
    void setStoreWarning(const std::string& text);
    QWidget* storeWarningLine() const { return m_storeWarning.line; }
    // The line above it while kx is offline by a fault and connects again
    // by itself, with the information sign; hidden when the text is empty.
    void setConnectionNotice(const std::string& text);
    QWidget* connectionNoticeLine() const { return m_connectionNotice.line; }

    // KXMainWindowView
    void showWindow() override;
    void requestAttention() override;
    bool isKeyWindow() const override;
    bool isVisible() const override { return QMainWindow::isVisible(); }
    KXMainRightViewDisplay* rightPaneDisplay() override;
    void setStatusButtonImage(const std::string& imageName) override;
    void setUserButtonImage(const QImage& head, bool grey, const std::string& fallbackName) override;
    void setSessionTabHighlighted(bool sessions) override;
    void setSessionBadge(bool shown, std::int64_t count) override;
    void setMailBadge(bool shown, std::int64_t count) override;
    void setStatusIndicatorRunning(bool running) override;
    void setDockBadgeLabel(const std::string& label) override;
    void showLeftPane(LeftPane pane) override;
    int leftPaneWidth() const override;
    void setSearchFieldWidth(int width) override;

    const std::string& dockBadgeLabel() const { return m_dockBadgeLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A line along the window's foot: a sign and a selectable text on a
    // coloured ground, hidden until it has a text; the line's accessible
    // name is its text.
    struct FootLine {
        QWidget* line = nullptr;
        QLabel* text = nullptr;
    };
    FootLine addFootLine(QWidget* content, QVBoxLayout* column, const char* name, const QColor& background,
                         const QColor& ink, QStyle::StandardPixmap sign);
    static void setFootLineText(const FootLine& line, const std::string& text);
    KXHoverImageButton* makeSideBarButton(const char* objectName, int side);
    void keepPaneWidths();
    void updateTitle();

    KXMainWindowController& m_controller;
    QWidget* m_sideBarView = nullptr;
    QWidget* m_titleBar = nullptr;
    QLineEdit* m_searchField = nullptr;
    QSplitter* m_splitView = nullptr;
    KXMainLeftView* m_mainLeftView = nullptr;
    KXMainRightViewWidget* m_mainRightView = nullptr;
    KXHoverImageButton* m_sessionBtn = nullptr;
    KXHoverImageButton* m_organzationBtn = nullptr;
    KXHoverImageButton* m_mailBtn = nullptr;
    KXHoverImageButton* m_settingBtn = nullptr;
    KXHoverImageButton* m_userBtn = nullptr;
    KXHoverImageButton* m_statusBtn = nullptr;
    QWidget* m_statusBtnIndicator = nullptr;
    FootLine m_connectionNotice;
    FootLine m_storeWarning;
    std::string m_dockBadgeLabel;
    std::function<bool()> m_trayShown;
    std::function<bool()> m_unreadShownBeside;
};
