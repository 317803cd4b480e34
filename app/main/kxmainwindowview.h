#pragma once
// The main window as its controller sees it. KXMainWindow (widgets/)
// implements it; controller tests replace it with a fake.
//
// The window has a side bar (sessions tab, contacts tab, mail, settings, own
// picture, presence with a spinner), a left pane holding the session list or
// the contacts side, and the right pane (KXMainRightViewDisplay).
#include <QImage>

#include <cstdint>
#include <string>

class KXMainRightViewDisplay;

class KXMainWindowView {
public:
    enum class LeftPane { Sessions, Organzation };

    virtual ~KXMainWindowView() = default;

    // ---- the window ----
    virtual void showWindow() = 0;
    virtual bool isKeyWindow() const = 0;
    virtual bool isVisible() const = 0;
    // Asks the desktop to draw the user's eye to the window (the urgency
    // hint) while it is not in front; showing it in front clears that.
    virtual void requestAttention() {}
    // The right pane's widget; null when the window has none.
    virtual KXMainRightViewDisplay* rightPaneDisplay() = 0;

    // ---- side bar ----
    // The presence button's image (normal and pressed), by image name.
    virtual void setStatusButtonImage(const std::string& imageName) = 0;
    // The own picture: `head` rounded (greyed when `grey`), or the image
    // `fallbackName` when `head` is null.
    virtual void setUserButtonImage(const QImage& head, bool grey, const std::string& fallbackName) = 0;
    // Which tab button is highlighted: the sessions one or the contacts one.
    virtual void setSessionTabHighlighted(bool sessions) = 0;
    // The unread badge of the sessions button.
    virtual void setSessionBadge(bool shown, std::int64_t count) = 0;
    // The unread-mail badge of the mail button.
    virtual void setMailBadge(bool shown, std::int64_t count) = 0;
    // The spinner over the presence button.
    virtual void setStatusIndicatorRunning(bool running) = 0;
    // The unread total outside the window (launcher, tray); empty: none.
    virtual void setDockBadgeLabel(const std::string& label) = 0;

    // ---- panes ----
    // Puts the list into the left pane, the other one leaving it.
    virtual void showLeftPane(LeftPane pane) = 0;
    virtual int leftPaneWidth() const = 0;
    // The search field's size (the search results pop up below it).
    virtual void setSearchFieldWidth(int width) = 0;
};
