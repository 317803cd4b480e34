#pragma once
// The update check: asks the core whether a newer build exists for the
// signed-in user's mail domain and offers the newer build's web address.
// Automatic checks (after the network comes back) stay quiet when none
// exists, and once an offer was declined the automatic checks of this run
// offer nothing more; the menu's check, which a person asked for, answers
// "current is latest version", offers again, and says that it failed when no
// answer comes within kKXUpdateCheckAnswerTime. A build without a number
// (below 1) checks nothing: every update file would be newer. The
// application delegate owns one and forwards its update methods here.
//
// Main thread only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KXAppAvailabilityCore;
class KXServiceCenter;
class KXShellAlerts;

// How long the menu's update check waits for the update file's answer (the
// fetch gives up after 15 s) before it says that it failed.
inline constexpr std::chrono::seconds kKXUpdateCheckAnswerTime{20};

class KXAppUpdateCheck {
public:
    // What the check works with. Every pointer is not owned and outlives the
    // check; null ones fall back to the process's own (the service centre,
    // the core's proxy) or to nothing (no alerts).
    struct Environment {
        KXShellAlerts* alerts = nullptr;
        // The signed-in user, whose mail domain is asked about.
        KXServiceCenter* serviceCenter = nullptr;
        // The checker (checkForUpdate).
        KXAppAvailabilityCore* availabilityCore = nullptr;
    };

    explicit KXAppUpdateCheck(Environment environment);
    ~KXAppUpdateCheck();
    KXAppUpdateCheck(const KXAppUpdateCheck&) = delete;
    KXAppUpdateCheck& operator=(const KXAppUpdateCheck&) = delete;

    // The check on a later turn; automatic ones stay quiet when no newer
    // version exists. A build without a number (below 1) checks nothing;
    // asked from the menu, an alert says so.
    void checkUpdate(bool isAutoCheckUpdate);
    // The menu's check: not silent, and an alert says that it failed when
    // no answer comes within kKXUpdateCheckAnswerTime.
    void checkVersionUpdate();
    // The checker's answers.
    void onNeedUpdate(const std::optional<std::string>& address, bool force);
    void onNoNeedUpdate();
    // End of the offer: 1 ("update") opens the download address.
    void alertEnded(int returnCode);

    bool isAutoCheckUpdate() const { return m_isAutoCheckUpdate; }
    void setIsAutoCheckUpdate(bool value) { m_isAutoCheckUpdate = value; }
    bool updateCheckAwaited() const { return m_updateCheckTimer != 0; }
    void stopAwaitingUpdateCheck();

private:
    KXServiceCenter& serviceCenter() const;
    KXAppAvailabilityCore& availabilityCore() const;

    Environment m_env;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_isAutoCheckUpdate = false;
    // Set while an update offer is shown, and kept after "cancel" so that
    // later offers of this run's automatic checks are dropped.
    bool m_updateAlertShown = false;
    // The update offer is on the screen.
    bool m_updateAlertOpen = false;
    std::string m_newVersionDownloadURLString;
    // Waits for the answer to the menu's update check.
    std::uint64_t m_updateCheckTimer = 0;
};
