#pragma once
// The settings' server page: the login server and port, read from and
// written to the user defaults "server" and "port". The settings window
// saves the page when editing of a field ends, after a reset and when the
// window closes.
//
// The fields show what the next login would use (a blank or absent server
// is the default service host; an absent port, or one outside 1..65535,
// is 5222). Saving writes "port" (an integer) and "server", synchronises the
// defaults on the next main-loop turn and hands the setting to the core's
// configuration, so the next login uses it; a connection in progress keeps
// its own. A port text that is not a number is refused: save() writes
// nothing and returns false.
//
// Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/kxserversetting.h"

class KXServerView;

namespace platform {
class UserDefaults;
}

class KXServerViewController {
public:
    // `defaults` null: the standard user defaults. Not owned.
    explicit KXServerViewController(platform::UserDefaults* defaults = nullptr);
    ~KXServerViewController();
    KXServerViewController(const KXServerViewController&) = delete;
    KXServerViewController& operator=(const KXServerViewController&) = delete;

    void setView(KXServerView* view) { m_view = view; }
    KXServerView* view() const { return m_view; }
    // Titles ("Server:", "Port:", "reset"), then loadData().
    void awakeFromNib();
    // Fills both fields from the defaults.
    void loadData();
    // Saves the fields; false (nothing written) when the port text is not a
    // number. The fields then show what was saved.
    bool save();
    // The default host and 5222 into the fields, then save().
    void reset();

    // The setting the fields' texts would save; nullopt for a port text
    // that is not a number.
    static std::optional<KXServerSetting> settingFromTexts(const std::string& server, const std::string& port);

private:
    platform::UserDefaults& defaults() const;
    void synchronizeDefaultsSoon();

    platform::UserDefaults* m_defaults = nullptr;
    KXServerView* m_view = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_syncPending = false;
};
