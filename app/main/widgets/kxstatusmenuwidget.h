#pragma once
// The status menu as a QMenu: the five presence items (one exclusive group
// of radio items), the capture item, then the window actions; each item
// calls the delegate (the table is in app/common/kxstatusmenu.h). In the menu
// bar the whole menu hides while the status menu is hidden, and the
// application's items live in the menus a Linux desktop has them in:
// Preferences… in the application menu, About and Check for Updates… in Help
// (kxAddStatusMenu). The tray icon's menu keeps them all in its short form;
// there only the presence items and the capture item hide, so the window
// actions and Quit stay.
//
// The widget adds itself to the delegate's status menu views and removes
// itself when it goes. Main thread only.
#include <QMenu>

#include <map>
#include <string>

#include "app/common/kxstatusmenu.h"

class QMenuBar;

class KXStatusMenuWidget final : public QMenu, public KXStatusMenuView {
public:
    enum class Place { MenuBar, Tray };

    KXStatusMenuWidget(KXStatusMenuActions& delegate, Place place, QWidget* parent = nullptr);
    ~KXStatusMenuWidget() override;

    QAction* itemAction(KXStatusMenuItem item) const { return m_items.at(item); }
    // The action whose object name is the delegate action's name
    // ("showMainWindow", "terminate", ...); null when there is none.
    QAction* namedAction(const QString& name) const;

    // The capture hot key's combination shown beside the capture item (as
    // a menu shows shortcuts, without being one: the hot key is global);
    // empty: none.
    void setScreenCaptureShortcut(const std::string& combination);

    void setStatusMenuHidden(bool hidden) override;
    void setScreenCaptureMenuHidden(bool hidden) override;
    void setItemState(KXStatusMenuItem item, int state) override;
    void setItemEnabled(KXStatusMenuItem item, bool enabled) override;

private:
    QAction* addDelegateAction(const char* textKey, const char* name, void (KXStatusMenuActions::*action)());

    KXStatusMenuActions& m_delegate;
    Place m_place;
    std::map<KXStatusMenuItem, QAction*> m_items;
    QAction* m_presenceSeparator = nullptr;
    QAction* m_capture = nullptr;
};

// Puts the status menu, then Help (About, Check for Updates…), into a menu
// bar (the main window's), and Preferences… (Ctrl+,) at the top of its
// application menu when one is given; the bar owns them.
KXStatusMenuWidget* kxAddStatusMenu(QMenuBar* menuBar, KXStatusMenuActions& delegate, QMenu* applicationMenu = nullptr);
