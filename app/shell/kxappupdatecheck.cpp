// KXAppUpdateCheck: the update check, its offer of a newer build and the
// answers to the menu's check.
#include "app/shell/kxappupdatecheck.h"

#include <cctype>
#include <utility>

#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "app/shell/kxappavailabilitycore.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/utility/trace.h"
#include "platform/mainloop.h"
#include "platform/urlopener.h"

namespace {

bool kxUpdateIsWebAddress(const std::string& address) {
    auto startsWith = [&address](const char* prefix) {
        const std::string p(prefix);
        if (address.size() <= p.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != p[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

}  // namespace

KXAppUpdateCheck::KXAppUpdateCheck(Environment environment) : m_env(std::move(environment)) {}

KXAppUpdateCheck::~KXAppUpdateCheck() { stopAwaitingUpdateCheck(); }

KXServiceCenter& KXAppUpdateCheck::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXAppAvailabilityCore& KXAppUpdateCheck::availabilityCore() const {
    return m_env.availabilityCore ? *m_env.availabilityCore : KXAppAvailabilityCore::proxyCore();
}

void KXAppUpdateCheck::checkVersionUpdate() {
    m_isAutoCheckUpdate = false;
    checkUpdate(false);
    // The checker reports nothing when the file cannot be fetched or read;
    // a person who asked gets an answer all the same.
    stopAwaitingUpdateCheck();
    if (GlobalConfig::instance().buildNumber() < 1) return;
    std::weak_ptr<bool> alive = m_alive;
    m_updateCheckTimer = platform::MainLoop::instance().addTimer(kKXUpdateCheckAnswerTime, false, [this, alive] {
        if (alive.expired()) return;
        m_updateCheckTimer = 0;
        if (m_env.alerts)
            m_env.alerts->showAlert(kxText("system Message"), kxText("update check failed"),
                                    KXShellAlerts::AlertIcon::Warning);
    });
}

void KXAppUpdateCheck::stopAwaitingUpdateCheck() {
    if (!m_updateCheckTimer) return;
    platform::MainLoop::instance().cancelTimer(m_updateCheckTimer);
    m_updateCheckTimer = 0;
}

void KXAppUpdateCheck::checkUpdate(bool isAutoCheckUpdate) {
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive, isAutoCheckUpdate] {
        if (alive.expired()) return;
        m_isAutoCheckUpdate = isAutoCheckUpdate;
        if (GlobalConfig::instance().buildNumber() < 1) {
            if (!isAutoCheckUpdate && m_env.alerts)
                m_env.alerts->showAlert(kxText("system Message"), kxText("no build number to compare"),
                                        KXShellAlerts::AlertIcon::Application);
            return;
        }
        const std::string user = serviceCenter().currentLoginUserName();
        const std::size_t at = user.rfind('@');
        availabilityCore().checkForUpdate(at == std::string::npos ? user : user.substr(at + 1));
    });
}

void KXAppUpdateCheck::onNeedUpdate(const std::optional<std::string>& address, bool force) {
    stopAwaitingUpdateCheck();
    // Only a web address is offered: the browser opens it. One offer at a
    // time; once declined, the automatic checks of this run offer nothing
    // more, while the menu's check, which a person asked for, offers again.
    if (!address || !kxUpdateIsWebAddress(*address)) return;
    if (m_updateAlertOpen || (m_updateAlertShown && m_isAutoCheckUpdate)) return;
    m_updateAlertShown = true;
    m_newVersionDownloadURLString = *address;
    if (!m_env.alerts) return;
    m_updateAlertOpen = true;
    std::weak_ptr<bool> alive = m_alive;
    // Free-standing: the offer may come before any window is open. An
    // automatic check's comes unasked, while the person may be typing.
    auto ended = [this, alive](int code) {
        if (!alive.expired()) alertEnded(code);
    };
    const std::string title = kxText("have new Version,whether to download update");
    const std::string text = kxText("have new Version,whether to download");
    const std::string cancel = force ? std::string() : kxText("cancel");
    if (m_isAutoCheckUpdate)
        m_env.alerts->showUnaskedFreeStandingAlert(title, text, kxText("update"), cancel, std::move(ended));
    else
        m_env.alerts->showFreeStandingAlert(title, text, kxText("update"), cancel, std::move(ended));
}

void KXAppUpdateCheck::alertEnded(int returnCode) {
    m_updateAlertOpen = false;
    if (returnCode != 1) return;
    m_updateAlertShown = false;
    if (kxUpdateIsWebAddress(m_newVersionDownloadURLString)) platform::UrlOpener::open(m_newVersionDownloadURLString);
}

void KXAppUpdateCheck::onNoNeedUpdate() {
    stopAwaitingUpdateCheck();
    kxTrace("update check: no newer build");
    if (m_isAutoCheckUpdate || !m_env.alerts) return;
    m_env.alerts->showAlert(kxText("system Message"), kxText("current is latest version"),
                            KXShellAlerts::AlertIcon::Application);
}
