#pragma once
// The unread total on the application's launcher entry: the signal "Update"
// of the interface com.canonical.Unity.LauncherEntry on the session bus, for
// the application "application://kx.desktop", with the properties "count"
// (the total) and "count-visible" (whether it is above 0). A desktop without
// such a launcher simply does not listen; without a session bus nothing is
// sent.
//
// Main thread only.
#include <QDBusConnection>

#include "app/main/kxdocktile.h"

class KXLauncherEntry final : public KXDockTileView {
public:
    static constexpr const char* kAppUri = "application://kx.desktop";
    static constexpr const char* kObjectPath = "/kx/LauncherEntry";
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

    // The bus to announce on: KXDesktopBus::session() in the application.
    explicit KXLauncherEntry(QDBusConnection bus);

    void showUnreadTotal(std::int64_t total, const std::string& badgeLabel) override;

private:
    QDBusConnection m_bus;
};
