#pragma once
// The application's icon in the desktop's tray: a click reopens the
// application (the delegate's applicationShouldHandleReopen, told whether a
// window of kx shows: an alert, waiting on a hidden main window or standing
// on its own, is none), its menu is the status menu, and it shows the
// unread total as a badge drawn on the icon and in the tooltip. The tray
// itself comes from the desktop (a status-notifier host on the session bus,
// or an X11 tray); without one the icon is simply not seen.
//
// Main thread only.
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include "app/main/kxdocktile.h"

class KXStatusMenuActions;
class KXStatusMenuWidget;

class KXTrayIcon final : public QObject, public KXDockTileView {
public:
    // Adds itself to `tile` (the process's by default) and removes itself
    // when it goes.
    explicit KXTrayIcon(KXStatusMenuActions& delegate, KXDockTile& tile = KXDockTile::shared(),
                        QObject* parent = nullptr);
    ~KXTrayIcon() override;

    void show() { m_tray.show(); }
    // Whether the desktop has a tray and the icon is in it.
    bool isShown() const { return m_tray.isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }
    QSystemTrayIcon& trayIcon() { return m_tray; }
    KXStatusMenuWidget& menu() { return *m_menu; }

    void showUnreadTotal(std::int64_t total, const std::string& badgeLabel) override;

    // The icon at `size` pixels with `badgeLabel` drawn on a red disc in its
    // upper right corner (no disc for an empty label).
    static QImage iconImage(const QString& badgeLabel, int size);
    static QIcon icon(const QString& badgeLabel);
    // "VelaKX", with "N unread messages" on a second line above 0.
    static QString toolTip(const std::string& badgeLabel);

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    KXStatusMenuActions& m_delegate;
    KXDockTile& m_tile;
    QSystemTrayIcon m_tray;
    std::unique_ptr<KXStatusMenuWidget> m_menu;
};
