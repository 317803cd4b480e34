/*
 * Moves the login server and port between the page's two text fields and the user defaults. Saving
 * reads both fields, turns them into a setting, stores and installs it, and writes the resulting
 * values back into the fields. Resetting fills the fields first and then takes that same path.
 * Without a view, loading, saving and resetting do nothing, so the view is set before
 * awakeFromNib().
 */
#include "app/shell/kxserverviewcontroller.h"

#include "app/common/kxtext.h"
#include "app/shell/kxserverview.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"

KXServerViewController::KXServerViewController(platform::UserDefaults* defaults) : m_defaults(defaults) {}

KXServerViewController::~KXServerViewController() { *m_alive = false; }

platform::UserDefaults& KXServerViewController::defaults() const {
    return m_defaults ? *m_defaults : platform::UserDefaults::standardUserDefaults();
}

void KXServerViewController::awakeFromNib() {
    if (m_view) m_view->setTitles(kxText("Server") + ":", kxText("Port") + ":", kxText("reset"));
    loadData();
}

void KXServerViewController::loadData() {
    if (!m_view) return;
    const KXServerSetting setting = kxServerSettingFromDefaults(defaults());
    m_view->setServerText(setting.server);
    m_view->setPortText(std::to_string(setting.port));
}

std::optional<KXServerSetting> KXServerViewController::settingFromTexts(const std::string& server,
                                                                        const std::string& port) {
    const std::optional<std::int64_t> number = kxServerParsePort(port);
    if (!number) return std::nullopt;
    // The picture server stays empty because the page has no field for it; kxStoreServerSetting()
    // then takes the stored one.
    return KXServerSetting{kxServerHostOrDefault(server), kxServerPortOrDefault(*number), std::string()};
}

bool KXServerViewController::save() {
    if (!m_view) return false;
    const std::optional<KXServerSetting> setting = settingFromTexts(m_view->serverText(), m_view->portText());
    // A refused port leaves the fields as typed, so the text can still be corrected.
    if (!setting) return false;
    kxStoreServerSetting(defaults(), *setting);
    synchronizeDefaultsSoon();
    // Shows the values after the fallbacks: a typed port of 70000 turns into 5222, and a blank
    // server into the default host.
    m_view->setServerText(setting->server);
    m_view->setPortText(std::to_string(setting->port));
    return true;
}

void KXServerViewController::reset() {
    if (!m_view) return;
    m_view->setServerText(kxServerHostOrDefault(std::string()));
    m_view->setPortText(std::to_string(kKXDefaultLoginPort));
    save();
}

void KXServerViewController::synchronizeDefaultsSoon() {
    // Several saves within one turn share a single write; the flag is cleared when the posted call
    // runs, so a later save posts again.
    if (m_syncPending) return;
    m_syncPending = true;
    // The controller may be gone when the call runs. The weak pointer expires with it and is
    // checked before `this` is touched.
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (alive.expired()) return;
        m_syncPending = false;
        defaults().synchronize();
    });
}
